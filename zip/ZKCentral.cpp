/*
 * Loads, searches and writes an archive's central directory. ReadCentral reads the records through
 * a window buffer, places them in arena_, takes a fresh stamp and reports each stage through
 * Notify. AddEntry, ReplaceEntry and TruncateEntries keep selCount_ equal to the number of entries
 * with the Selected bit. Name searches filter plain names by hash before matching, and
 * WriteCentral writes every record not dropped, then the end records.
 */
#include "zip/ZKCentral.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdint>

#include "zip/ZKMatch.h"
#include "zip/ZKMsgStr.h"
#include "zip/ZKUTF8.h"
#include "zip/ZipKeeper.h"
#include "zipengine/shared/ZKEngineAbi.h"

using namespace zk;

namespace {
// A record carrying this bit is passed over by SearchName; FindDuplicate sets it on the record it
// looks for.
constexpr std::uint32_t kExcluded = 0x8;
constexpr std::uint32_t kDropped = 0x40 | zst::Discarded;
// Progress and cancel checks every so many records: one per record would cost more than the
// reading itself on a large directory.
constexpr int kReportStep = 512;

// One counter for all directories in the process, so no two loads get the same stamp until it
// wraps.
std::atomic<std::uint32_t> gStamp{0};

bool HasWildcard(const std::wstring& name) { return !IsPlainName(name); }
// Info-ZIP's forced Zip64 (zip -fz) writes 0xFFFFFFFF and the Zip64 block also into records whose
// version needed is below 45 (folders, stored entries); every reader takes the block's values.
void TakeZip64Values(TZKZRec& rec) {
  // Each flag marks a field stored at its 32- or 16-bit maximum; only those fields are taken from
  // the Zip64 block, and ReadZip64Block is told which so it can find the values present.
  const bool unc = rec.UncompressedSize() == kMax32, comp = rec.CompressedSize() == kMax32,
             off = rec.RelOffLocalHdr() == kMax32, disk = rec.StartOnDisk() == kMax16;
  if (!unc && !comp && !off && !disk) return;
  const TBytes block = rec.ExtraData(kTagZip64);
  TZip64Values v;
  if (block.empty() || !ReadZip64Block(block, v, unc, comp, off, disk)) return;
  if (v.Uncompressed > INT64_MAX || v.Compressed > INT64_MAX || v.Offset > INT64_MAX) return;
  rec.SetSizes(comp ? static_cast<std::int64_t>(v.Compressed) : rec.CompressedSize(),
               unc ? static_cast<std::int64_t>(v.Uncompressed) : rec.UncompressedSize());
  rec.SetLocation(disk ? v.StartDisk : rec.StartVolume(), off ? static_cast<std::int64_t>(v.Offset) : rec.RelOffLocalHdr());
}
}  // namespace

TZKCentral::TZKCentral(TCustomZipKeeper& zip) : TZKEOC(zip) {}

TZKCentral::~TZKCentral() = default;

void TZKCentral::NewStamp() {
  std::uint32_t s = ++gStamp;
  // Zero is skipped when the counter wraps, so a stamp is never 0.
  if (s == 0) s = ++gStamp;
  infoStamp_ = s;
}

void TZKCentral::ClearEntries() {
  // The records go before the arena they may live in, since the arena frees its blocks without
  // destroying anything.
  entries_.clear();
  arena_.Clear();
  selCount_ = 0;
}

TZKZRec* TZKCentral::NewEntryFrom(const TZKZRec* entry) {
  auto rec = std::make_unique<TZKZRec>(this);
  rec->AssignFrom(entry);
  TZKZRec* raw = rec.get();
  AddEntry(std::move(rec));
  return raw;
}

void TZKCentral::SetCapacity(int n) {
  // Rounds up to the next multiple of 16 above n: 100 gives 112, 16 gives 32 and 0 gives 16.
  const int want = (n | 15) + 1;
  if (want > Capacity()) entries_.reserve(static_cast<std::size_t>(want));
}

int TZKCentral::AddEntry(TZKRecPtr entry) {
  if (Count() == Capacity()) SetCapacity(Count() + 64);
  if (entry->StatusBits() & zst::Selected) ++selCount_;
  entries_.push_back(std::move(entry));
  return Count() - 1;
}

void TZKCentral::ResetEncodings() {
  for (auto& e : entries_) e->SetStatusBit(zst::HashValid | zst::EncodingMask, false);
}

TZKZRec* TZKCentral::Entry(int index) const {
  CheckIndex(index, Count());
  return entries_[static_cast<std::size_t>(index)].get();
}

void TZKCentral::ReplaceEntry(int index, TZKRecPtr entry) {
  if (index < 0 || index >= Count()) throw EZipKeeper(ZK_ERR(zuCentral, 199), index, Count());
  auto& slot = entries_[static_cast<std::size_t>(index)];
  // The slot already owns this record, so releasing the second pointer keeps it from being freed
  // twice.
  if (slot.get() == entry.get()) {
    entry.release();
    return;
  }
  if (slot->StatusBits() & zst::Selected) --selCount_;
  if (entry->StatusBits() & zst::Selected) ++selCount_;
  slot = std::move(entry);
}

int TZKCentral::TruncateEntries(int n) {
  if (n < 0) n = 0;
  int removed = 0;
  while (Count() > n) {
    if (entries_.back()->StatusBits() & zst::Selected) --selCount_;
    entries_.pop_back();
    ++removed;
  }
  return removed;
}

TZKZRec* TZKCentral::SearchName(const std::wstring& name, int& index, bool noHash) {
  // Only a plain name can be filtered by hash; a name with wildcards must be matched against every
  // record.
  const bool useHash = !noHash && !HasWildcard(name);
  const std::uint32_t hash = useHash ? HashFunc(SetSlashW(name, false)) : 0;
  // The search starts after index, or at 0 when it is negative, so calling again with the returned
  // index finds the next match: a hit at 3 makes the next call begin at 4.
  for (int i = index < 0 ? 0 : index + 1; i < Count(); ++i) {
    TZKZRec* e = entries_[static_cast<std::size_t>(i)].get();
    if (e->StatusBits() & kExcluded) continue;
    if (useHash && e->NameHash() != hash) continue;
    if (FileNameMatch(name, e->FileName())) {
      index = i;
      return e;
    }
  }
  index = kNotFound;
  return nullptr;
}

TZKZRec* TZKCentral::FindName(const std::wstring& name, int& index, bool noHash) {
  return SearchName(name, index, noHash);
}

int TZKCentral::FindDuplicate(TZKZRec* entry) {
  const std::uint32_t saved = entry->StatusBits();
  // The record is excluded from its own search while it runs, and its earlier exclusion is
  // restored after.
  entry->SetStatusBit(kExcluded, true);
  const std::wstring name(entry->FileName());
  int index = -1;
  TZKZRec* hit = nullptr;
  // Without wildcards the name search is an exact (case-blind) one.
  do {
    // Hits on discarded records are skipped by searching on from them.
    hit = FindName(name, index, HasWildcard(name));
  } while (hit && (hit->StatusBits() & zst::Discarded));
  entry->SetStatusBit(kExcluded, (saved & kExcluded) != 0);
  if (!hit) return -1;
  if (Verbose()) Trace(L"Duplicate FileName: " + name);
  return index;
}

bool TZKCentral::HasLiveEntryNamed(const std::wstring& name, const TZKZRec* except) const {
  for (const auto& e : entries_)
    if (e.get() != except && !(e->StatusBits() & zst::Discarded) && FileNameComp(e->FileName(), name) == 0)
      return true;
  return false;
}

void TZKCentral::AssignFrom(const TZKWorkFile& other) {
  TZKEOC::AssignFrom(other);
  const auto* c = dynamic_cast<const TZKCentral*>(&other);
  if (!c || c == this) return;
  OnDirChange = c->OnDirChange;
  FirstDataOffset = c->FirstDataOffset;
  CentralPosition = c->CentralPosition;
  ClearEntries();
  SetCapacity(c->Count());
  // Dropped records are left out, and the copies are heap records rather than arena ones; the new
  // stamp marks the list as a new load.
  for (const auto& e : c->entries_)
    if (!Dropped(*e)) NewEntryFrom(e.get());
  NewStamp();
}

void TZKCentral::BufferDirectory() {
  dirBuffer_.clear();
  dirPos_ = 0;
  // With multiple volumes or no known directory size the window stays off and reads go straight to
  // the file.
  dirLeft_ = MultiVolume || CentralSize <= 0 ? 0 : CentralSize;
  windowed_ = dirLeft_ > 0;
}

bool TZKCentral::FillWindow() {
  // A piece at a time: the same few pages serve the whole directory, where reading it whole
  // touched as many fresh pages as it has bytes.
  constexpr std::int64_t kPiece = 256 << 10;
  if (dirLeft_ <= 0) return false;
  // Bytes already handed out are dropped and the unread tail moves to the front before the next
  // piece is appended.
  dirBuffer_.erase(0, dirPos_);
  dirPos_ = 0;
  const std::size_t kept = dirBuffer_.size();
  const auto piece = static_cast<std::size_t>(std::min(kPiece, dirLeft_));
  dirBuffer_.resize(kept + piece);
  const int got = TZKEOC::Read(dirBuffer_.data() + kept, static_cast<int>(piece));
  // A short read leaves what arrived; the records then read on from the file where it stopped.
  const std::size_t arrived = got > 0 ? static_cast<std::size_t>(got) : 0;
  dirBuffer_.resize(kept + arrived);
  // Any short read ends the windowing: dirLeft_ drops to 0, so once the buffer is empty later
  // reads go to the file.
  dirLeft_ = arrived == piece ? dirLeft_ - static_cast<std::int64_t>(piece) : 0;
  return arrived > 0;
}

int TZKCentral::Read(void* buffer, int length) {
  if (!windowed_) return TZKEOC::Read(buffer, length);
  const std::size_t want = static_cast<std::size_t>(length < 0 ? -length : length);
  std::size_t n = 0;
  while (n < want && (dirPos_ < dirBuffer_.size() || FillWindow())) {
    const std::size_t part = std::min(want - n, dirBuffer_.size() - dirPos_);
    std::memcpy(static_cast<char*>(buffer) + n, dirBuffer_.data() + dirPos_, part);
    dirPos_ += part;
    n += part;
  }
  if (n == want) return static_cast<int>(n);
  // Whatever the window could not supply comes straight from the file; an error there is returned
  // in place of the bytes already copied.
  const int more = TZKEOC::Read(static_cast<char*>(buffer) + n, static_cast<int>(want - n));
  return more < 0 ? more : static_cast<int>(n) + more;
}

int TZKCentral::ReadFields(void* buffer, const int* sizes, int highIndex) {
  if (!windowed_) return TZKEOC::ReadFields(buffer, sizes, highIndex);
  int total = 0;
  // In the window all fields come as one block of their summed size.
  for (int i = 0; i <= highIndex; ++i) total += sizes[i];
  return Read(buffer, total);
}

int TZKCentral::ReadCentral() {
  if (!IsOpen()) return -164;
  // The end records must have been read first, since they give the directory's place, size and
  // count.
  if (!(ArchiveState & zas::EndRead)) return -ZK_ERR(zuCentral, 1);
  ClearEntries();
  NewStamp();
  Notify(infoStamp_, zdcCleared);
  int result = 0;
  try {
    ReadRecords();
    ArchiveState |= zas::Loaded;
  } catch (const EZipKeeper& e) {
    result = -e.ErrorValue();
  }
  dirBuffer_.clear();
  dirBuffer_.shrink_to_fit();
  windowed_ = false;
  dirLeft_ = 0;
  if (result < 0) {
    ClearEntries();
    SetFileName(L"");
    FirstDataOffset = 0;
    Close();
  }
  // Listeners always hear of the end, with a count of 0 after a failure.
  Notify(Count(), zdcComplete);
  return result;
}

std::int64_t TZKCentral::ReadRecords() {
  std::int64_t worked = CentralOffset;
  if (static_cast<int>(CentralDisk) != Volume) {
    SelectVolumeForReading(static_cast<int>(CentralDisk));
    ReadFileSize = FileSize();
  } else {
    // Where the directory must lie, given where the end records were found: a stub joined in
    // front of an archive moves everything without changing the stored offsets.
    worked = (Zip64Present ? CentralOffset + LeadingBytes : EOCPosition) - (Zip64Present ? 0 : CentralSize);
  }
  // Example: a 1,000-byte stub before an archive whose directory is stored at 5,000 and is 300
  // bytes long puts the end record at 6,300, so worked is 6,000. A value that does not fit 32 bits
  // gives 0.
  FirstDataOffset = worked >= 0 && worked <= 0xFFFFFFFF ? static_cast<std::uint32_t>(worked) : 0;
  // A file that holds only the fixed end record has no data before its directory.
  if (ReadFileSize == static_cast<std::int64_t>(TEndFixed::kSize)) FirstDataOffset = 0;
  std::int64_t pos = worked;
  // A central signature at the stored offset means no stub moved the directory, and the stored
  // offset wins.
  if (worked != CentralOffset) {
    ReportMessage(0, LoadText(20));
    CheckSeek(CentralOffset, ZK_ERR(zuCentral, 204));
    std::uint8_t sig[4];
    CheckRead(sig, 4, ZK_ERR(zuCentral, 152));
    if (Get32(sig) == kCentralSig) pos = CentralOffset;
  }
  CheckSeek(pos, ZK_ERR(zuCentral, 204));
  BufferDirectory();
  const auto total = static_cast<int>(TotalEntries);
  ProgReport(zkabi::actNewItem, 41, total, {});
  SetCapacity(total);
  Notify(total, zdcGrowing);
  // A stub joined in front of the archive moves every local header as far as the directory.
  const std::int64_t shift = static_cast<int>(CentralDisk) == Volume ? pos - CentralOffset : 0;
  std::int64_t lowest = -1;
  // A count saturated at 65,535 without Zip64 records only says "that many or more": the
  // directory's size decides how many records there are.
  const bool saturated = TotalEntries == kMax16 && !Zip64Present;
  std::int64_t consumed = 0;
  int i = 0;
  for (; saturated ? consumed < CentralSize : i < total; ++i) {
    TZKRecPtr rec = TZKZRec::PlaceIn(arena_, this);
    const int r = rec->Read();
    if (r < 0) throw EZipKeeper(-r, true);
    // This is the record's size on disk: the fixed part plus name, extra field and comment.
    consumed += static_cast<std::int64_t>(TCentralFixed::kSize) + rec->FileNameLength() + rec->ExtraFieldLength() +
                rec->FileCommentLen();
    if (r == 0) TakeZip64Values(*rec);
    // In the example above shift is 1,000, so each local header offset is raised by 1,000.
    if (shift != 0) rec->SetLocation(rec->StartVolume(), rec->RelOffLocalHdr() + shift);
    // The lowest local header offset on volume 0 becomes FirstDataOffset at the end.
    if (rec->StartVolume() == 0 && (lowest < 0 || rec->RelOffLocalHdr() < lowest)) lowest = rec->RelOffLocalHdr();
    const int index = AddEntry(std::move(rec));
    Notify(index, zdcAdded);
    if ((i + 1) % kReportStep == 0 || i + 1 == total || (saturated && consumed >= CentralSize)) {
      // The count is the records since the last report: with 1,000 records the reports carry 512
      // and then 488.
      ProgReport(zkabi::actProgress, 0, (i % kReportStep) + 1, {});
      CheckCancel();
    }
  }
  // Fewer records than a saturated count, or a record beyond the count: the two disagree, and a
  // listing of only some entries would pass for the whole archive.
  while (windowed_ && dirBuffer_.size() - dirPos_ < 4 && FillWindow()) {
  }
  // After the last expected record, a further central signature in the buffer means the count was
  // too small.
  const bool moreFollow = windowed_ && dirPos_ + 4 <= dirBuffer_.size() &&
                          Get32(reinterpret_cast<const std::uint8_t*>(dirBuffer_.data()) + dirPos_) == kCentralSig;
  if (saturated ? i < total : moreFollow) throw EZipKeeper(ZK_ERR(zuCentral, 158), true);
  if (saturated) TotalEntries = ThisDiskEntries = i;
  if (lowest >= 0) FirstDataOffset = lowest <= 0xFFFFFFFF ? static_cast<std::uint32_t>(lowest) : 0;
  ProgReport(zkabi::actEndItem, 0, 0, {});
  CentralOffset = pos;
  CentralPosition = pos;
  return pos;
}

std::int64_t TZKCentral::WriteCentral() {
  // The directory begins at the current position, but the first record written fixes the disk and
  // offset, since writing may move to a new volume.
  CentralOffset = Position();
  CentralPosition = CentralOffset;
  CentralDisk = static_cast<std::uint32_t>(Volume < 0 ? 0 : Volume);
  TotalEntries = 0;
  ThisDiskEntries = 0;
  CentralSize = 0;
  ProgReport(zkabi::actOtherItem, 39, Count(), {});
  for (int i = 0; i < Count(); ++i) {
    TZKZRec* e = entries_[static_cast<std::size_t>(i)].get();
    if (Dropped(*e)) {
      if (Verbose()) Trace(L"skipped Writing central [" + std::to_wstring(i) + L"] " + std::wstring(e->FileName()));
      continue;
    }
    if (Verbose()) Trace(L"Writing central [" + std::to_wstring(i) + L"] " + std::wstring(e->FileName()));
    const int volumeBefore = Volume;
    const int n = e->Write();
    if (n < 0) return n;
    // A record that began a new volume starts that volume's count.
    if (Volume != volumeBefore) ThisDiskEntries = 0;
    if (TotalEntries == 0) {
      CentralDisk = static_cast<std::uint32_t>(Volume);
      CentralOffset = Position() - n;
    }
    CentralSize += n;
    ++TotalEntries;
    ++ThisDiskEntries;
    ProgReport(zkabi::actProgress, 0, 1, {});
  }
  const int end = WriteEnd();
  if (end < 0) return end;
  ProgReport(zkabi::actProgress, 0, 1, {});
  if (Verbose()) Trace(L"  finished ok");
  // The result is the bytes written for the records plus those for the end records.
  return CentralSize + end;
}
