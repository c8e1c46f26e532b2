#pragma once
// Extracting (or testing) the entries of an archive. Internal to the engine.
#include <cstdint>

namespace ze {

class ZEHost;

// Returns the number of files extracted (or tested good); whole-operation failures raise.
std::int32_t RunExtract(ZEHost& host);

}  // namespace ze
