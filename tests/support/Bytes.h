/*
 * Writes and reads 16- and 32-bit little-endian values inside a std::string, low byte first. Put32
 * and Get32 work as two 16-bit halves, and Le16/Le32 return new strings of two or four bytes.
 * Callers must keep at+1 (or at+3) inside the string, because operator[] does no bounds check.
 */
#pragma once
// Little-endian fields for records that tests build or patch by hand.
#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

inline void Put16(std::string& bytes, std::size_t at, unsigned value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

inline void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  Put16(bytes, at, value & 0xFFFF);
  Put16(bytes, at + 2, value >> 16);
}

inline std::string Le16(unsigned value) {
  std::string bytes(2, '\0');
  Put16(bytes, 0, value);
  return bytes;
}

inline std::string Le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  Put32(bytes, 0, value);
  return bytes;
}

inline std::uint32_t Get16(const std::string& bytes, std::size_t at) {
  // Each byte goes through uint8_t first, so a char above 0x7F is not sign-extended: bytes 0x34,
  // 0x12 give 0x1234.
  return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 8;
}

inline std::uint32_t Get32(const std::string& bytes, std::size_t at) { return Get16(bytes, at) | Get16(bytes, at + 2) << 16; }

}  // namespace testsupport
