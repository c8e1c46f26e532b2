#include "crash/capture/base/EZlib2.h"

#include <zlib.h>

#include <limits>

RTL_REGISTER_EXCEPTION(EZLibError, Exception);

namespace {

class TInflateStream {
public:
  explicit TInflateStream(int windowBits) {
    const int result = inflateInit2(&stream, windowBits);
    if (result != Z_OK) throw EZLibError(zError(result));
  }
  TInflateStream(const TInflateStream&) = delete;
  TInflateStream& operator=(const TInflateStream&) = delete;
  ~TInflateStream() { inflateEnd(&stream); }

  z_stream stream{};
};

std::vector<std::uint8_t> Inflate(const void* input, std::size_t inputSize, int windowBits) {
  if (inputSize > std::numeric_limits<uInt>::max()) throw EZLibError(zError(Z_BUF_ERROR));
  TInflateStream inflater(windowBits);
  z_stream& z = inflater.stream;
  z.next_in = static_cast<Bytef*>(const_cast<void*>(input));
  z.avail_in = static_cast<uInt>(inputSize);

  // Growth doubles the buffer: a small stream that inflates a thousandfold must not cost
  // a thousand copies of a growing buffer.
  std::vector<std::uint8_t> output((inputSize + 255) / 256 * 256 + 256);
  for (;;) {
    z.next_out = output.data() + z.total_out;
    z.avail_out = static_cast<uInt>(output.size() - z.total_out);
    const int result = inflate(&z, Z_NO_FLUSH);
    if (result == Z_STREAM_END) break;
    // Z_NEED_DICT is positive but no success: the output so far is not the data. A stream that
    // stops short (Z_BUF_ERROR with input used up) is as incomplete.
    if (result != Z_OK && !(result == Z_BUF_ERROR && z.avail_out == 0))
      throw EZLibError(zError(result == Z_OK ? Z_BUF_ERROR : result));
    if (z.avail_out != 0) {
      if (z.avail_in == 0) throw EZLibError(zError(Z_BUF_ERROR));
      continue;
    }
    if (output.size() > std::numeric_limits<uInt>::max() / 2) throw EZLibError(zError(Z_MEM_ERROR));
    output.resize(output.size() * 2);
  }
  output.resize(z.total_out);
  return output;
}

}  // namespace

std::vector<std::uint8_t> InflateBuffer(const void* input, std::size_t inputSize) {
  return Inflate(input, inputSize, MAX_WBITS);
}

std::vector<std::uint8_t> GunzipBuffer(const void* input, std::size_t inputSize) {
  // zlib reads the gzip header (name, comment, extra field) and checks the trailer's CRC and size.
  return Inflate(input, inputSize, MAX_WBITS + 16);
}
