/*
 * Fixed parts of the zip records are packed and unpacked field by field at their little-endian
 * offsets, and the end record is searched for in the last bytes of a file. Each Unpack and Pack
 * pair uses the same offsets, so packing an unpacked record gives back its bytes; the caller
 * supplies at least kSize bytes. FindEndRecord scans its window backward and chooses among the
 * signature hits by plausibility and by how exactly the comment closes the window.
 */
#include "zipengine/shared/ZipFormat.h"

namespace zipfmt {

// Reads the 46-byte fixed part; the name, extra field and comment follow it with the three lengths
// read here.
void TCentralFixed::Unpack(const std::uint8_t* p) {
  Sig = Get32(p);
  VersionMadeBy = Get16(p + 4);
  VersionNeeded = Get16(p + 6);
  Flag = Get16(p + 8);
  Method = Get16(p + 10);
  DateTime = Get32(p + 12);
  CRC32 = Get32(p + 16);
  CompressedSize = Get32(p + 20);
  UncompressedSize = Get32(p + 24);
  NameLen = Get16(p + 28);
  ExtraLen = Get16(p + 30);
  CommentLen = Get16(p + 32);
  StartOnDisk = Get16(p + 34);
  IntAttrib = Get16(p + 36);
  ExtAttrib = Get32(p + 38);
  RelOffLocal = Get32(p + 42);
}

void TCentralFixed::Pack(std::uint8_t* p) const {
  Put32(p, Sig);
  Put16(p + 4, VersionMadeBy);
  Put16(p + 6, VersionNeeded);
  Put16(p + 8, Flag);
  Put16(p + 10, Method);
  Put32(p + 12, DateTime);
  Put32(p + 16, CRC32);
  Put32(p + 20, CompressedSize);
  Put32(p + 24, UncompressedSize);
  Put16(p + 28, NameLen);
  Put16(p + 30, ExtraLen);
  Put16(p + 32, CommentLen);
  Put16(p + 34, StartOnDisk);
  Put16(p + 36, IntAttrib);
  Put32(p + 38, ExtAttrib);
  Put32(p + 42, RelOffLocal);
}

// Without the made-by field, every field after the signature sits two bytes earlier than in the
// central record: Flag at 6 instead of 8.
void TLocalFixed::Unpack(const std::uint8_t* p) {
  Sig = Get32(p);
  VersionNeeded = Get16(p + 4);
  Flag = Get16(p + 6);
  Method = Get16(p + 8);
  DateTime = Get32(p + 10);
  CRC32 = Get32(p + 14);
  CompressedSize = Get32(p + 18);
  UncompressedSize = Get32(p + 22);
  NameLen = Get16(p + 26);
  ExtraLen = Get16(p + 28);
}

void TLocalFixed::Pack(std::uint8_t* p) const {
  Put32(p, Sig);
  Put16(p + 4, VersionNeeded);
  Put16(p + 6, Flag);
  Put16(p + 8, Method);
  Put32(p + 10, DateTime);
  Put32(p + 14, CRC32);
  Put32(p + 18, CompressedSize);
  Put32(p + 22, UncompressedSize);
  Put16(p + 26, NameLen);
  Put16(p + 28, ExtraLen);
}

// The counts here are 16-bit and the size and offset 32-bit; larger values need the Zip64 records
// below.
void TEndFixed::Unpack(const std::uint8_t* p) {
  Sig = Get32(p);
  ThisDisk = Get16(p + 4);
  CentralDisk = Get16(p + 6);
  ThisDiskEntries = Get16(p + 8);
  TotalEntries = Get16(p + 10);
  CentralSize = Get32(p + 12);
  CentralOffset = Get32(p + 16);
  CommentLen = Get16(p + 20);
}

void TEndFixed::Pack(std::uint8_t* p) const {
  Put32(p, Sig);
  Put16(p + 4, ThisDisk);
  Put16(p + 6, CentralDisk);
  Put16(p + 8, ThisDiskEntries);
  Put16(p + 10, TotalEntries);
  Put32(p + 12, CentralSize);
  Put32(p + 16, CentralOffset);
  Put16(p + 20, CommentLen);
}

void TZip64Locator::Unpack(const std::uint8_t* p) {
  Sig = Get32(p);
  EndDisk = Get32(p + 4);
  EndOffset = Get64(p + 8);
  TotalDisks = Get32(p + 16);
}

void TZip64Locator::Pack(std::uint8_t* p) const {
  Put32(p, Sig);
  Put32(p + 4, EndDisk);
  Put64(p + 8, EndOffset);
  Put32(p + 16, TotalDisks);
}

// Only the 56 fixed bytes are read; RecordSize counts the bytes after its own field, 44 for the
// fixed part alone.
void TZip64End::Unpack(const std::uint8_t* p) {
  Sig = Get32(p);
  RecordSize = Get64(p + 4);
  VersionMadeBy = Get16(p + 12);
  VersionNeeded = Get16(p + 14);
  ThisDisk = Get32(p + 16);
  CentralDisk = Get32(p + 20);
  ThisDiskEntries = Get64(p + 24);
  TotalEntries = Get64(p + 32);
  CentralSize = Get64(p + 40);
  CentralOffset = Get64(p + 48);
}

void TZip64End::Pack(std::uint8_t* p) const {
  Put32(p, Sig);
  Put64(p + 4, RecordSize);
  Put16(p + 12, VersionMadeBy);
  Put16(p + 14, VersionNeeded);
  Put32(p + 16, ThisDisk);
  Put32(p + 20, CentralDisk);
  Put64(p + 24, ThisDiskEntries);
  Put64(p + 32, TotalEntries);
  Put64(p + 40, CentralSize);
  Put64(p + 48, CentralOffset);
}

TEndSearch FindEndRecord(const std::uint8_t* window, std::size_t len, std::int64_t windowStart) {
  TEndSearch firstHit, firstPlausible, exact;
  // Starts at the last place a whole 22-byte record fits and walks toward the window start. With
  // len below 22, p starts at 0 and the body never runs.
  for (std::size_t p = len < TEndFixed::kSize ? 0 : len - TEndFixed::kSize + 1; p-- > 0;) {
    const std::uint8_t* r = window + p;
    if (Get32(r) != kEndSig) continue;
    // With len 100 and a record at 70, after is 8: a comment length of 8 is exact, and 20 is
    // clamped to 8 and not exact.
    const std::size_t after = len - p - TEndFixed::kSize, comment = Get16(r + 20);
    const TEndSearch hit{static_cast<std::ptrdiff_t>(p), comment < after ? comment : after, comment == after};
    // Scanning backward, the first hit is the latest signature in the window; it is used only when
    // no hit passes the test below.
    if (firstHit.Pos < 0) firstHit = hit;
    // A record whose directory would end beyond the record itself cannot be the real one (an
    // archive comment may hold the signature and look like a record).
    const std::uint16_t disk = Get16(r + 4);
    const std::uint32_t size = Get32(r + 12), offset = Get32(r + 16);
    // The test applies only to a single-disk record without kMax values: with windowStart 1000 and
    // p 50, an offset of 1000 and a size of 100 end at 1100, past 1050, so the hit is skipped.
    if (disk == Get16(r + 6) && disk != kMax16 && size != kMax32 && offset != kMax32 &&
        static_cast<std::int64_t>(offset) + size > windowStart + static_cast<std::int64_t>(p))
      continue;
    if (firstPlausible.Pos < 0) firstPlausible = hit;
    // The earliest record that its own comment closes exactly: a record inside a comment is
    // always later in the file than the one that holds the comment.
    if (hit.Exact) exact = hit;
  }
  // An exact record wins, then the latest plausible one, then the latest hit; with no signature at
  // all, Pos stays -1.
  return exact.Pos >= 0 ? exact : firstPlausible.Pos >= 0 ? firstPlausible : firstHit;
}

}  // namespace zipfmt
