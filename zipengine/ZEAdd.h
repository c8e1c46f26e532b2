#pragma once
// Adding to an archive, and deflating one caller stream in memory. Internal to the engine.
#include <cstdint>

namespace ze {

class ZEHost;

// Returns the number of entries written (added or replaced); failures raise ZEError or ZECancel.
std::int32_t RunAdd(ZEHost& host);
// Returns 1 once the descriptor's destination holds the data and its method and CRC are set.
std::int32_t RunMemDeflate(ZEHost& host);

}  // namespace ze
