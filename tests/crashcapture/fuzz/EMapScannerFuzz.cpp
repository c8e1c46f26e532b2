// libFuzzer target of the map file reader: any text parses and every lookup ends.
#include <cstdint>
#include <string_view>

#include "crash/capture/debuginfo/EMapScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TVDMapScanner scanner(std::string_view(reinterpret_cast<const char*>(data), size));
  TVDDebugLocation location;
  for (std::uint32_t offset : {0u, 0x10u, 0x4C0u, 0xFFFFFFFFu}) scanner.Locate(offset, location);
  return 0;
}
