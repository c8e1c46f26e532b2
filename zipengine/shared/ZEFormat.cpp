/*
 * Builds and parses zip records: local headers, data descriptors, central headers and end records
 * for writing, and the central directory for reading. Writing chooses Zip64 field by field,
 * putting the marker kMax32 in the fixed record and the real value in a Zip64 extra block; reading
 * reverses this and takes the Zip64 block out of each entry's Extra. ReadDirectory reaches the
 * file only through the ZEReadAt callback and shifts every offset by the bytes prepended to the
 * archive. EntryRooms then uses those offsets to tell how far each entry may run.
 */
#include "zipengine/shared/ZEFormat.h"

#include <algorithm>

#include "zipengine/shared/ZKEngineAbi.h"

namespace ze {

// The threshold leaves just under 16 MiB of room below the 32-bit limit.
bool NeedsZip64Local(std::uint64_t sourceSize) {
  // Deflate may grow incompressible data by a few bytes per 16 KiB block; stay well clear.
  return sourceSize >= 0xFF000000u;
}

static bool CentralNeedsZip64(const ZEEntry& e) {
  // kMax32 in a field means the value sits in the Zip64 block (see take in ReadDirectory), so a
  // true value that large cannot be stored directly.
  return e.USize >= kMax32 || e.CSize >= kMax32 || e.Offset >= kMax32;
}

// The fixed part of a record as bytes, to be followed by its variable fields.
template <class TFixed>
static std::string Packed(const TFixed& fixed) {
  std::string s(TFixed::kSize, '\0');
  fixed.Pack(reinterpret_cast<std::uint8_t*>(s.data()));
  return s;
}

std::string BuildLocalHeader(const ZEEntry& e, bool zip64Local) {
  // With the descriptor flag, the CRC and sizes in the local header are zero, and the real ones
  // follow the data in BuildDescriptor's record.
  const bool deferred = (e.Flags & kFlagDescriptor) != 0;
  TLocalFixed h;
  h.VersionNeeded = zip64Local ? std::uint16_t(45) : e.Needed;
  h.Flag = e.Flags;
  h.Method = e.Method;
  h.DateTime = e.DosTime;
  h.CRC32 = deferred ? 0 : e.CRC;
  std::string extra = e.Extra;
  if (zip64Local) {
    // Both sizes become the marker. The Zip64 block goes ahead of the entry's own extra fields and
    // always holds both sizes, USize first, with zeros for deferred entries.
    h.CompressedSize = kMax32;
    h.UncompressedSize = kMax32;
    std::string z;
    Append64(z, deferred ? 0 : e.USize);
    Append64(z, deferred ? 0 : e.CSize);
    std::string block;
    AppendExtraBlock(block, kTagZip64, z);
    extra = block + extra;
  } else {
    h.CompressedSize = deferred ? 0 : std::uint32_t(e.CSize);
    h.UncompressedSize = deferred ? 0 : std::uint32_t(e.USize);
  }
  h.NameLen = std::uint16_t(e.Name.size());
  h.ExtraLen = std::uint16_t(extra.size());
  return Packed(h) + e.Name + extra;
}

std::string BuildDescriptor(const ZEEntry& e, bool zip64Local) {
  std::string s;
  Append32(s, kDescriptorSig);
  Append32(s, e.CRC);
  // Sizes are 8 bytes exactly when the local header used Zip64, so both calls need the same
  // zip64Local; here CSize comes before USize.
  if (zip64Local) {
    Append64(s, e.CSize);
    Append64(s, e.USize);
  } else {
    Append32(s, std::uint32_t(e.CSize));
    Append32(s, std::uint32_t(e.USize));
  }
  return s;
}

std::string BuildCentralHeader(const ZEEntry& e) {
  std::string z;
  // Only overflowing fields go in, in the order USize, CSize, Offset. An entry whose CSize alone
  // is 5 GiB gets an 8-byte block, and only its compressed size becomes kMax32.
  if (e.USize >= kMax32) Append64(z, e.USize);
  if (e.CSize >= kMax32) Append64(z, e.CSize);
  if (e.Offset >= kMax32) Append64(z, e.Offset);
  std::string extra = e.Extra;
  if (!z.empty()) {
    std::string block;
    AppendExtraBlock(block, kTagZip64, z);
    extra = block + extra;
  }
  TCentralFixed h;
  h.VersionMadeBy = e.MadeBy;
  h.VersionNeeded = CentralNeedsZip64(e) && e.Needed < 45 ? std::uint16_t(45) : e.Needed;
  h.Flag = e.Flags;
  h.Method = e.Method;
  h.DateTime = e.DosTime;
  h.CRC32 = e.CRC;
  h.CompressedSize = e.CSize >= kMax32 ? kMax32 : std::uint32_t(e.CSize);
  h.UncompressedSize = e.USize >= kMax32 ? kMax32 : std::uint32_t(e.USize);
  h.NameLen = std::uint16_t(e.Name.size());
  h.ExtraLen = std::uint16_t(extra.size());
  h.CommentLen = std::uint16_t(e.Comment.size());
  h.IntAttrib = e.IntAttr;
  h.ExtAttrib = e.ExtAttr;
  h.RelOffLocal = e.Offset >= kMax32 ? kMax32 : std::uint32_t(e.Offset);
  return Packed(h) + e.Name + extra + e.Comment;
}

std::string BuildEnd(std::uint64_t count, std::uint64_t cdSize, std::uint64_t cdOffset, const std::string& comment) {
  std::string s;
  // Any field past its classic width switches the whole end to Zip64, for example 70,000 entries
  // even in a small archive.
  const bool zip64 = count >= kMax16 || cdSize >= kMax32 || cdOffset >= kMax32;
  if (zip64) {
    TZip64End end64;
    end64.VersionMadeBy = (10 << 8) | 45;
    end64.ThisDiskEntries = count;
    end64.TotalEntries = count;
    end64.CentralSize = cdSize;
    end64.CentralOffset = cdOffset;
    TZip64Locator locator;
    // The Zip64 end record sits directly after the central directory, where this string will be
    // written.
    locator.EndOffset = cdOffset + cdSize;
    locator.TotalDisks = 1;
    s = Packed(end64) + Packed(locator);
  }
  // The comment length field has 16 bits, so a longer comment is cut to kMax16 bytes.
  const std::string c = comment.substr(0, kMax16);
  TEndFixed end;
  end.ThisDiskEntries = zip64 ? kMax16 : std::uint16_t(count);
  end.TotalEntries = end.ThisDiskEntries;
  end.CentralSize = cdSize >= kMax32 || zip64 ? kMax32 : std::uint32_t(cdSize);
  end.CentralOffset = cdOffset >= kMax32 || zip64 ? kMax32 : std::uint32_t(cdOffset);
  end.CommentLen = std::uint16_t(c.size());
  return s + Packed(end) + c;
}

bool FindExtra(const std::string& extra, std::uint16_t tag, std::string& value) {
  std::size_t i = 0;
  // Each block is a 16-bit tag, a 16-bit length and that many bytes. A block running past the end
  // stops the search with false, and the first block with the tag wins.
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

std::string BuildNtfsExtra(const ZETimes& t) {
  std::string x;
  Append16(x, kTagNTFS);
  // 32 is 4 reserved bytes, a 4-byte attribute header and 24 bytes of times.
  Append16(x, 32);
  Append32(x, 0);   // reserved
  Append16(x, 1);   // attribute 1: the three times
  Append16(x, 24);
  // The times go in the order Modified, Accessed, Created, which ReadNtfsExtra reads back at
  // offsets 4, 12 and 20 of the attribute.
  Append64(x, t.Modified);
  Append64(x, t.Accessed);
  Append64(x, t.Created);
  return x;
}

bool ReadNtfsExtra(const std::string& extra, ZETimes& t) {
  std::string v;
  if (!FindExtra(extra, kTagNTFS, v)) return false;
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

int ReadDirectory(const ZEReadAt& read, std::uint64_t fileSize, ZEDirectory& dir) {
  using namespace zkabi;
  if (fileSize < 22) return zeBadZip;
  const std::size_t tail = fileSize < kEndSearchWindow ? std::size_t(fileSize) : kEndSearchWindow;
  std::vector<unsigned char> buf(tail);
  if (!read(fileSize - tail, buf.data(), tail)) return zeRead;
  // The same record the component's listing takes, so that an archive that lists, extracts.
  const TEndSearch found = FindEndRecord(buf.data(), tail, std::int64_t(fileSize - tail));
  if (found.Pos < 0) return zeBadZip;
  const unsigned char* end = &buf[std::size_t(found.Pos)];
  const std::uint64_t endPos = fileSize - tail + std::uint64_t(found.Pos);
  if (Get16(end + 4) != 0 || Get16(end + 6) != 0) return zeMultiPart;
  // These are the classic end record's fields: total entries at 10, directory size at 12 and its
  // offset at 16; the comment starts at 22.
  std::uint64_t count = Get16(end + 10), cdSize = Get32(end + 12), cdOffset = Get32(end + 16);
  dir.Comment.assign(reinterpret_cast<const char*>(end + 22), found.CommentLen);
  std::uint64_t cdEnd = endPos;
  bool zip64 = false;
  if (endPos >= 20) {
    unsigned char loc[20];
    // The 20-byte locator sits directly before the end record, and its offset 8 holds where the
    // Zip64 end record was written.
    if (read(endPos - 20, loc, 20) && Get32(loc) == kZip64LocatorSig) {
      unsigned char rec[56];
      std::uint64_t recPos = Get64(loc + 8);
      // A stub in front moves the record; look where it must be when the recorded place is wrong.
      if (!(read(recPos, rec, 56) && Get32(rec) == kZip64EndSig) && endPos >= 76) recPos = endPos - 20 - 56;
      // The fallback place is the 56-byte record just before the locator; when neither place holds
      // the record, the archive is refused.
      if (!(read(recPos, rec, 56) && Get32(rec) == kZip64EndSig)) return zeBadZip;
      if (Get32(rec + 16) != 0 || Get32(rec + 20) != 0) return zeMultiPart;
      count = Get64(rec + 32);
      cdSize = Get64(rec + 40);
      cdOffset = Get64(rec + 48);
      cdEnd = recPos;
      zip64 = true;
    }
  }
  if (cdSize > cdEnd) return zeBadZip;
  const std::uint64_t cdPos = cdEnd - cdSize;
  if (cdPos < cdOffset) return zeBadZip;
  // delta is how far the archive moved after its offsets were written. With cdOffset 1000, cdSize
  // 200 and the directory ending at 1700, cdPos is 1500 and every entry offset gains 500.
  const std::uint64_t delta = cdPos - cdOffset;
  dir.CDOffset = cdPos;
  // Each central record takes at least 46 bytes, so 460 bytes hold at most 10 records; the +1
  // allows one more.
  if (count > cdSize / 46 + 1 && count != 0) return zeBadZip;
  // A Zip64 directory may claim more bytes than this process can address: it cannot be read whole.
  if (cdSize > SIZE_MAX) return zeNoMemory;
  std::vector<unsigned char> cd(static_cast<std::size_t>(cdSize));
  if (cdSize && !read(cdPos, cd.data(), cd.size())) return zeRead;
  dir.Entries.clear();
  dir.Entries.reserve(std::size_t(count));
  std::size_t i = 0;
  std::uint64_t firstOffset = cdPos;
  // A count saturated at 65,535 without Zip64 records only says "that many or more": the
  // directory's size decides how many records there are.
  const bool saturated = !zip64 && count == kMax16;
  for (std::uint64_t n = 0; saturated ? i < cd.size() : n < count; ++n) {
    if (i + TCentralFixed::kSize > cd.size() || Get32(&cd[i]) != kCentralSig) return zeBadZip;
    const unsigned char* p = &cd[i];
    TCentralFixed h;
    h.Unpack(p);
    ZEEntry e;
    e.MadeBy = h.VersionMadeBy;
    e.Needed = h.VersionNeeded;
    e.Flags = h.Flag;
    e.Method = h.Method;
    e.DosTime = h.DateTime;
    e.CRC = h.CRC32;
    e.CSize = h.CompressedSize;
    e.USize = h.UncompressedSize;
    const std::size_t nameLen = h.NameLen, extraLen = h.ExtraLen, commentLen = h.CommentLen;
    e.Disk = h.StartOnDisk;
    e.IntAttr = h.IntAttrib;
    e.ExtAttr = h.ExtAttrib;
    e.Offset = h.RelOffLocal;
    if (i + 46 + nameLen + extraLen + commentLen > cd.size()) return zeBadZip;
    e.Name.assign(reinterpret_cast<const char*>(p + 46), nameLen);
    const std::string extra(reinterpret_cast<const char*>(p + 46 + nameLen), extraLen);
    e.Comment.assign(reinterpret_cast<const char*>(p + 46 + nameLen + extraLen), commentLen);
    std::string z;
    if (FindExtra(extra, kTagZip64, z)) {
      std::size_t k = 0;
      // Only fields that hold the marker are read from the block, in the order USize, CSize,
      // Offset that BuildCentralHeader writes.
      auto take = [&](std::uint64_t& field) {
        if (field != kMax32) return true;
        if (k + 8 > z.size()) return false;
        field = Get64(reinterpret_cast<const unsigned char*>(z.data() + k));
        k += 8;
        return true;
      };
      if (!take(e.USize) || !take(e.CSize) || !take(e.Offset)) return zeBadZip;
    }
    // Extra keeps no Zip64 block; BuildCentralHeader makes a new one from the sizes when needed.
    e.Extra = RemoveExtra(extra, kTagZip64);
    e.Offset += delta;
    if (e.Offset >= cdPos) return zeBadZip;
    if (e.Offset < firstOffset) firstOffset = e.Offset;
    dir.Entries.push_back(std::move(e));
    i += 46 + nameLen + extraLen + commentLen;
  }
  // Fewer records than a saturated count, or a record beyond the count: the two disagree.
  if (saturated ? dir.Entries.size() < kMax16 : i + 4 <= cd.size() && Get32(&cd[i]) == kCentralSig)
    return zeBadZip;
  // Prefix is where the zip data begins; any bytes before it were prepended.
  dir.Prefix = dir.Entries.empty() ? cdPos : firstOffset;
  return 0;
}

std::uint64_t LocalHeaderLength(const ZEReadAt& read, const ZEEntry& e) {
  unsigned char bytes[TLocalFixed::kSize];
  if (!read(e.Offset, bytes, sizeof bytes)) return 0;
  TLocalFixed h;
  h.Unpack(bytes);
  if (h.Sig != kLocalSig) return 0;
  // For an 8-byte name and 24 bytes of extra fields this is TLocalFixed::kSize + 32; 0 is returned
  // for an unreadable header or a wrong signature.
  return TLocalFixed::kSize + std::uint64_t(h.NameLen) + h.ExtraLen;
}

bool LocalNameMatches(const ZEReadAt& read, const ZEEntry& e) {
  unsigned char bytes[TLocalFixed::kSize];
  if (!read(e.Offset, bytes, sizeof bytes)) return false;
  TLocalFixed h;
  h.Unpack(bytes);
  std::string name(h.NameLen, '\0');
  // The name is read only when its length matches the central one and is not zero.
  return h.NameLen == e.Name.size() && (!h.NameLen || read(e.Offset + TLocalFixed::kSize, name.data(), h.NameLen)) &&
         name == e.Name;
}

// Gives each entry the offset up to which its data may run: the start of the next entry by offset,
// or the directory for the last one. Among entries that share an offset, the lowest index gets the
// real room and the others a room equal to their own offset. With offsets 0, 100, 100 and CDOffset
// 500, the rooms are 100, 500 and 100.
std::vector<std::uint64_t> EntryRooms(const ZEDirectory& dir) {
  std::vector<std::size_t> order(dir.Entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const std::uint64_t x = dir.Entries[a].Offset, y = dir.Entries[b].Offset;
    return x < y || (x == y && a < b);
  });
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
