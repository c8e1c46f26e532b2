/*
 * Decodes the language-specific data of a GCC-compiled function: the header with its landing-pad
 * base and type table, the call-site table, and chains of action records. FindCatch scans the call
 * sites for the one holding ip. FollowActions then walks that site's actions and asks the caller's
 * matcher about each catch type. The answer says whether the frame catches, passes the exception
 * on, terminates or cannot tell. Every read goes through raw pointers into memory.
 */
#include "crash/capture/debuginfo/EUnwindTables.h"

#include <cstring>

namespace {

// DWARF exception-header pointer encodings.
constexpr std::uint8_t kOmit = 0xFF;
constexpr std::uint8_t kIndirect = 0x80;
constexpr std::uint8_t kPcRelative = 0x10;

// The bits of a LEB128 number; shift and last tell a signed reader where its sign bit stands.
std::uintptr_t ReadLebBits(const std::uint8_t*& p, unsigned& shift, std::uint8_t& last) {
  std::uintptr_t value = 0;
  shift = 0;
  do {
    last = *p++;
    if (shift < 8 * sizeof value) value |= static_cast<std::uintptr_t>(last & 0x7F) << shift;
    shift += 7;
  } while (last & 0x80);
  return value;
}

std::uintptr_t ReadUleb(const std::uint8_t*& p) {
  unsigned shift;
  std::uint8_t last;
  return ReadLebBits(p, shift, last);
}

std::intptr_t ReadSleb(const std::uint8_t*& p) {
  unsigned shift;
  std::uint8_t last;
  std::uintptr_t value = ReadLebBits(p, shift, last);
  // Bit 6 of the last byte is the sign: the single byte 0x7F leaves shift at 7, and filling the
  // bits above with ones gives -1.
  if (shift < 8 * sizeof value && (last & 0x40)) value |= ~std::uintptr_t{0} << shift;
  return static_cast<std::intptr_t>(value);
}

template <typename T>
std::uintptr_t ReadFixed(const std::uint8_t*& p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  p += sizeof value;
  return static_cast<std::uintptr_t>(value);
}

// Bytes of one value of a fixed-size encoding; 0 for the variable ones.
std::size_t EncodedSize(std::uint8_t encoding) {
  switch (encoding & 0x0F) {
    case 0x00:
      return sizeof(void*);
    case 0x02:
    case 0x0A:
      return 2;
    case 0x03:
    case 0x0B:
      return 4;
    case 0x04:
    case 0x0C:
      return 8;
    default:
      return 0;
  }
}

// False for a form GCC does not write for this data (relative to text, data or function).
bool ReadEncoded(const std::uint8_t*& p, std::uint8_t encoding, std::uintptr_t& value) {
  // at keeps the value's own address, which is the base of a pc-relative value.
  const std::uint8_t* at = p;
  switch (encoding & 0x0F) {
    case 0x00:
      value = ReadFixed<std::uintptr_t>(p);
      break;
    case 0x01:
      value = ReadUleb(p);
      break;
    case 0x02:
      value = ReadFixed<std::uint16_t>(p);
      break;
    case 0x03:
      value = ReadFixed<std::uint32_t>(p);
      break;
    case 0x04:
      value = ReadFixed<std::uint64_t>(p);
      break;
    case 0x09:
      value = static_cast<std::uintptr_t>(ReadSleb(p));
      break;
    case 0x0A:
      value = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(ReadFixed<std::int16_t>(p)));
      break;
    case 0x0B:
      value = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(ReadFixed<std::int32_t>(p)));
      break;
    case 0x0C:
      value = static_cast<std::uintptr_t>(ReadFixed<std::int64_t>(p));
      break;
    default:
      return false;
  }
  const std::uint8_t application = encoding & 0x70;
  if (application != 0 && application != kPcRelative) return false;
  // A zero stays zero, so a null type entry stays nullptr, as catch (...) needs, instead of
  // turning into an address.
  if (value != 0) {
    if (application == kPcRelative) value += reinterpret_cast<std::uintptr_t>(at);
    if (encoding & kIndirect) std::memcpy(&value, reinterpret_cast<const void*>(value), sizeof value);
  }
  return true;
}

// Follows the action chain of a region: the first catch clause that matches decides.
TFrameCatch FollowActions(const std::uint8_t* action, const std::uint8_t* typeTable, std::uint8_t typeEncoding,
                          std::uintptr_t landingPad, TCatchMatcher matches, void* context) {
  for (;;) {
    // A positive filter picks a type entry, 0 marks a cleanup that catches nothing, and the
    // displacement counts from where it starts itself.
    const std::intptr_t filter = ReadSleb(action);
    const std::uint8_t* next = action;
    const std::intptr_t displacement = ReadSleb(action);
    if (filter < 0) return {TFrameAnswer::Unknown, 0};  // a throw() list of allowed types
    if (filter > 0) {
      const std::size_t size = EncodedSize(typeEncoding);
      if (!typeTable || size == 0) return {TFrameAnswer::Unknown, 0};
      // Entries are counted back from the end of the type table: filter 2 with 4-byte entries
      // reads at typeTable - 8.
      const std::uint8_t* entry = typeTable - static_cast<std::size_t>(filter) * size;
      std::uintptr_t type = 0;
      if (!ReadEncoded(entry, typeEncoding, type)) return {TFrameAnswer::Unknown, 0};
      if (matches(reinterpret_cast<const std::type_info*>(type), context)) return {TFrameAnswer::Catches, landingPad};
    }
    if (displacement == 0) return {TFrameAnswer::PassesOn, 0};
    action = next + displacement;
  }
}

}  // namespace

TFrameCatch FindCatch(const std::uint8_t* lsda, std::uintptr_t regionStart, std::uintptr_t ip, TCatchMatcher matches,
                      void* context) {
  const std::uint8_t* p = lsda;
  std::uintptr_t landingPadBase = regionStart;
  // The header holds the landing-pad base encoding (the base defaults to the function start), the
  // type table encoding and an offset measured from just after that offset, then the call-site
  // encoding and table length. The action records follow the table.
  const std::uint8_t startEncoding = *p++;
  if (startEncoding != kOmit && !ReadEncoded(p, startEncoding, landingPadBase)) return {TFrameAnswer::Unknown, 0};
  const std::uint8_t typeEncoding = *p++;
  const std::uint8_t* typeTable = nullptr;
  if (typeEncoding != kOmit) {
    const std::uintptr_t offset = ReadUleb(p);
    typeTable = p + offset;
  }
  const std::uint8_t siteEncoding = *p++;
  const std::uintptr_t tableLength = ReadUleb(p);
  const std::uint8_t* actions = p + tableLength;
  while (p < actions) {
    std::uintptr_t start = 0, length = 0, landingPad = 0;
    if (!ReadEncoded(p, siteEncoding, start) || !ReadEncoded(p, siteEncoding, length) ||
        !ReadEncoded(p, siteEncoding, landingPad))
      return {TFrameAnswer::Unknown, 0};
    const std::uintptr_t action = ReadUleb(p);
    // The table is sorted by start.
    if (ip < regionStart + start) break;
    // For example, regionStart 0x1000, start 0x20 and length 0x10 hold every ip from 0x1020 to
    // 0x102F.
    if (ip >= regionStart + start + length) continue;
    // A site without a landing pad has no handler here, and action 0 means cleanup only, so either
    // way the search goes on in the caller.
    if (landingPad == 0 || action == 0) return {TFrameAnswer::PassesOn, 0};
    // Action offsets count from 1: action 1 is the first byte of the action table.
    return FollowActions(actions + action - 1, typeTable, typeEncoding, landingPadBase + landingPad, matches, context);
  }
  return {TFrameAnswer::Terminates, 0};
}
