#pragma once
// Zip records as the engine writes and reads them: local and central headers, data descriptors,
// the end records with Zip64. Pure byte work; file access stays with the callers.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zipengine/shared/ZipFormat.h"

namespace ze {

using namespace zipfmt;

struct ZEEntry {
  std::uint16_t MadeBy = (10 << 8) | 45;  // NTFS host, format 4.5
  std::uint16_t Needed = 20;
  std::uint16_t Flags = 0;
  std::uint16_t Method = 0;
  std::uint32_t DosTime = 0;
  std::uint32_t CRC = 0;
  std::uint64_t CSize = 0;
  std::uint64_t USize = 0;
  std::uint64_t Offset = 0;
  std::uint32_t Disk = 0;
  std::uint16_t IntAttr = 0;
  std::uint32_t ExtAttr = 0;
  std::string Name;     // as stored
  std::string Extra;    // central extra data without the Zip64 field
  std::string Comment;

  bool IsDir() const { return !Name.empty() && (Name.back() == '/' || Name.back() == '\\'); }
};

// Whether a local header must carry Zip64 sizes: decided before the data is written, from the
// source size, with room for deflate's worst-case growth.
bool NeedsZip64Local(std::uint64_t sourceSize);

std::string BuildLocalHeader(const ZEEntry& e, bool zip64Local);
std::string BuildDescriptor(const ZEEntry& e, bool zip64Local);
std::string BuildCentralHeader(const ZEEntry& e);
// Central directory end: Zip64 end record and locator first when any field overflows.
std::string BuildEnd(std::uint64_t count, std::uint64_t cdSize, std::uint64_t cdOffset, const std::string& comment);

// Random access to an archive: fills buf with n bytes at off, false when that is not possible.
using ZEReadAt = std::function<bool(std::uint64_t off, void* buf, std::size_t n)>;

struct ZEDirectory {
  std::vector<ZEEntry> Entries;  // offsets already corrected for bytes in front of the archive
  std::string Comment;
  std::uint64_t CDOffset = 0;    // where the central directory starts in the file
  std::uint64_t Prefix = 0;      // bytes in front of the first entry (a self-extractor stub)
};

// Reads the end records and the central directory. Returns 0 or an engine error code.
int ReadDirectory(const ZEReadAt& read, std::uint64_t fileSize, ZEDirectory& dir);

// Length of the local header with name and extra at the entry's offset, or 0 when it is damaged.
std::uint64_t LocalHeaderLength(const ZEReadAt& read, const ZEEntry& e);
// Whether the local header names the same file as the central record: a header that names
// another one is damage (or a trick to show one name and write another).
bool LocalNameMatches(const ZEReadAt& read, const ZEEntry& e);

// For each entry, where the next record of the archive starts: the lowest entry offset above its
// own, or the directory. Its local header and data must end there; an entry that shares its
// offset with an earlier one gets its own offset, no room at all.
std::vector<std::uint64_t> EntryRooms(const ZEDirectory& dir);

// File times as Windows keeps them (100-ns ticks since 1601, UTC); 0 for a time not known.
struct ZETimes {
  std::uint64_t Modified = 0, Accessed = 0, Created = 0;
};
// The NTFS extra field (tag 0x000A) holding the three times, and reading it back; false when the
// block has none or it is damaged.
std::string BuildNtfsExtra(const ZETimes& t);
bool ReadNtfsExtra(const std::string& extra, ZETimes& t);

// The value of extra field tag within an extra block, or false.
bool FindExtra(const std::string& extra, std::uint16_t tag, std::string& value);
std::string RemoveExtra(const std::string& extra, std::uint16_t tag);

}  // namespace ze
