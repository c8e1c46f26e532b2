// Decodes a ~100 MiB raw deflate stream of mixed text and binary data with TZKInflate and with
// zlib's inflate in the same run, and prints the throughput of each and their ratio (ours / zlib's).
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "rtl/Streams.h"
#include "zip/ZKDecode.h"
#include "zip/ZKInflt.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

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

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main() {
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
  const auto crc = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  TMemoryStream source;
  source.WriteBuffer(packed.data(), static_cast<std::int32_t>(packed.size()));

  double ours = 1e9, theirs = 1e9, theirsCrc = 1e9;
  Bytes window(32768);
  for (int turn = 0; turn < 7; ++turn) {  // best of seven: other work on the machine only slows a turn down
    source.SetPosition(0);
    TDiscardStream target;
    std::uint32_t check = crc;
    auto start = Clock::now();
    const int result = ZKDecode(&target, source, 8, check, static_cast<std::int64_t>(packed.size()));
    ours = std::min(ours, Seconds(start));
    if (result != 0) {
      std::printf("decoding failed: %d\n", result);
      return 1;
    }

    for (bool withCrc : {false, true}) {
      z_stream in{};
      inflateInit2(&in, -15);
      in.next_in = packed.data();
      in.avail_in = static_cast<uInt>(packed.size());
      uLong sum = crc32(0, nullptr, 0);
      start = Clock::now();
      int status;
      do {
        in.next_out = window.data();
        in.avail_out = static_cast<uInt>(window.size());
        status = inflate(&in, Z_NO_FLUSH);
        if (withCrc) sum = crc32(sum, window.data(), static_cast<uInt>(window.size() - in.avail_out));
      } while (status == Z_OK);
      (withCrc ? theirsCrc : theirs) = std::min(withCrc ? theirsCrc : theirs, Seconds(start));
      inflateEnd(&in);
      if (status != Z_STREAM_END) {
        std::printf("zlib failed: %d\n", status);
        return 1;
      }
    }
  }
  const double mb = static_cast<double>(data.size()) / 1e6;
  std::printf("data %.1f MB, deflated %.1f MB\n", mb, static_cast<double>(packed.size()) / 1e6);
  std::printf("TZKInflate (with CRC-32)   %8.1f MB/s\n", mb / ours);
  std::printf("zlib inflate               %8.1f MB/s\n", mb / theirs);
  std::printf("zlib inflate + crc32       %8.1f MB/s\n", mb / theirsCrc);
  std::printf("ratio ours / zlib inflate  %8.2f\n", theirs / ours);
  return 0;
}
