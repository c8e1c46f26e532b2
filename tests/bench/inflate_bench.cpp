// The decoder benchmark's program, run by run_inflate_bench as a whole process per decoding:
//   inflate_bench make FILE     writes a raw deflate stream of ~100 MiB of mixed text and binary
//                               data to FILE and prints its decoded size and CRC-32
//   inflate_bench ours FILE SIZE CRC    decodes FILE with TZKInflate (which checks the CRC-32)
//   inflate_bench zlib FILE SIZE CRC    decodes FILE with zlib's inflate and checks it with crc32
// A decoding ends with status 0 only when the size and the CRC-32 are right.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rtl/FileStream.h"
#include "rtl/Streams.h"
#include "zip/ZKDecode.h"
#include "zip/ZKInflt.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Sentences from a small vocabulary, tables of numbers, and code-like binary with repeats.
Bytes MixedData(std::size_t size) {
  static const char* kWords[] = {"farmacia ", "estoque ", "produto ", "cliente ", "venda ", "Quintara ",
                                 "atualizacao ", "arquivo ", "de ", "o ", "a ", "para ", "com ", "\r\n"};
  Bytes out;
  out.reserve(size);
  std::uint32_t x = 12345;
  auto next = [&x] { return x = x * 1103515245u + 12345u, x >> 8; };
  while (out.size() < size) {
    switch (next() % 3) {
      case 0:
        for (int n = 200 + next() % 2000; n > 0; --n)
          for (const char* w = kWords[next() % 14]; *w; ++w) out.push_back(static_cast<std::uint8_t>(*w));
        break;
      case 1:
        for (int n = 100 + next() % 500; n > 0; --n) {
          char line[32];
          const int len = std::snprintf(line, sizeof line, "%08u;%6u.%02u\r\n", next() % 100000, next() % 9999, next() % 100);
          out.insert(out.end(), line, line + len);
        }
        break;
      default:
        for (int n = 2000 + next() % 20000; n > 0; --n) {
          if (out.size() > 4096 && next() % 4 == 0) {
            const std::size_t from = out.size() - 1 - next() % 4000;
            for (int k = 0; k < 12; ++k) out.push_back(out[from + k]);
          } else {
            out.push_back(static_cast<std::uint8_t>(next() % 7 == 0 ? next() : 0x8B - next() % 6));
          }
        }
    }
  }
  out.resize(size);
  return out;
}

// A destination that takes everything and keeps nothing, as zlib's loop reuses one buffer.
class TDiscardStream : public TStream {
public:
  std::int32_t Read(void*, std::int32_t) override { return 0; }
  std::int32_t Write(const void*, std::int32_t count) override { return count; }
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
  void SetSize(std::int64_t) override {}
};

int Make(const char* name) {
  const Bytes data = MixedData(100u << 20);
  Bytes packed(compressBound(static_cast<uLong>(data.size())));
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = packed.data();
  z.avail_out = static_cast<uInt>(packed.size());
  deflate(&z, Z_FINISH);
  packed.resize(z.total_out);
  deflateEnd(&z);
  TFileStream file(name, fmCreate);
  file.WriteBuffer(packed.data(), static_cast<std::int32_t>(packed.size()));
  std::printf("%u %u\n", static_cast<unsigned>(data.size()),
              static_cast<unsigned>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
  return 0;
}

// Counts what it is given and keeps nothing, as zlib's loop reuses one buffer.
class TCountStream : public TStream {
public:
  std::int64_t Written = 0;
  std::int32_t Read(void*, std::int32_t) override { return 0; }
  std::int32_t Write(const void*, std::int32_t count) override {
    Written += count;
    return count;
  }
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
  void SetSize(std::int64_t) override {}
};

bool Ours(TMemoryStream& source, std::int64_t size, std::uint32_t crc) {
  TCountStream target;
  std::uint32_t check = crc;
  const int result = ZKDecode(&target, source, 8, check, source.Size());
  return result == 0 && target.Written == size;
}

bool Zlib(const std::vector<std::uint8_t>& packed, std::int64_t size, std::uint32_t crc) {
  Bytes window(32768);
  z_stream in{};
  inflateInit2(&in, -15);
  in.next_in = const_cast<Bytef*>(packed.data());
  in.avail_in = static_cast<uInt>(packed.size());
  uLong sum = crc32(0, nullptr, 0);
  int status;
  do {
    in.next_out = window.data();
    in.avail_out = static_cast<uInt>(window.size());
    status = inflate(&in, Z_NO_FLUSH);
    sum = crc32(sum, window.data(), static_cast<uInt>(window.size() - in.avail_out));
  } while (status == Z_OK);
  const bool good = status == Z_STREAM_END && static_cast<std::int64_t>(in.total_out) == size && sum == crc;
  inflateEnd(&in);
  return good;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "make") == 0) return Make(argv[2]);
  if (argc == 5 && (std::strcmp(argv[1], "ours") == 0 || std::strcmp(argv[1], "zlib") == 0)) {
    TMemoryStream packed;
    packed.LoadFromFile(argv[2]);
    const std::int64_t size = std::strtoll(argv[3], nullptr, 10);
    const auto crc = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
    const bool good = argv[1][0] == 'o' ? Ours(packed, size, crc) : Zlib(packed.Bytes(), size, crc);
    if (!good) std::fputs("decoding failed\n", stderr);
    return good ? 0 : 1;
  }
  std::fputs("usage: inflate_bench make FILE | inflate_bench ours|zlib FILE SIZE CRC\n", stderr);
  return 2;
}
