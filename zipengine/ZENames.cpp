/*
 * Converts entry names between wide strings and the bytes stored in the archive. When writing,
 * ASCII names are stored as they are, an exact OEM form is tried when the command asks for OEM,
 * and anything else becomes UTF-8 with the UTF-8 flag. When reading, a forced encoding in the low
 * seven bits wins. Otherwise it falls back through the flag, a matching Unicode path field, valid
 * UTF-8 from a Unix or Mac host, and finally OEM.
 */
#include "zipengine/ZENames.h"

#include <zlib.h>

#include "zipengine/shared/ZKEngineAbi.h"
#include "zipengine/ZESystem.h"

namespace ze {

static bool IsAscii(const std::wstring& s) {
  // Codes up to 0x7E pass; 0x7F and above do not.
  for (wchar_t c : s)
    if (c > 0x7E) return false;
  return true;
}

void EncodeEntryName(const std::wstring& name, std::int32_t encoding, ZEEntry& e) {
  if (IsAscii(name)) {
    e.Name = Narrow(name, kCpUtf8);
    return;
  }
  if (encoding == zkabi::EncOEM && NarrowOemExact(name, e.Name)) return;
  e.Name = Narrow(name, kCpUtf8);
  e.Flags |= kFlagUTF8;
}

static bool UnicodePath(const ZEEntry& e, std::wstring& out) {
  std::string v;
  // The field counts only with version 1 and a CRC-32 matching the stored name, so a stale field
  // on a renamed entry is ignored.
  if (!FindExtra(e.Extra, kTagUPath, v) || v.size() < 5 || v[0] != 1) return false;
  const auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.Name.data()), uInt(e.Name.size())));
  if (Get32(reinterpret_cast<const unsigned char*>(v.data() + 1)) != crc) return false;
  const std::string utf8 = v.substr(5);
  if (!IsValidUtf8(utf8)) return false;
  out = Widen(utf8, kCpUtf8);
  return true;
}

std::wstring DecodeEntryName(const ZEEntry& e, std::int32_t encoding) {
  using namespace zkabi;
  std::wstring out;
  // A forced Unicode path falls through to the usual order when no valid field is found.
  switch (encoding & 0x7F) {
    case EncUTF8: return Widen(e.Name, kCpUtf8);
    case EncOEM: return Widen(e.Name, kCpOem);
    case EncNone: return Widen(e.Name, kCpAnsi);
    case EncUPath:
      if (UnicodePath(e, out)) return out;
      break;
    default: break;
  }
  if (e.Flags & kFlagUTF8) return Widen(e.Name, kCpUtf8);
  if (UnicodePath(e, out)) return out;
  const int host = e.MadeBy >> 8;
  // Unix and Mac hosts write the bytes of their locale, UTF-8 on every current system.
  if ((host == 3 || host == 19) && IsValidUtf8(e.Name)) return Widen(e.Name, kCpUtf8);
  return Widen(e.Name, kCpOem);
}

}  // namespace ze
