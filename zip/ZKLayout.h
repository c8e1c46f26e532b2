#pragma once
// Internal to the zip component: the shared zip-format base under the component's own names.
#include <cstdint>
#include <string>

#include "zipengine/shared/ZipFormat.h"

namespace zk {

using namespace zipfmt;

// Byte strings of the records (names, extra fields, comments) as the utilities take them.
using TBytes = std::string;

inline const std::uint8_t* Bytes(const TBytes& b) { return reinterpret_cast<const std::uint8_t*>(b.data()); }

}  // namespace zk
