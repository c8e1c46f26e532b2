/*
 * TZKCenDir keeps a deque of handles, one per listed record, and keeps it in step with the archive
 * through its OnDirChange callback as loads clear, grow and add records. Each handle holds a stamp
 * and a record index; Record compares the stamp with the archive's InfoStamp, so a handle from an
 * earlier load answers defaults. With folders hidden, a listing position and a record index can
 * differ.
 */
#include "zip/ZKCenDir.h"

#include "zip/ZKLister.h"
#include "zip/ZKZipFile.h"
#include "zip/ZipKeeper.h"

// ---- TZKCentralEntry ----

TZKZRec* TZKCentralEntry::Record() const {
  TZKZipFile* archive = dir_.Archive();
  if (!archive || stamp_ != archive->InfoStamp() || index_ < 0 || index_ >= archive->Count()) return nullptr;
  return archive->Entry(index_);
}

// Each accessor forwards to the live record or returns the default named in its line.
#define ZK_ANSWER(type, op, none) \
  type TZKCentralEntry::op() {    \
    TZKZRec* r = Record();        \
    return r ? r->op() : none;    \
  }
ZK_ANSWER(std::int64_t, CompressedSize, 0)
ZK_ANSWER(std::uint16_t, CompressionMethod, 0)
ZK_ANSWER(std::uint32_t, CRC32, 0)
ZK_ANSWER(std::uint32_t, DateTime, 0)
ZK_ANSWER(TZKEncodingOpts, Encoded, TZKEncodingOpts::zeoOEM)
ZK_ANSWER(bool, Encrypted, false)
ZK_ANSWER(std::uint32_t, ExtFileAttrib, 0)
ZK_ANSWER(zk::TBytes, ExtraField, zk::TBytes())
ZK_ANSWER(std::uint16_t, ExtraFieldLength, 0)
ZK_ANSWER(std::wstring, FileComment, std::wstring())
ZK_ANSWER(std::uint16_t, FileCommentLen, 0)
ZK_ANSWER(std::wstring_view, FileName, std::wstring_view())
ZK_ANSWER(std::uint16_t, FileNameLength, 0)
ZK_ANSWER(std::uint16_t, Flag, 0)
ZK_ANSWER(std::string_view, HeaderName, std::string_view())
ZK_ANSWER(std::uint16_t, IntFileAttrib, 0)
ZK_ANSWER(std::int64_t, RelOffLocalHdr, 0)
ZK_ANSWER(std::uint16_t, StartOnDisk, 0)
ZK_ANSWER(std::uint32_t, StatusBits, 0)
ZK_ANSWER(std::int64_t, UncompressedSize, 0)
ZK_ANSWER(std::uint16_t, VersionMadeBy, 0)
ZK_ANSWER(std::uint16_t, VersionNeeded, 0)
#undef ZK_ANSWER

zk::TBytes TZKCentralEntry::ExtraData(std::uint16_t tag) {
  TZKZRec* r = Record();
  return r ? r->ExtraData(tag) : zk::TBytes();
}

// ---- TZKCenDir ----

TZKCenDir::TZKCenDir(TZKLister& lister) : lister_(lister) {}

TZKCenDir::~TZKCenDir() { Detach(); }

void TZKCenDir::Restamp() {
  // Every handle is renumbered to its own position under the current stamp and the listing is
  // emptied; handles past count_ are kept for reuse.
  for (std::size_t i = 0; i < entries_.size(); ++i) entries_[i].Restamp(stamp_, static_cast<int>(i));
  count_ = 0;
}

void TZKCenDir::Grow(int count) {
  while (static_cast<int>(entries_.size()) < count)
    entries_.emplace_back(*this, stamp_, static_cast<int>(entries_.size()));
}

bool TZKCenDir::ListRecord(int index) {
  // A hidden folder only raises hidden_ and takes no handle.
  if (!showFolders_ && (archive_->Entry(index)->StatusBits() & zst::Folder)) {
    ++hidden_;
    return false;
  }
  Grow(count_ + 1);
  // The handle at listing position count_ points at record index: with folders hidden and record 0
  // a folder, listing entry 0 stands for record 1.
  entries_[static_cast<std::size_t>(count_)].Restamp(archive_->InfoStamp(), index);
  ++count_;
  return true;
}

void TZKCenDir::OnDirChange(std::int64_t value, int kind) {
  switch (kind) {
    case zdcCleared:
      stamp_ = static_cast<std::uint32_t>(value);
      hidden_ = 0;
      Restamp();
      break;
    case zdcGrowing:
      Grow(static_cast<int>(value));
      Restamp();
      break;
    case zdcAdded:
      if (ListRecord(static_cast<int>(value))) lister_.EntryListed(count_ - 1);
      break;
    case zdcRestamped:
      stamp_ = static_cast<std::uint32_t>(value);
      Restamp();
      break;
    default:
      break;
  }
}

void TZKCenDir::Attach(std::unique_ptr<TZKZipFile> archive) {
  Restamp();
  // The replaced archive is unhooked first so it no longer calls into this directory.
  if (archive_) archive_->OnDirChange = nullptr;
  archive_ = std::move(archive);
  if (!archive_) return;
  archive_->OnDirChange = [this](TZKCentral&, std::int64_t value, int kind) { OnDirChange(value, kind); };
  stamp_ = archive_->InfoStamp();
  Rebuild(true);
}

void TZKCenDir::Detach() {
  if (archive_) archive_->OnDirChange = nullptr;
  archive_.reset();
  count_ = 0;
  hidden_ = 0;
}

void TZKCenDir::Rebuild(bool tell) {
  hidden_ = 0;
  count_ = 0;
  if (!archive_) return;
  // Grow makes room for every record in one step before the records are listed.
  Grow(archive_->Count());
  for (int i = 0; i < archive_->Count(); ++i)
    if (ListRecord(i) && tell) lister_.EntryListed(count_ - 1);
}

void TZKCenDir::SetShowFolders(bool on) {
  if (on == showFolders_) return;
  showFolders_ = on;
  Rebuild(false);
}

TZKCentralEntry& TZKCenDir::Entry(int i) const {
  // The check is against count_, not the deque's size, so spare handles beyond the listing stay
  // out of reach.
  TZKWorkBase::CheckIndex(i, count_);
  return entries_[static_cast<std::size_t>(i)];
}
