// libFuzzer target of the body reader: the input's first byte picks the framing and the size of
// the pieces the source hands out, the rest is what the host sends. Nothing may fault, the reader
// ends, and it never delivers more than was sent (nor, for a length, more than the length).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/net/MemoryBodySource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const TBodyFraming framings[] = {TBodyFraming::Chunked, TBodyFraming::Length, TBodyFraming::UntilClose};
  const TBodyFraming framing = framings[data[0] % 3];
  const std::size_t piece = 1 + data[0] / 3 % 16;
  const std::string wire(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::int64_t length = static_cast<std::int64_t>(wire.size() / 2);
  TMemoryBodySource source(wire, piece);
  THttpBodyReader reader(source, framing, length);
  std::size_t total = 0;
  try {
    char buffer[5];
    // Each read takes at least one byte of the source, so the loop is bounded by the input.
    for (std::size_t reads = 0;; ++reads) {
      if (reads > wire.size() + 1) std::abort();
      const std::size_t n = reader.Read(buffer, sizeof buffer);
      if (n == 0) break;
      total += n;
    }
  } catch (const TMemorySourceFailure&) {
  }
  if (total > wire.size()) std::abort();
  if (framing == TBodyFraming::Length && total > static_cast<std::size_t>(length)) std::abort();
  return 0;
}
