// libFuzzer target of the component's deflate decoder, against zlib's raw inflation of the same
// bytes: a stream zlib decodes to its end decodes to the same bytes here, with their CRC-32, and
// a stream this decoder finishes is one zlib finishes with the same output. One difference is
// meant: a dynamic block may declare up to 288 literal/length and 32 distance codes here, as the
// 5-bit counts allow and older decoders accept, where zlib stops at 286 and 30.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rtl/Streams.h"
#include "zip/ZKInflt.h"

namespace {
// zlib's refusal of a block that declares more codes than it takes.
constexpr char kTooManyCodes[] = "too many length or distance symbols";

// zlib's output when the input holds a complete raw deflate stream, or false; why it stopped in
// `message` (empty when it did not say).
bool ZlibInflate(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out, std::string& message) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  std::uint8_t chunk[16384];
  int rc;
  do {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  } while (rc == Z_OK);
  if (z.msg) message = z.msg;
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TMemoryStream source;
  source.WriteBuffer(data, static_cast<std::int32_t>(size));
  source.SetPosition(0);
  TMemoryStream output;
  TZKInflate inflater(&output, source, static_cast<std::int64_t>(size));
  const bool done = inflater.Inflate() == TZKInflate::irDone;

  std::vector<std::uint8_t> control;
  std::string message;
  const bool controlDone = ZlibInflate(data, size, control, message);
  if (!controlDone && message == kTooManyCodes) return 0;
  if (done != controlDone) std::abort();
  if (!done) return 0;
  const auto outSize = static_cast<std::size_t>(output.Size());
  if (outSize != control.size() || inflater.OutputTotal() != static_cast<std::int64_t>(outSize) ||
      (outSize && std::memcmp(output.Memory(), control.data(), outSize) != 0))
    std::abort();
  if (inflater.Crc() != crc32(0, control.data(), static_cast<uInt>(control.size()))) std::abort();
  return 0;
}
