/*
 * Reads and writes the little-endian records of the zip format: local headers, data descriptors,
 * central headers and the end records. It switches to Zip64 fields whenever a count reaches the
 * 16-bit limit or a size or offset reaches the 32-bit limit. ReadDirectory finds the end record in
 * the file's tail and follows a Zip64 locator when there is one. It then parses the central
 * directory into ZEEntry values, folding in the Zip64 sizes and dropping the Zip64 extra, which
 * the writers rebuild from the 64-bit fields. Offsets are shifted by the gap between where the
 * directory lies and where it says it lies. EntryRooms and LocalHeaderLength give readers the
 * start and the upper bound of each entry's data.
 */
#include "zipengine/ZEFormat.h"

#include <algorithm>

#include "zip/ZKEngineAbi.h"

namespace ze {

// Byte 0 is the low byte; Get32 and Get64 are built from two halves the same way.
std::uint16_t Get16(const unsigned char* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const unsigned char* p) { return Get16(p) | (std::uint32_t(Get16(p + 2)) << 16); }
std::uint64_t Get64(const unsigned char* p) { return Get32(p) | (std::uint64_t(Get32(p + 4)) << 32); }
// Appends low byte first; Put32 and Put64 nest the same way, so the output reads back through the
// Get functions.
void Put16(std::string& s, std::uint16_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8);
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, std::uint16_t(v));
  Put16(s, std::uint16_t(v >> 16));
}
void Put64(std::string& s, std::uint64_t v) {
  Put32(s, std::uint32_t(v));
  Put32(s, std::uint32_t(v >> 32));
}

// The choice rests on the source size alone, and the threshold leaves about 16 MiB of margin below
// 4 GiB for growth.
bool NeedsZip64Local(std::uint64_t sourceSize) {
  // Deflate may grow incompressible data by a few bytes per 16 KiB block; stay well clear.
  return sourceSize >= 0xFF000000u;
}

// Any field at kMax32 or above must go to the Zip64 extra, which needs version 45.
static bool CentralNeedsZip64(const ZEEntry& e) {
  return e.USize >= kMax32 || e.CSize >= kMax32 || e.Offset >= kMax32;
}

std::string BuildLocalHeader(const ZEEntry& e, bool zip64Local) {
  std::string s;
  // With a data descriptor, CRC and sizes are written as zero here and follow the data through
  // BuildDescriptor.
  const bool deferred = (e.Flags & kFlagDescriptor) != 0;
  Put32(s, kLocalSig);
  Put16(s, zip64Local ? std::uint16_t(45) : e.Needed);
  Put16(s, e.Flags);
  Put16(s, e.Method);
  Put32(s, e.DosTime);
  Put32(s, deferred ? 0 : e.CRC);
  std::string extra = e.Extra;
  // Both 32-bit sizes become kMax32, and the real sizes go into a 16-byte tag-1 field,
  // uncompressed size first, placed ahead of the entry's own extra.
  if (zip64Local) {
    Put32(s, kMax32);
    Put32(s, kMax32);
    std::string z;
    Put16(z, 1);
    Put16(z, 16);
    Put64(z, deferred ? 0 : e.USize);
    Put64(z, deferred ? 0 : e.CSize);
    extra = z + extra;
  } else {
    Put32(s, deferred ? 0 : std::uint32_t(e.CSize));
    Put32(s, deferred ? 0 : std::uint32_t(e.USize));
  }
  // The name and the extra must each fit a 16-bit length.
  Put16(s, std::uint16_t(e.Name.size()));
  Put16(s, std::uint16_t(extra.size()));
  return s + e.Name + extra;
}

// Must get the same zip64Local as the local header: the descriptor is 16 bytes with 32-bit sizes
// and 24 bytes with 64-bit sizes.
std::string BuildDescriptor(const ZEEntry& e, bool zip64Local) {
  std::string s;
  Put32(s, kDescriptorSig);
  Put32(s, e.CRC);
  if (zip64Local) {
    Put64(s, e.CSize);
    Put64(s, e.USize);
  } else {
    Put32(s, std::uint32_t(e.CSize));
    Put32(s, std::uint32_t(e.USize));
  }
  return s;
}

// The central Zip64 field holds only the values that overflowed, in the order uncompressed,
// compressed, offset; for example, only Offset at kMax32 or above gives an 8-byte body holding
// just the offset. ReadDirectory's take reads them back in that order.
std::string BuildCentralHeader(const ZEEntry& e) {
  std::string z;
  if (e.USize >= kMax32) Put64(z, e.USize);
  if (e.CSize >= kMax32) Put64(z, e.CSize);
  if (e.Offset >= kMax32) Put64(z, e.Offset);
  std::string extra = e.Extra;
  if (!z.empty()) {
    std::string head;
    Put16(head, 1);
    Put16(head, std::uint16_t(z.size()));
    extra = head + z + extra;
  }
  std::string s;
  Put32(s, kCentralSig);
  Put16(s, e.MadeBy);
  // The version needed is raised to 45 only when a Zip64 field is present and the entry asked for
  // less.
  Put16(s, CentralNeedsZip64(e) && e.Needed < 45 ? std::uint16_t(45) : e.Needed);
  Put16(s, e.Flags);
  Put16(s, e.Method);
  Put32(s, e.DosTime);
  Put32(s, e.CRC);
  Put32(s, e.CSize >= kMax32 ? kMax32 : std::uint32_t(e.CSize));
  Put32(s, e.USize >= kMax32 ? kMax32 : std::uint32_t(e.USize));
  Put16(s, std::uint16_t(e.Name.size()));
  Put16(s, std::uint16_t(extra.size()));
  Put16(s, std::uint16_t(e.Comment.size()));
  // The starting disk number is always written as 0.
  Put16(s, 0);
  Put16(s, e.IntAttr);
  Put32(s, e.ExtAttr);
  Put32(s, e.Offset >= kMax32 ? kMax32 : std::uint32_t(e.Offset));
  return s + e.Name + extra + e.Comment;
}

// When the count reaches kMax16, or the size or offset reaches kMax32, a Zip64 end record and its
// locator come first, and every classic field is set to its maximum.
std::string BuildEnd(std::uint64_t count, std::uint64_t cdSize, std::uint64_t cdOffset, const std::string& comment) {
  std::string s;
  const bool zip64 = count >= kMax16 || cdSize >= kMax32 || cdOffset >= kMax32;
  if (zip64) {
    // The Zip64 record is expected to start right after the central directory, so this output must
    // be written at cdOffset + cdSize.
    const std::uint64_t endOffset = cdOffset + cdSize;
    Put32(s, kZip64EndSig);
    // 44 is the record's length after the signature and this size field, making 56 bytes in all.
    Put64(s, 44);
    Put16(s, (10 << 8) | 45);
    Put16(s, 45);
    Put32(s, 0);
    Put32(s, 0);
    Put64(s, count);
    Put64(s, count);
    Put64(s, cdSize);
    Put64(s, cdOffset);
    Put32(s, kZip64LocatorSig);
    Put32(s, 0);
    Put64(s, endOffset);
    // The total number of disks is 1.
    Put32(s, 1);
  }
  Put32(s, kEndSig);
  Put16(s, 0);
  Put16(s, 0);
  Put16(s, zip64 ? kMax16 : std::uint16_t(count));
  Put16(s, zip64 ? kMax16 : std::uint16_t(count));
  Put32(s, cdSize >= kMax32 || zip64 ? kMax32 : std::uint32_t(cdSize));
  Put32(s, cdOffset >= kMax32 || zip64 ? kMax32 : std::uint32_t(cdOffset));
  // The comment is cut to 65535 bytes to fit its 16-bit length.
  const std::string c = comment.substr(0, kMax16);
  Put16(s, std::uint16_t(c.size()));
  return s + c;
}

// Walks the tag and length chain and returns the first record with the tag; a record whose length
// runs past the end stops the search with false.
bool FindExtra(const std::string& extra, std::uint16_t tag, std::string& value) {
  std::size_t i = 0;
  while (i + 4 <= extra.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data() + i);
    const std::uint16_t t = Get16(p), n = Get16(p + 2);
    if (i + 4 + n > extra.size()) return false;
    if (t == tag) {
      value = extra.substr(i + 4, n);
      return true;
    }
    i += 4 + n;
  }
  return false;
}

// Copies every whole record except those with the tag; a truncated record, anything after it, and
// fewer than 4 trailing bytes are dropped.
std::string RemoveExtra(const std::string& extra, std::uint16_t tag) {
  std::string out;
  std::size_t i = 0;
  while (i + 4 <= extra.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data() + i);
    const std::uint16_t t = Get16(p), n = Get16(p + 2);
    if (i + 4 + n > extra.size()) break;
    if (t != tag) out += extra.substr(i, 4 + n);
    i += 4 + n;
  }
  return out;
}

// Lays out a 4-byte reserved field, then attribute 1 with three 64-bit times: modified, accessed,
// created. ReadNtfsExtra reads this same layout.
std::string BuildNtfsExtra(const ZETimes& t) {
  std::string x;
  Put16(x, kNtfsExtraTag);
  Put16(x, 32);
  Put32(x, 0);   // reserved
  Put16(x, 1);   // attribute 1: the three times
  Put16(x, 24);
  Put64(x, t.Modified);
  Put64(x, t.Accessed);
  Put64(x, t.Created);
  return x;
}

bool ReadNtfsExtra(const std::string& extra, ZETimes& t) {
  std::string v;
  if (!FindExtra(extra, kNtfsExtraTag, v)) return false;
  // Skips the 4 reserved bytes, then scans the attributes for tag 1 with at least 24 bytes.
  std::size_t i = 4;
  while (i + 4 <= v.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(v.data() + i);
    const std::uint16_t tag = Get16(p), size = Get16(p + 2);
    if (i + 4 + size > v.size()) return false;
    if (tag == 1 && size >= 24) {
      t.Modified = Get64(p + 4);
      t.Accessed = Get64(p + 12);
      t.Created = Get64(p + 20);
      return true;
    }
    i += 4 + size;
  }
  return false;
}

// Returns 0 or an engine error code; dir is complete only on 0.
int ReadDirectory(const ZEReadAt& read, std::uint64_t fileSize, ZEDirectory& dir) {
  using namespace zkabi;
  if (fileSize < 22) return zeBadZip;
  // The end record lies within the last 22 + 65535 bytes.
  const std::uint64_t tail = fileSize < 22 + 65535 ? fileSize : 22 + 65535;
  std::vector<unsigned char> buf(tail);
  if (!read(fileSize - tail, buf.data(), tail)) return zeRead;
  std::int64_t at = -1;
  // Scans backward from the last place a 22-byte record fits, accepting a signature only if its
  // comment fits in the tail, so the last plausible record wins.
  for (std::int64_t i = std::int64_t(tail) - 22; i >= 0; --i)
    if (Get32(&buf[i]) == kEndSig && std::uint64_t(i) + 22 + Get16(&buf[i + 20]) <= tail) {
      at = i;
      break;
    }
  if (at < 0) return zeBadZip;
  const unsigned char* end = &buf[at];
  const std::uint64_t endPos = fileSize - tail + at;
  if (Get16(end + 4) != 0 || Get16(end + 6) != 0) return zeMultiPart;
  // Takes the total entry count at +10, not the per-disk count at +8.
  std::uint64_t count = Get16(end + 10), cdSize = Get32(end + 12), cdOffset = Get32(end + 16);
  dir.Comment.assign(reinterpret_cast<const char*>(end + 22), Get16(end + 20));
  std::uint64_t cdEnd = endPos;
  // The 20-byte Zip64 locator sits directly in front of the end record.
  if (endPos >= 20) {
    unsigned char loc[20];
    if (read(endPos - 20, loc, 20) && Get32(loc) == kZip64LocatorSig) {
      unsigned char rec[56];
      std::uint64_t recPos = Get64(loc + 8);
      // A stub in front moves the record; look where it must be when the recorded place is wrong.
      if (!(read(recPos, rec, 56) && Get32(rec) == kZip64EndSig) && endPos >= 76) recPos = endPos - 20 - 56;
      if (!(read(recPos, rec, 56) && Get32(rec) == kZip64EndSig)) return zeBadZip;
      if (Get32(rec + 16) != 0 || Get32(rec + 20) != 0) return zeMultiPart;
      count = Get64(rec + 32);
      cdSize = Get64(rec + 40);
      cdOffset = Get64(rec + 48);
      cdEnd = recPos;
    }
  }
  // The directory is taken to end at cdEnd, so it really starts at cdEnd - cdSize. Example:
  // recorded cdOffset 1000, cdSize 200, cdEnd 1500 gives cdPos 1300 and delta 300, and every entry
  // offset moves by 300.
  if (cdSize > cdEnd) return zeBadZip;
  const std::uint64_t cdPos = cdEnd - cdSize;
  // A directory starting before its recorded offset cannot be explained by bytes in front.
  if (cdPos < cdOffset) return zeBadZip;
  const std::uint64_t delta = cdPos - cdOffset;
  dir.CDOffset = cdPos;
  // Each central header takes at least 46 bytes, so a larger count is rejected before any memory
  // is reserved for it.
  if (count > cdSize / 46 + 1 && count != 0) return zeBadZip;
  std::vector<unsigned char> cd(cdSize);
  if (cdSize && !read(cdPos, cd.data(), cdSize)) return zeRead;
  dir.Entries.clear();
  dir.Entries.reserve(count);
  std::size_t i = 0;
  std::uint64_t firstOffset = cdPos;
  for (std::uint64_t n = 0; n < count; ++n) {
    if (i + 46 > cd.size() || Get32(&cd[i]) != kCentralSig) return zeBadStructure;
    const unsigned char* p = &cd[i];
    ZEEntry e;
    e.MadeBy = Get16(p + 4);
    e.Needed = Get16(p + 6);
    e.Flags = Get16(p + 8);
    e.Method = Get16(p + 10);
    e.DosTime = Get32(p + 12);
    e.CRC = Get32(p + 16);
    e.CSize = Get32(p + 20);
    e.USize = Get32(p + 24);
    const std::size_t nameLen = Get16(p + 28), extraLen = Get16(p + 30), commentLen = Get16(p + 32);
    e.Disk = Get16(p + 34);
    e.IntAttr = Get16(p + 36);
    e.ExtAttr = Get32(p + 38);
    e.Offset = Get32(p + 42);
    if (i + 46 + nameLen + extraLen + commentLen > cd.size()) return zeBadStructure;
    e.Name.assign(reinterpret_cast<const char*>(p + 46), nameLen);
    const std::string extra(reinterpret_cast<const char*>(p + 46 + nameLen), extraLen);
    e.Comment.assign(reinterpret_cast<const char*>(p + 46 + nameLen + extraLen), commentLen);
    std::string z;
    // take replaces only the fields that read as kMax32, 8 bytes each in order; such a field with
    // no bytes left fails the entry.
    if (FindExtra(extra, 1, z)) {
      std::size_t k = 0;
      auto take = [&](std::uint64_t& field) {
        if (field != kMax32) return true;
        if (k + 8 > z.size()) return false;
        field = Get64(reinterpret_cast<const unsigned char*>(z.data() + k));
        k += 8;
        return true;
      };
      if (!take(e.USize) || !take(e.CSize) || !take(e.Offset)) return zeBadStructure;
    }
    // The Zip64 field is dropped here; BuildCentralHeader rebuilds it from the 64-bit values.
    e.Extra = RemoveExtra(extra, 1);
    e.Offset += delta;
    // Every local header must lie before the directory.
    if (e.Offset >= cdPos) return zeBadStructure;
    if (e.Offset < firstOffset) firstOffset = e.Offset;
    dir.Entries.push_back(std::move(e));
    i += 46 + nameLen + extraLen + commentLen;
  }
  // Prefix is the lowest entry offset, or the directory's start when there are no entries.
  dir.Prefix = count ? firstOffset : cdPos;
  return 0;
}

// Returns 30 plus the name length plus the local extra length, so the data starts at Offset plus
// this. It returns 0 when the header is unreadable or its name differs from the central name, with
// "/" and "\" counted as equal.
std::uint64_t LocalHeaderLength(const ZEReadAt& read, const ZEEntry& e) {
  unsigned char h[30];
  if (!read(e.Offset, h, 30) || Get32(h) != kLocalSig) return 0;
  const std::size_t nameLen = Get16(h + 26);
  if (nameLen != e.Name.size()) return 0;
  std::string name(nameLen, '\0');
  if (nameLen && !read(e.Offset + 30, name.data(), nameLen)) return 0;
  for (std::size_t i = 0; i < nameLen; ++i) {
    const bool separators = (name[i] == '/' || name[i] == '\\') && (e.Name[i] == '/' || e.Name[i] == '\\');
    if (name[i] != e.Name[i] && !separators) return 0;
  }
  return 30 + std::uint64_t(nameLen) + Get16(h + 28);
}

// For each entry, gives the offset its data must end before: the next higher distinct offset, or
// CDOffset for the last. Example: offsets A=0, B=100, C=100 give A 100, B CDOffset, and C 100, so
// C gets no room.
std::vector<std::uint64_t> EntryRooms(const ZEDirectory& dir) {
  std::vector<std::size_t> order(dir.Entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // A stable sort, so among equal offsets the first in directory order gets the room.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return dir.Entries[a].Offset < dir.Entries[b].Offset; });
  std::vector<std::uint64_t> rooms(order.size(), dir.CDOffset);
  std::uint64_t next = dir.CDOffset;
  for (std::size_t k = order.size(); k-- > 0;) {
    const std::uint64_t at = dir.Entries[order[k]].Offset;
    const bool shared = k > 0 && dir.Entries[order[k - 1]].Offset == at;
    rooms[order[k]] = shared ? at : next;
    if (!shared) next = at;
  }
  return rooms;
}

}  // namespace ze
