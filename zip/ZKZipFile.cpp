/*
 * Builds and writes whole archives on one or many volumes. Opening reads the end records and then
 * the directory. It records the file's last-write time so a later Reopen or CheckUnchanged can
 * tell whether the file changed. A name index is built only when first needed and is kept in step
 * as entries are added, truncated or re-encoded. Commit writes the stub or span marker, then each
 * live entry through CommitEntry, then the directory through CommitEnd. TZKZipCopy fills a new
 * archive with TZKCopyRec entries whose ProcessLocal copies each source entry's local header and
 * data.
 */
#include "zip/ZKZipFile.h"

#include <algorithm>

#include "rtl/Streams.h"
#include "zip/ZKMsgStr.h"
#include "zip/ZKUTF8.h"
#include "zip/ZipKeeper.h"
#include "zipengine/shared/ZKEngineAbi.h"

using namespace zk;

namespace {
constexpr std::uint32_t kExcluded = 0x8;
// Entries with any of these bits stay out of the index unless BuildIndex is asked for all entries
// (mask -1).
constexpr std::uint32_t kIndexSkip = 0x4 | kExcluded | zst::Reading;

// Upper-cases ASCII letters only and leaves every other character as it is, so "vol1.zip" becomes
// "VOL1.ZIP".
std::wstring Upper(std::wstring s) {
  for (auto& c : s)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
  return s;
}
}  // namespace

TZKZipFile::TZKZipFile(TCustomZipKeeper& zip) : TZKCentral(zip), index_(*this) {}

TZKZipFile::~TZKZipFile() = default;

void TZKZipFile::ClearEntries() {
  TZKCentral::ClearEntries();
  index_.Clear();
  SelectCount = -1;
}

void TZKZipFile::SetCapacity(int n) {
  TZKCentral::SetCapacity(n);
  // An index already made is made again in a table of the size for n.
  if (!index_.Empty() && index_.TableSize() != TZKDirHashList::TableSizeFor(n)) {
    index_.SizeFor(n);
    for (int i = 0; i < Count(); ++i) index_.Add(i, true);
  }
}

bool TZKZipFile::EnsureIndex() {
  // Made on the first search: a listing alone never needs it.
  if (useHash_ && index_.Empty() && Count() > 0) BuildIndex(static_cast<std::uint32_t>(-1), true);
  return !index_.Empty();
}

int TZKZipFile::AddEntry(TZKRecPtr entry) {
  const int index = TZKCentral::AddEntry(std::move(entry));
  // An index not yet made is left alone; EnsureIndex builds it over every entry at the next
  // search.
  if (!index_.Empty()) index_.Add(index, true);
  return index;
}

void TZKZipFile::ResetEncodings() {
  TZKCentral::ResetEncodings();
  // The next search builds a new index over the names as they are now decoded.
  index_.Clear();
}

TZKZRec* TZKZipFile::FindName(const std::wstring& name, int& index, bool noHash) {
  // The index is used only for a search from the start (index < 0) of a name IsPlainName accepts;
  // any other search goes through SearchName.
  if (!noHash && index < 0 && IsPlainName(name) && EnsureIndex()) {
    const int found = index_.Find(name, true);
    index = found < 0 ? kNotFound : found;
    return found < 0 ? nullptr : Entry(found);
  }
  return SearchName(name, index, noHash);
}

int TZKZipFile::FindDuplicate(TZKZRec* entry) {
  if (!EnsureIndex()) return TZKCentral::FindDuplicate(entry);
  const std::wstring name(entry->FileName());
  const int found = index_.Find(name, false, entry);
  if (found >= 0 && Verbose()) Trace(L"Duplicate FileName: " + name);
  return found;
}

int TZKZipFile::TruncateEntries(int n) {
  const int removed = TZKCentral::TruncateEntries(n);
  // Truncation leaves the remaining entries under their old positions, so the index is rebuilt
  // from the remaining entries only when one already existed.
  if (!index_.Empty()) BuildIndex(static_cast<std::uint32_t>(-1), true);
  return removed;
}

void TZKZipFile::UseHash(bool on) {
  useHash_ = on;
  if (on)
    BuildIndex(static_cast<std::uint32_t>(-1), true);
  else
    index_.Clear();
}

int TZKZipFile::BuildIndex(std::uint32_t statusMask, bool addEvenIfFound) {
  if (!useHash_) return 0;
  // Sized for the entries still to come as well (a copy sets its capacity first).
  index_.SizeFor(std::max(Count(), Capacity()));
  int duplicates = 0;
  for (int i = 0; i < Count(); ++i) {
    const std::uint32_t bits = Entry(i)->StatusBits();
    bool admit = true;
    // Mask -1 admits every entry, even those with skip bits. Mask 0 admits entries without skip
    // bits. Any other mask needs one of its bits and no skip bit, so Selected with bits 0x22 is
    // refused because Reading is set.
    if (statusMask == 0)
      admit = !(bits & kIndexSkip);
    else if (statusMask != static_cast<std::uint32_t>(-1))
      admit = (bits & statusMask) && !(bits & kIndexSkip);
    if (admit && index_.Add(i, addEvenIfFound)) ++duplicates;
  }
  return duplicates;
}

void TZKZipFile::AssignFrom(const TZKWorkFile& other) {
  TZKCentral::AssignFrom(other);
  const auto* z = dynamic_cast<const TZKZipFile*>(&other);
  // For self-assignment or a source of another type, only the TZKCentral part is copied.
  if (!z || z == this) return;
  identity_ = z->identity_;
  SelectCount = z->SelectCount;
  lastOpen_ = z->lastOpen_;
  useHash_ = z->useHash_;
  Stub.reset();
  if (z->Stub) {
    auto copy = std::make_unique<TMemoryStream>();
    const auto& bytes = z->Stub->Bytes();
    if (!bytes.empty()) copy->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    // A stub copied short is dropped, so Commit never writes a partial program.
    if (copy->Size() == z->Stub->Size()) Stub = std::move(copy);
  }
  // The index is cleared rather than copied; EnsureIndex rebuilds it at the next search.
  index_.Clear();
}

int TZKZipFile::OpenFile(bool noEnd) {
  PartShownName = FileName();
  sfxCode_ = 0;
  int result = ReadEnd(noEnd);
  // Error 164 on a fixed drive ends the open without trying the parts of a multi-part set.
  if (result < 0 && ZKErrId(-result) == 164 && Drive().IsFixed()) return result;
  if (result >= 0 && FileKind == 3) {
    std::wstring archive;
    sfxCode_ = IdentifySFX(FileName(), archive);
    if (sfxCode_ >= 2048 && !Zip().SpanOptions().Has(TZKSpanOptsEnum::spExactName)) {
      // A stub of a multi-part archive: the archive itself is the one it names.
      Close();
      SetFileName(archive);
      // Error 123 makes OpenMultiPart below try the archive the stub names.
      result = -ZK_ERR(zuZipFile, 123);
    }
  }
  if (result < 0 && !Zip().SpanOptions().Has(TZKSpanOptsEnum::spExactName)) result = OpenMultiPart(noEnd, result);
  return result;
}

void TZKZipFile::KeepStub() {
  Stub.reset();
  // Nothing is kept unless IdentifySFX gave more than 16, the first entry's offset is known and
  // the file can be read from its start.
  if (sfxCode_ <= 16 || FirstDataOffset == 0 || Seek(0) != 0) return;
  // The stub is everything before the first entry: the program and its header.
  auto stub = std::make_unique<TMemoryStream>();
  try {
    if (CopyTo(*stub, FirstDataOffset) == FirstDataOffset) Stub = std::move(stub);
  } catch (const EZipKeeper&) {
    // A stub that cannot be read whole is not kept.
  }
}

void TZKZipFile::WorkOutSpanKind() {
  // Only a set of two or more volumes whose kind is still unknown is worked out here.
  if (SpanKind != kSpanUnknown || TotalVolumes <= 1) return;
  if (Drive().RemovableFloppy() && Upper(Drive().VolumeLabel()) == VolumeLabelOf(Volume)) {
    SpanKind = kSpanLabelled;
    return;
  }
  SpanKind = kSpanNumberedExt;
  const std::wstring name = ArchiveName().empty() ? FileName() : ArchiveName();
  const std::size_t dot = name.find_last_of(L'.');
  const std::size_t sep = name.find_last_of(L"\\/:");
  // A dot before the last path separator belongs to a folder, so the base runs to the end: in
  // "C:\a.b\set003" the base is the whole name.
  const std::size_t baseEnd = dot == std::wstring::npos || (sep != std::wstring::npos && dot < sep) ? name.size() : dot;
  wchar_t number[8];
  // Volume 2 gives "003", so "set003.zip" leads to the probe of "set001.zip".
  swprintf(number, 8, L"%03d", Volume + 1);
  if (!Drive().IsFixed() || baseEnd < 3 || name.compare(baseEnd - 3, 3, number) != 0) return;
  // "name003.zip" as the last of a numbered set: its first part opens with the split marker.
  const std::wstring first = name.substr(0, baseEnd - 3) + L"001" + name.substr(baseEnd);
  TZKWorkFile probe(Zip());
  probe.SetFileName(first);
  std::uint8_t head[8];
  // The first part must start with the descriptor signature and then a local header signature, the
  // marker Commit writes at the start of a multi-volume set.
  if (probe.Open(zkmode::Read | zkmode::ShareDenyNone) && probe.FileSize() > 34 && probe.Read(head, 8) == 8 &&
      Get32(head) == kDescriptorSig && Get32(head + 4) == kLocalSig)
    SpanKind = kSpanNumbered;
}

int TZKZipFile::Open(bool noEnd, bool noLoad) {
  // Only the persistent state bits survive into a new open.
  ArchiveState &= zas::Persistent;
  int result = 0;
  if (!FileName().empty()) Drive().SetDrive(FileName());
  if (!Drive().IsFixed() && !Drive().ReadVolume(true)) {
    result = -ZK_ERR(zuZipFile, 123);
  } else {
    result = OpenFile(noEnd);
  }
  if (result >= 0) {
    TFileInfo info;
    // An unreadable file time is recorded as 0.
    identity_ = FileInformation(info) ? info.LastWriteTime : 0;
    WorkOutSpanKind();
    // Reads and local headers of a set run on through its volumes.
    if (TotalVolumes > 1) MultiVolume = true;
    // The directory is read only when neither noEnd nor noLoad is set. Bits 1 and 2 of a positive
    // result are reported as warnings first.
    if (!noEnd && !noLoad) {
      ArchiveState |= zas::EndRead;
      if (result & 1) ReportMessage(0, LoadText(151));
      if (result & 2) ReportMessage(0, LoadText(20));
      const int read = ReadCentral();
      if (read < 0) {
        result = read;
      } else {
        ArchiveState |= zas::Loaded | zas::InfoCaptured;
        CaptureFileInfo();
        if (FileKind == 3) KeepStub();
      }
    }
  }
  // Every result is kept, errors included, for LastOpenResult.
  lastOpen_ = result;
  if (Verbose()) Trace(L"Open = " + (result < 0 ? LoadText(-result) : std::to_wstring(result)));
  return result;
}

void TZKZipFile::SetMultiVolume(int kind) {
  const bool on = kind == 2 || (kind != 1 && Zip().WriteOptions().Has(TZKWriteOptsEnum::zwoDiskSpan));
  MultiVolume = on;
  if (on) {
    Volume = 0;
    // Writing then starts at the first volume with the file closed. Volume -1 for a single file is
    // set to 0 by Commit.
    Close();
  } else {
    Volume = -1;
  }
}

int TZKZipFile::Reopen(std::uint32_t mode) {
  const int result = TZKCentral::Reopen(mode);
  if (result < 0) return result;
  // Only a loaded directory is checked, since only it can be out of date with the file.
  if ((ArchiveState & zas::Loaded) && !FileUnchanged((mode & 3) != 0)) {
    Trace(L"File has changed! " + CreatedName);
    ArchiveState |= zas::Changed;
    return -ZK_ERR(zuZipFile, 196);
  }
  return 0;
}

int TZKZipFile::CheckUnchanged() {
  // A file not open is opened read-only to read its time.
  if (!IsOpen() && !TZKWorkZip::Open(zkmode::Read | zkmode::ShareDenyWrite)) return -ZK_ERR(zuZipFile, 164);
  TFileInfo info;
  if (!FileInformation(info)) return -ZK_ERR(zuZipFile, 164);
  if (info.LastWriteTime != identity_) return -ZK_ERR(zuZipFile, 162);
  return 0;
}

std::int64_t TZKZipFile::CommitEntry(TZKZRec& entry) {
  // A LocalSize of 0 or less writes nothing, and that value is returned as it is, so a negative
  // one stops Commit.
  return entry.LocalSize() > 0 ? entry.ProcessLocal() : entry.LocalSize();
}

std::int64_t TZKZipFile::Commit(bool setDate) {
  if (Verbose()) Trace(L"Commit file");
  const int before = BeforeCommit();
  if (before < 0) return before;
  int live = 0;
  std::int64_t total = 0;
  std::uint32_t latest = 0;
  // The first pass only counts and measures: live entries, their local sizes and the latest DOS
  // date-time for setDate.
  for (int i = 0; i < Count(); ++i) {
    TZKZRec& e = *Entry(i);
    if (Dropped(e)) continue;
    ++live;
    total += e.LocalSize();
    if (setDate && e.DateTime() > latest) latest = e.DateTime();
  }
  const std::int64_t entriesSize = total;
  if (Stub) total += Stub->Size();
  ProgReport(zkabi::actTotalCount, 44, live + 1, {});
  ProgReport(zkabi::actTotalSize, 0, total, {});
  if (Verbose()) {
    Trace(std::to_wstring(live) + L" to process " + std::to_wstring(live) + L" entries");
    Trace(L" size = " + std::to_wstring(total));
  }
  if (setDate && latest) FileDate = latest;
  std::int64_t result = 0;
  std::int64_t written = 0;
  // A multi-volume set starts with the 4-byte marker WorkOutSpanKind looks for, and a stub is
  // never written ahead of it.
  if (MultiVolume) {
    std::uint8_t marker[4];
    Put32(marker, kDescriptorSig);
    if (Write(marker, -4) != 4) result = -ZK_ERR(zuZipFile, 175);
    written = 4;
    FileKind = 2;
  } else if (Stub && Stub->Size() > 0) {
    ProgReport(zkabi::actNewItem, 35, Stub->Size(), {});
    Stub->SetPosition(0);
    written += CopyFromStream(*Stub, Stub->Size());
    FileKind = 3;
  } else {
    FileKind = 1;
  }
  // A single file is the only volume of its set.
  if (!MultiVolume && Volume < 0) Volume = 0;
  // Entries are written in directory order, and the first error stops the loop; when every local
  // size is 0 the directory and end records are still written.
  if (result == 0 && entriesSize > 0) {
    for (int i = 0; i < Count() && result == 0; ++i) {
      TZKZRec& e = *Entry(i);
      if (Dropped(e)) continue;
      const std::int64_t n = CommitEntry(e);
      if (n < 0) {
        result = n;
      } else {
        written += n;
      }
    }
  }
  if (result == 0) {
    const std::int64_t end = CommitEnd();
    if (end < 0) {
      result = end;
    } else {
      written += end;
      result = live;
      // Stub or marker, entries and end records: a 1000-byte stub, entries of 500 and 300 and 200
      // end bytes give 2000, and the result is the live count.
      ExpectedSize = written;
    }
  }
  ProgReport(zkabi::actEndItem, 7, 0, {});
  return result;
}

std::int64_t TZKZipFile::CommitEnd() {
  if (Verbose()) Trace(LoadText(3));
  const std::int64_t written = WriteCentral();
  if (written < 0) return written;
  if (MultiVolume) {
    // The last part gets its final name only after the directory is written.
    const int renamed = RenameLastPart();
    if (renamed < 0) return renamed;
  }
  if (Verbose()) Trace(L"  finished ok");
  return written;
}

// ---- Copying ----

std::int64_t TZKCopyRec::ProcessLocal() {
  TZKEOC* out = Owner();
  TZKZRec* source = Source();
  if (!out || !source || !source->Owner()) return -ZK_ERR(zuZipFile, 1);
  if (out->Tracing()) out->ReportMessage(0, ZKFormat(LoadText(5), {std::wstring(FileName())}));
  if (out->Verbose()) out->Trace(L"Copying local");
  // The source is verified before anything is written, so a bad source leaves no header in this
  // archive.
  const int verified = source->VerifyLocal();
  if (verified < 0) return verified;
  const int header = WriteAsLocal(DateTime(), CRC32());
  if (header < 0) return header;
  // The header went out as one block, so it lies wholly on the volume now open.
  SetLocation(static_cast<std::uint32_t>(out->Volume < 0 ? 0 : out->Volume), out->Position() - header);
  out->ProgReport(zkabi::actProgress, 38, header, {});
  out->ProgReport(zkabi::actNewItem, 38, CompressedSize(), {});
  const std::int64_t data = out->CopyFrom(*source->Owner(), CompressedSize());
  if (data != CompressedSize()) return -ZK_ERR(zuZipFile, 156);
  std::int64_t total = header + data;
  // Flag bit 3 means a data descriptor follows the data.
  if (Flag() & 8) {
    const int descriptor = WriteDataDescriptor();
    if (descriptor < 0) return descriptor;
    total += descriptor;
    out->ProgReport(zkabi::actProgress, 38, descriptor, {});
  }
  out->ProgReport(zkabi::actNewItem, 0, -1, std::wstring(FileName()));
  return total;
}

// Hashing starts off, so CopyEntries first sets the capacity and then builds the index once, in a
// table of the right size.
TZKZipCopy::TZKZipCopy(TCustomZipKeeper& zip) : TZKZipFile(zip) { UseHash(false); }

int TZKZipCopy::AddCopy(TZKZRec* source) {
  int index = -1;
  TZKZRec* present = FindName(std::wstring(source->FileName()), index, false);
  if (present) {
    // A second entry of a name already copied replaces the first only when OnCopyZippedOverwrite
    // says so; otherwise the copy fails rather than pick one of the two.
    TCustomZipKeeper& zip = Zip();
    bool overwrite = false;
    if (zip.OnCopyZippedOverwrite) zip.OnCopyZippedOverwrite(&zip, source, present, overwrite);
    if (!overwrite) return -ZK_ERR(zuZipFile, 104);
  }
  auto copy = std::make_unique<TZKCopyRec>(this, source);
  copy->AssignFrom(source);
  // A replacement keeps the position of the entry it replaces.
  if (!present) return AddEntry(std::move(copy));
  ReplaceEntry(index, std::move(copy));
  return index;
}

int TZKZipCopy::CopyEntries(TZKZipFile& source, bool all) {
  // Room for both sets, so BuildIndex sizes its table for every name still to come.
  SetCapacity(source.Count() + Count());
  // Each name is checked against those already taken: an index keeps that linear.
  if (!Hashing()) UseHash(true);
  int added = 0;
  for (int i = 0; i < source.Count(); ++i) {
    TZKZRec* e = source.Entry(i);
    const bool take = all || (e->StatusBits() & zst::Selected);
    if (Verbose()) Trace(std::wstring(take ? L"including: " : L"ignoring: ").append(e->FileName()));
    if (!take) continue;
    const int r = AddCopy(e);
    // Entries added before an error stay in this archive.
    if (r < 0) return r;
    ++added;
  }
  return added;
}

std::int64_t TZKZipCopy::WriteCopy(TZKZipFile& source, bool all) {
  if (Verbose()) Trace(L"Write file");
  // The source's file must still be the one whose directory was loaded, or its offsets would no
  // longer hold.
  const int unchanged = source.CheckUnchanged();
  if (unchanged < 0) return unchanged;
  SetZipComment(source.ZipComment());
  const int copied = CopyEntries(source, all);
  if (copied < 0) return copied;
  // With zwoZipTime the archive takes the latest date-time of its entries.
  return Commit(Zip().WriteOptions().Has(TZKWriteOptsEnum::zwoZipTime));
}
