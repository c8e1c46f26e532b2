/*
 * Reads a loaded module's memory as a stream spanning kModuleSpan bytes from its base. Each read
 * checks bounds and readability first. Writing returns 0 and resizing throws.
 */
#include "crash/capture/system/EModuleStream.h"

#include <cstring>

#include "crash/capture/system/ESysUtils.h"

namespace {

// The block the stream spans; the module's own size is not known from outside its headers.
constexpr std::int64_t kModuleSpan = 0x7FFFFFFF;

}  // namespace

THModuleStream::THModuleStream(std::uintptr_t module) {
  SetPointer(reinterpret_cast<const std::uint8_t*>(module), kModuleSpan);
}

bool THModuleStream::GuardedRead(void* buffer, std::int32_t count) {
  // Comparing against kModuleSpan - count avoids overflowing position_ + count. Position
  // 0x7FFFFFF0 with count 0x20 fails because 0x7FFFFFF0 > 0x7FFFFFDF.
  if (count < 0 || position_ < 0 || position_ > kModuleSpan - count) return false;
  const std::uint8_t* at = Memory() + position_;
  // A zero-byte read skips the check and succeeds without moving.
  if (count > 0 && !IsReadableMemory(at, static_cast<std::size_t>(count))) return false;
  std::memcpy(buffer, at, static_cast<std::size_t>(count));
  position_ += count;
  return true;
}

std::int32_t THModuleStream::Read(void* buffer, std::int32_t count) { return GuardedRead(buffer, count) ? count : 0; }

std::int32_t THModuleStream::Write(const void*, std::int32_t) { return 0; }

void THModuleStream::SetSize(std::int64_t) { throw EStreamError("A module's image cannot be resized."); }
