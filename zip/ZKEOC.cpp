/*
 * Finds and parses an archive's end-of-central-directory record, together with its Zip64 end
 * record and locator when the 16- and 32-bit fields are saturated, checks the counts against each
 * other, and writes the records back at the end of a new archive. ReadEnd wraps ReadEndRecords so
 * that every failure closes the file and comes back as a negated error value. OpenMultiPart is the
 * retry after a failed ReadEnd: it works out from the name which part of a split or spanned set
 * holds the end records and opens that part through OpenPartNamed, which goes through ReadEnd
 * again. The counts, offsets and comment that ReadEnd fills are what WriteEnd encodes.
 */
#include "zip/ZKEOC.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

using namespace zk;

namespace {
// Highest part number a set may have: the Zip64 locator's disk count may not exceed it plus one,
// and the search for numbered names stops after part 999.
constexpr int kSpanMaxParts = 999;

bool Exists(const std::wstring& name) { return TZKWorkZip::FileExists(name); }

// Splits name at its last dot into base (without the dot) and the extension, which is returned
// upper-cased with its dot; a dot inside a folder name does not count. E.g. "C:\a.b\set.z01" gives
// base "C:\a.b\set" and ".Z01", while "C:\a.b\set" gives itself as base and an empty extension.
std::wstring UpperExt(const std::wstring& name, std::wstring& base) {
  const std::size_t dot = name.find_last_of(L'.');
  const std::size_t sep = name.find_last_of(L"\\/:");
  if (dot == std::wstring::npos || (sep != std::wstring::npos && dot < sep)) {
    base = name;
    return L"";
  }
  base = name.substr(0, dot);
  std::wstring ext = name.substr(dot);
  for (auto& c : ext) c = static_cast<wchar_t>(std::towupper(c));
  return ext;
}

// True only for a non-empty run of ASCII digits, so "01" passes and both "" and "1a" fail.
bool AllDigits(std::wstring_view s) {
  if (s.empty()) return false;
  for (wchar_t c : s)
    if (c < L'0' || c > L'9') return false;
  return true;
}
}  // namespace

TZKEOC::TZKEOC(TCustomZipKeeper& zip) : TZKWorkZip(zip) {}

// The base part is always copied, but the end-record fields are copied only when other is itself a
// TZKEOC other than this object; assigning from a plain work file leaves them as they were.
void TZKEOC::AssignFrom(const TZKWorkFile& other) {
  TZKWorkZip::AssignFrom(other);
  const auto* e = dynamic_cast<const TZKEOC*>(&other);
  if (!e || e == this) return;
  EndMultiVolume = e->EndMultiVolume;
  EOCPosition = e->EOCPosition;
  LeadingBytes = e->LeadingBytes;
  TotalEntries = e->TotalEntries;
  ThisDiskEntries = e->ThisDiskEntries;
  CentralDisk = e->CentralDisk;
  CentralSize = e->CentralSize;
  CentralOffset = e->CentralOffset;
  Z64VersionMadeBy = e->Z64VersionMadeBy;
  Z64VersionNeeded = e->Z64VersionNeeded;
  Zip64Present = e->Zip64Present;
  Z64Length = e->Z64Length;
  Z64Record = e->Z64Record;
  comment_ = e->comment_;
}

// Always false at this level, so a plain archive object never reports a name clash.
bool TZKEOC::HasLiveEntryNamed(const std::wstring&, const TZKZRec*) const { return false; }

// Resets every end-record field and FileKind before a read, so values from an earlier archive
// cannot survive a failed or partial read.
void TZKEOC::ClearEnd() {
  EndMultiVolume = false;
  EOCPosition = 0;
  LeadingBytes = 0;
  TotalEntries = 0;
  ThisDiskEntries = 0;
  CentralDisk = 0;
  CentralSize = 0;
  CentralOffset = 0;
  Z64VersionMadeBy = 0;
  Z64VersionNeeded = 0;
  Zip64Present = false;
  Z64Length = 0;
  Z64Record = TZip64End();
  comment_.clear();
  FileKind = 0;
}

// An EZipKeeper raised while reading becomes its negated error value, with the file closed; any
// other exception also closes the file and is then passed on.
int TZKEOC::ReadEnd(bool noZip64) {
  try {
    return ReadEndRecords(noZip64);
  } catch (const EZipKeeper& e) {
    Close();
    return -e.ErrorValue();
  } catch (...) {
    Close();
    throw;
  }
}

// Starts from 0 when FindEndRecord reports an exact fit and 1 otherwise, and adds 2 when the Zip64
// path finds leading bytes; 0x40 marks saturated fields during the read and is masked off at the
// end.
int TZKEOC::ReadEndRecords(bool noZip64) {
  ClearEnd();
  // An open file is rewound and reused. Otherwise the file is opened for reading, and a failed
  // open reports 164 when the file exists and 123 when it does not.
  if (IsOpen()) {
    CheckSeek(0, ZK_ERR(zuEOC, 161));
  } else if (!Open(zkmode::Read | zkmode::ShareDenyWrite)) {
    throw EZipKeeper(Exists(FileName()) ? ZK_ERR(zuEOC, 164) : ZK_ERR(zuEOC, 123), true);
  }
  std::uint8_t head[4];
  if (FileRead(head, 4) != 4) throw EZipKeeper(ZK_ERR(zuEOC, 127), true);
  // FileKind records what starts the file: 3 for an executable "MZ" header, 1 for a local header,
  // and 2 for a data-descriptor signature directly followed by a local header, which also sets
  // MultiVolume.
  if (head[0] == 'M' && head[1] == 'Z') {
    FileKind = 3;
  } else if (Get32(head) == kLocalSig) {
    FileKind = 1;
  } else if (Get32(head) == kDescriptorSig) {
    std::uint8_t next[4];
    if (FileRead(next, 4) == 4 && Get32(next) == kLocalSig) {
      FileKind = 2;
      MultiVolume = true;
    }
  }
  const std::int64_t size = FileSize();
  // A file shorter than the fixed end record cannot hold one, so it is reported as having no end
  // record (127).
  if (size < static_cast<std::int64_t>(TEndFixed::kSize)) throw EZipKeeper(ZK_ERR(zuEOC, 127), true);
  ReadFileSize = size;
  // Only the tail is searched. A 1000-byte file with a larger window is read whole from offset 0,
  // while a longer file is read from size minus kEndSearchWindow.
  const auto windowLen = static_cast<std::size_t>(std::min<std::int64_t>(size, kEndSearchWindow));
  const std::int64_t windowStart = size - static_cast<std::int64_t>(windowLen);
  TBytes window(windowLen, '\0');
  CheckSeek(windowStart, ZK_ERR(zuEOC, 161));
  if (FileRead(window.data(), static_cast<int>(windowLen)) != static_cast<int>(windowLen))
    throw EZipKeeper(ZK_ERR(zuEOC, 158), true);
  // found.Pos is relative to the window. The comment follows the fixed record, and its length
  // comes from the search result rather than from the record's own field.
  const TEndSearch found = FindEndRecord(Bytes(window), windowLen, windowStart);
  if (found.Pos < 0) throw EZipKeeper(ZK_ERR(zuEOC, 127), true);
  int result = found.Exact ? 0 : 1;
  EOCPosition = windowStart + found.Pos;
  comment_ = window.substr(static_cast<std::size_t>(found.Pos) + TEndFixed::kSize, found.CommentLen);

  TEndFixed r;
  r.Unpack(Bytes(window) + found.Pos);
  // The end record gives the first value for the volume, e.g. ThisDisk 2 means the third volume of
  // three; a Zip64 locator may replace both numbers.
  Volume = r.ThisDisk;
  TotalVolumes = r.ThisDisk + 1;
  EndMultiVolume = r.ThisDisk != 0;
  CentralDisk = r.CentralDisk;
  ThisDiskEntries = r.ThisDiskEntries;
  TotalEntries = r.TotalEntries;
  CentralOffset = r.CentralOffset;
  CentralSize = r.CentralSize;
  // A field at its all-ones maximum means its real value is held in the Zip64 end record.
  const bool wantsZip64 = r.TotalEntries == kMax16 || r.CentralOffset == kMax32 || r.ThisDiskEntries == kMax16 ||
                          r.CentralSize == kMax32 || r.ThisDisk == kMax16 || r.CentralDisk == kMax16;
  if (wantsZip64) result |= 0x40;
  std::int64_t directoryEnd = EOCPosition;  // where the directory must have ended

  if (wantsZip64 && !noZip64) {
    // When there is no room before the end record for a locator, the 16- and 32-bit values are
    // kept as read.
    if (EOCPosition < static_cast<std::int64_t>(TZip64Locator::kSize)) return result;
    const std::int64_t locPos = EOCPosition - static_cast<std::int64_t>(TZip64Locator::kSize);
    std::uint8_t raw[TZip64End::kSize];
    CheckSeek(locPos, ZK_ERR(zuEOC, 161));
    if (FileRead(raw, TZip64Locator::kSize) != static_cast<int>(TZip64Locator::kSize))
      throw EZipKeeper(ZK_ERR(zuEOC, 158), true);
    TZip64Locator loc;
    loc.Unpack(raw);
    // The locator is accepted only with its signature, and only when the end record gives a real
    // disk number or the locator itself counts at least kMax16 disks.
    if (loc.Sig == kZip64LocatorSig && (r.ThisDisk != kMax16 || loc.TotalDisks >= kMax16)) {
      Zip64Present = true;
      // A volume count the component could never have asked for is damage, not a set.
      if (loc.TotalDisks == 0 || loc.TotalDisks > kSpanMaxParts + 1 || loc.TotalDisks != loc.EndDisk + 1)
        throw EZipKeeper(ZK_ERR(zuEOC, 158), true);
      TotalVolumes = static_cast<int>(loc.TotalDisks);
      Volume = TotalVolumes - 1;
      // The Zip64 end record must lie wholly before the locator: EndOffset plus TZip64End::kSize
      // may not pass locPos.
      if (locPos < static_cast<std::int64_t>(TZip64End::kSize) ||
          loc.EndOffset > static_cast<std::uint64_t>(locPos) - TZip64End::kSize)
        throw EZipKeeper(ZK_ERR(zuEOC, 158), true);
      const auto z64Pos = static_cast<std::int64_t>(loc.EndOffset);
      CheckSeek(z64Pos, ZK_ERR(zuEOC, 161));
      if (FileRead(raw, TZip64End::kSize) != static_cast<int>(TZip64End::kSize))
        throw EZipKeeper(ZK_ERR(zuEOC, 158), true);
      TZip64End z;
      z.Unpack(raw);
      if (z.Sig == kZip64EndSig) {
        // A version needed above 45 in the low byte, or a record size too small for the fixed
        // fields, is rejected with 128 rather than 158.
        if ((z.VersionNeeded & 0xFF) > 45 || z.RecordSize < 44) throw EZipKeeper(ZK_ERR(zuEOC, 128), true);
        Z64Record = z;
        Z64VersionMadeBy = z.VersionMadeBy;
        Z64VersionNeeded = z.VersionNeeded;
        // RecordSize excludes the 4-byte signature and the 8-byte size field itself, so the whole
        // record is 12 bytes longer.
        Z64Length = static_cast<std::int64_t>(z.RecordSize) + 12;
        // Values that do not fit a signed 64-bit count are damage.
        if (z.TotalEntries > INT64_MAX || z.ThisDiskEntries > INT64_MAX || z.CentralSize > INT64_MAX ||
            z.CentralOffset > INT64_MAX)
          throw EZipKeeper(ZK_ERR(zuEOC, 158), true);
        // Only the saturated fields are taken from the Zip64 record; a field that fitted keeps the
        // end record's value.
        if (r.CentralDisk == kMax16) CentralDisk = z.CentralDisk;
        if (r.TotalEntries == kMax16) TotalEntries = static_cast<std::int64_t>(z.TotalEntries);
        if (r.ThisDiskEntries == kMax16) ThisDiskEntries = static_cast<std::int64_t>(z.ThisDiskEntries);
        if (r.CentralSize == kMax32) CentralSize = static_cast<std::int64_t>(z.CentralSize);
        if (r.CentralOffset == kMax32) CentralOffset = static_cast<std::int64_t>(z.CentralOffset);
        // From here on, the directory must end where the Zip64 record starts rather than at the
        // end record.
        directoryEnd = z64Pos;
      }
    }
    // Bytes that lie before the archive. E.g. a directory that must end at 5000, with size 1000
    // and recorded offset 3000, gives 1000 leading bytes.
    LeadingBytes = directoryEnd - CentralSize - CentralOffset;
    if (LeadingBytes != 0) result |= 2;
  }
  // Counts and places the archive states must agree before anything trusts them.
  const bool directoryHere = static_cast<int>(CentralDisk) == Volume;
  // Any of these is treated as damage: a directory on a later volume than this one, more entries
  // on this disk than in all, a single volume whose two counts differ, a directory on this volume
  // that would run past where it must end, or more entries than the directory size can hold at one
  // fixed header each.
  if (static_cast<std::int64_t>(CentralDisk) > Volume || ThisDiskEntries > TotalEntries ||
      (Volume == 0 && ThisDiskEntries != TotalEntries) ||
      (directoryHere && (CentralSize > directoryEnd || CentralOffset > directoryEnd - CentralSize)) ||
      TotalEntries > CentralSize / static_cast<std::int64_t>(TCentralFixed::kSize))
    throw EZipKeeper(ZK_ERR(zuEOC, 158), true);
  return result & ~0x40;
}

// Returns only the length of the end record and comment, even when Zip64 records are written
// before them; returns a negative value on failure.
int TZKEOC::WriteEnd() {
  TotalVolumes = Volume + 1;
  TEndFixed r;
  bool zip64 = false;
  // cap16 and cap32 store the all-ones marker for a value that does not fit and switch on Zip64.
  // E.g. 70000 entries become 0xFFFF in the end record.
  auto cap16 = [&](std::int64_t v) -> std::uint16_t {
    if (v >= kMax16) {
      zip64 = true;
      return kMax16;
    }
    return static_cast<std::uint16_t>(v);
  };
  auto cap32 = [&](std::int64_t v) -> std::uint32_t {
    if (v >= static_cast<std::int64_t>(kMax32)) {
      zip64 = true;
      return kMax32;
    }
    return static_cast<std::uint32_t>(v);
  };
  // ThisDisk saturates only when the volume count needs more than 16 bits.
  r.ThisDisk = TotalVolumes >= 0x10000 ? kMax16 : static_cast<std::uint16_t>(Volume);
  if (r.ThisDisk == kMax16) zip64 = true;
  r.CentralDisk = cap16(CentralDisk);
  r.ThisDiskEntries = cap16(ThisDiskEntries);
  r.TotalEntries = cap16(TotalEntries);
  r.CentralSize = cap32(CentralSize);
  r.CentralOffset = cap32(CentralOffset);
  // The comment length is a 16-bit field, so a longer comment cannot be written (159).
  if (comment_.size() > kMax16) throw EZipKeeper(ZK_ERR(zuEOC, 159), true);
  r.CommentLen = static_cast<std::uint16_t>(comment_.size());
  const int written = static_cast<int>(comment_.size() + TEndFixed::kSize);
  auto endBlock = [&]() {
    TBytes b(TEndFixed::kSize, '\0');
    r.Pack(reinterpret_cast<std::uint8_t*>(b.data()));
    return b + comment_;
  };
  // Bit 17 of a negated length: report a move to a new volume instead of making it.
  auto mustFit = [](const TBytes& b) { return -static_cast<int>(b.size() | 0x20000); };

  // Without Zip64 only the end record is written, and it must not be split across volumes.
  if (!zip64) {
    TBytes block = endBlock();
    int n = Write(block.data(), mustFit(block));
    // A move to a new volume changes Volume, so the record is rebuilt with the new number and
    // written again. If that number no longer fits in 16 bits, the Zip64 records are written
    // instead.
    if (n == kMovedToNewVolume) {
      if (Volume < kMax16) {
        r.ThisDisk = static_cast<std::uint16_t>(Volume);
        TotalVolumes = Volume + 1;
        block = endBlock();
        n = Write(block.data(), mustFit(block));
        if (n != written) return -ZK_ERR(zuEOC, 159);
        return written;
      }
      zip64 = true;
    } else if (n != written) {
      return n < 0 ? n : -ZK_ERR(zuEOC, 159);
    }
    if (!zip64) return written;
  }

  // On the Zip64 path the Zip64 end record goes first, followed by the locator and the end record
  // as one block.
  Zip64Present = true;
  TZip64End z;
  z.ThisDisk = static_cast<std::uint32_t>(Volume);
  z.CentralDisk = CentralDisk;
  z.ThisDiskEntries = static_cast<std::uint64_t>(ThisDiskEntries);
  z.TotalEntries = static_cast<std::uint64_t>(TotalEntries);
  z.CentralSize = static_cast<std::uint64_t>(CentralSize);
  z.CentralOffset = static_cast<std::uint64_t>(CentralOffset);
  TBytes zb(TZip64End::kSize, '\0');
  z.Pack(reinterpret_cast<std::uint8_t*>(zb.data()));
  // The record lands on one volume; where it starts goes into the locator.
  std::int64_t z64Pos = IsOpen() ? Position() : 0;
  if (Write(zb.data(), -static_cast<int>(zb.size())) != static_cast<int>(zb.size())) return -ZK_ERR(zuEOC, 159);
  // The start is taken after the write, so it holds even if the write moved on: the current
  // position minus the record size.
  z64Pos = Position() - static_cast<std::int64_t>(TZip64End::kSize);
  TZip64Locator loc;
  loc.EndDisk = static_cast<std::uint32_t>(Volume);
  loc.EndOffset = static_cast<std::uint64_t>(z64Pos);
  // Rebuilds the locator and end record from the current Volume, so the block can be built again
  // after a move; the locator's EndDisk stays the volume the Zip64 record went to.
  auto tailBlock = [&]() {
    loc.TotalDisks = static_cast<std::uint32_t>(Volume + 1);
    r.ThisDisk = Volume >= kMax16 ? kMax16 : static_cast<std::uint16_t>(Volume);
    TBytes b(TZip64Locator::kSize, '\0');
    loc.Pack(reinterpret_cast<std::uint8_t*>(b.data()));
    return b + endBlock();
  };
  TBytes tail = tailBlock();
  int n = Write(tail.data(), mustFit(tail));
  // After a move the block is rebuilt for the new volume and written once more, this time without
  // the must-fit bit.
  if (n == kMovedToNewVolume) {
    tail = tailBlock();
    n = Write(tail.data(), -static_cast<int>(tail.size()));
  }
  if (n != static_cast<int>(tail.size())) return -ZK_ERR(zuEOC, 159);
  TotalVolumes = Volume + 1;
  return written;
}

// Points the work file at name and reads its end records; each candidate part goes through here.
int TZKEOC::OpenPartNamed(const std::wstring& name, bool noZip64) {
  TZKWorkFile::SetFileName(name);
  return ReadEnd(noZip64);
}

// Error ids are compared without their sign, since previousError may arrive either way.
int TZKEOC::OpenMultiPart(bool noZip64, int previousError) {
  const int result = OpenSetPart(noZip64, previousError);
  // A named file without end records and no set beside it is damaged (cut short, say), not missing.
  if (result < 0 && ZKErrId(-result) == 123 && ZKErrId(previousError < 0 ? -previousError : previousError) == 127)
    return previousError < 0 ? previousError : -previousError;
  return result;
}

// Only a not-found (123) or no-end-record (127) failure is retried; any other previous error is
// returned unchanged.
int TZKEOC::OpenSetPart(bool noZip64, int previousError) {
  const int previousId = ZKErrId(previousError < 0 ? -previousError : previousError);
  if (previousId != 123 && previousId != 127) return previousError;
  // The archive name is preferred over the file name, which may already point at a part.
  const std::wstring named = ArchiveName().empty() ? FileName() : ArchiveName();
  std::wstring base;
  const std::wstring ext = UpperExt(named, base);
  // Reading the volume decides between fixed and removable handling. A letter that is no drive
  // ends the call here with its error.
  Drive().SetDrive(named);
  try {
    Drive().ReadVolume(false);
  } catch (const EZipKeeper& e) {
    return -e.ErrorValue();
  }
  SpanKind = kSpanUnknown;
  int result = -ZK_ERR(zuEOC, 123);
  if (Drive().IsFixed()) {
    // A part of a set with numbered extensions, or its ".zip" part named by a detached stub
    // beside a ".z01": the end records are in the ".zip" part.
    const bool numberedExt = ext.size() == 4 && ext[1] == L'Z' && AllDigits(ext.substr(2));
    // numberedExt matches ".Z" followed by two digits after upper-casing, e.g. "set.z05" or
    // "SET.Z99", but not ".z1" or ".z100".
    if (numberedExt || (ext == L".ZIP" && Exists(named) && Exists(base + L".z01"))) {
      const std::wstring last = base + L".zip";
      // The ".zip" part holds the end records, so a set without it cannot be opened.
      if (!Exists(last)) return -ZK_ERR(zuEOC, 123);
      result = OpenPartNamed(last, noZip64);
      if (result >= 0) {
        SpanKind = kSpanNumberedExt;
        SetArchiveName(last);
      }
    } else if (ext != L".ZIP") {
      return -ZK_ERR(zuEOC, 123);
    } else {
      // A part named by number ("name002.zip") stands for the set "name.zip".
      std::wstring setBase = base;
      // After a 127, a named part such as "set003.zip" is cut back to "set", and the search then
      // tries "set001.zip", "set002.zip" and so on.
      if (previousId == 127 && base.size() > 3 && AllDigits(base.substr(base.size() - 3)))
        setBase = base.substr(0, base.size() - 3);
      std::uint32_t firstDate = 0;
      // Parts are opened in order until one holds end records. Every part up to that one must
      // exist and share the first part's nonzero DOS date; a missing part or a differing date ends
      // the search.
      for (int n = 1; n <= kSpanMaxParts; ++n) {
        // A cancel request between parts stops the search with error 2.
        if (CancelState() != 0) return -ZK_ERR(zuEOC, 2);
        wchar_t num[8];
        swprintf(num, 8, L"%03d", n);
        const std::wstring part = setBase + num + L".zip";
        if (!Exists(part)) return -ZK_ERR(zuEOC, 123);
        const std::uint32_t date = FileDOSDate(part);
        if (n == 1) firstDate = date;
        if (date == 0 || date != firstDate) return -ZK_ERR(zuEOC, 123);
        result = OpenPartNamed(part, noZip64);
        if (result >= 0) {
          // The end records must sit on the last part: part 3 has to report three volumes,
          // otherwise the set is inconsistent (164).
          if (TotalVolumes != n) {
            Close();
            return -ZK_ERR(zuEOC, 164);
          }
          SpanKind = kSpanNumbered;
          SetArchiveName(setBase + L".zip");
          break;
        }
      }
    }
    // Any failure leaves the file closed and without a name; every error except 164 is reported as
    // no end record (127).
    if (result < 0) {
      Close();
      TZKWorkFile::SetFileName(L"");
      return ZKErrId(-result) == 164 ? result : -ZK_ERR(zuEOC, 127);
    }
    MultiVolume = true;
    return result;
  }
  // A removable disk: the part in the drive may be any of the set; ask for the last one.
  for (;;) {
    // On a removable disk the named file is reopened after each disk change until its end records
    // read. Only an exception from RequestDisk ends the loop without them.
    result = OpenPartNamed(named, noZip64);
    if (result >= 0) break;
    NewVolume = true;
    Volume = -1;
    try {
      RequestDisk(false, false);
    } catch (const EZipKeeper& e) {
      Close();
      TZKWorkFile::SetFileName(L"");
      return -e.ErrorValue();
    }
  }
  MultiVolume = true;
  return result;
}
