#pragma once
// Entry names between the archive's bytes and UTF-16, by the command's encoding choice.
#include <cstdint>
#include <string>

#include "zipengine/shared/ZEFormat.h"

namespace ze {

// Encodes a stored name (with "/" separators) for writing; sets the UTF-8 flag on e when used.
void EncodeEntryName(const std::wstring& name, std::int32_t encoding, ZEEntry& e);
// Decodes an entry's name: the UTF-8 flag, a matching Unicode path field, a Unix host's UTF-8,
// else the OEM page; the command's encoding may force one of them.
std::wstring DecodeEntryName(const ZEEntry& e, std::int32_t encoding);

}  // namespace ze
