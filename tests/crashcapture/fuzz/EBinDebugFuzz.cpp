// libFuzzer target of the JDBG reader. An odd byte 25 (the module-name field, which the reader
// does not use) clears the checksum flag, so that mutations reach the tables past the checksum.
#include <cstdint>
#include <vector>

#include "crash/capture/debuginfo/EBinDebug.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> block(data, data + size);
  if (size > kJdbgHeaderSize && (block[25] & 1)) block[33] = 0;
  const TVDBinDebugScanner scanner(block.data(), block.size());
  TVDDebugLocation location;
  for (std::uint32_t offset : {0u, 0x10u, 0x4C0u, 0xFFFFFFFFu}) scanner.Locate(offset, location);
  return 0;
}
