// libFuzzer target of the TD32 reader: the block found by its trailer and the bytes taken as a
// block at once (the second reaches the directories without a matching trailer).
#include <cstdint>

#include "crash/capture/debuginfo/ETD32.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TVDDebugLocation location;
  std::size_t start;
  if (FindTD32Block(data, size, start)) TVDTD32InfoScanner(data + start, size - start).Locate(0x10, location);
  const TVDTD32InfoScanner scanner(data, size);
  for (std::uint32_t offset : {0u, 0x10u, 0x4C0u, 0xFFFFFFFFu}) scanner.Locate(offset, location);
  return 0;
}
