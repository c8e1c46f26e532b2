#pragma once
// The loaded directory as the component's users see it: the open archive and a list of light
// handles on its records, in listing order, with folder entries shown or hidden.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "zip/ZKZRec.h"

class TZKCenDir;
class TZKLister;
class TZKZipFile;

// A handle on one record of the loaded directory. It answers from the record only while the
// directory still holds the load it was made for; after a reload it answers zeros and empty texts.
class TZKCentralEntry : public TZKDirEntry {
public:
  TZKCentralEntry(TZKCenDir& dir, std::uint32_t stamp, int index) : stamp_(stamp), dir_(dir), index_(index) {}

  std::int64_t CompressedSize() override;
  std::uint16_t CompressionMethod() override;
  std::uint32_t CRC32() override;
  std::uint32_t DateTime() override;
  TZKEncodingOpts Encoded() override;
  bool Encrypted() override;
  std::uint32_t ExtFileAttrib() override;
  zk::TBytes ExtraData(std::uint16_t tag) override;
  zk::TBytes ExtraField() override;
  std::uint16_t ExtraFieldLength() override;
  std::wstring FileComment() override;
  std::uint16_t FileCommentLen() override;
  std::wstring_view FileName() override;
  std::uint16_t FileNameLength() override;
  std::uint16_t Flag() override;
  std::string_view HeaderName() override;
  std::uint16_t IntFileAttrib() override;
  std::int64_t RelOffLocalHdr() override;
  std::uint16_t StartOnDisk() override;
  std::uint32_t StatusBits() override;
  std::int64_t UncompressedSize() override;
  std::uint16_t VersionMadeBy() override;
  std::uint16_t VersionNeeded() override;

  // The record this handle stands for, or nullptr when its load is gone.
  TZKZRec* Record() const;
  void Restamp(std::uint32_t stamp, int index) {
    stamp_ = stamp;
    index_ = index;
  }

private:
  std::uint32_t stamp_;
  TZKCenDir& dir_;
  int index_;
};

class TZKCenDir {
public:
  // The lister is told of each entry listed and of each listing's end.
  explicit TZKCenDir(TZKLister& lister);
  TZKCenDir(const TZKCenDir&) = delete;
  TZKCenDir& operator=(const TZKCenDir&) = delete;
  ~TZKCenDir();

  // Takes the archive and lists its records (also those it reads later), telling the lister.
  void Attach(std::unique_ptr<TZKZipFile> archive);
  // Forgets the archive and its listing.
  void Detach();
  TZKZipFile* Archive() const { return archive_.get(); }

  void SetShowFolders(bool on);
  bool ShowFolders() const { return showFolders_; }
  int Count() const { return count_; }
  int HiddenCount() const { return hidden_; }
  std::uint32_t Stamp() const { return stamp_; }
  // Listed entry i (range-checked).
  TZKCentralEntry& Entry(int i) const;

private:
  void OnDirChange(std::int64_t value, int kind);
  void Restamp();
  void Grow(int count);
  // Lists record index unless it is a hidden folder; true when listed.
  bool ListRecord(int index);
  // Lists every record again; with tell the lister hears of each and of the end.
  void Rebuild(bool tell);

  int count_ = 0;
  std::unique_ptr<TZKZipFile> archive_;
  // Handles stay where they are for good (callers keep references across loads); a deque grows
  // without moving them and without a heap block for each. A handle is the caller's to use even
  // through a const directory, as it was when each had a block of its own.
  mutable std::deque<TZKCentralEntry> entries_;
  bool showFolders_ = false;
  std::uint32_t stamp_ = 0;
  int hidden_ = 0;
  TZKLister& lister_;
};
