// libFuzzer target of the engine's archive reader: the input is a whole archive; its end records
// and directory are read, and each entry's local header, room and extra fields looked at as
// extraction does. Nothing may fault, and what is read lies inside the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zipengine/shared/ZEFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ze::ZEReadAt read = [&](std::uint64_t off, void* buf, std::size_t n) {
    if (off > size || n > size - off) return false;
    if (n) std::memcpy(buf, data + off, n);
    return true;
  };
  ze::ZEDirectory dir;
  if (ze::ReadDirectory(read, size, dir) != 0) return 0;
  if (dir.CDOffset > size) std::abort();
  const std::vector<std::uint64_t> rooms = ze::EntryRooms(dir);
  if (rooms.size() != dir.Entries.size()) std::abort();
  for (const ze::ZEEntry& e : dir.Entries) {
    // The header's fixed part was read; its name and extra may still run past the end, which
    // extraction finds when the data does not fit the entry's room.
    const std::uint64_t header = ze::LocalHeaderLength(read, e);
    if (header && (e.Offset > size - 30 || header < 30 || header > 30 + 2 * 0xFFFF)) std::abort();
    ze::LocalNameMatches(read, e);
    ze::ZETimes times;
    ze::ReadNtfsExtra(e.Extra, times);
    std::string value;
    ze::FindExtra(e.Extra, ze::kTagUPath, value);
    ze::RemoveExtra(e.Extra, ze::kTagNTFS);
  }
  return 0;
}
