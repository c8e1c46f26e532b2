#pragma once
// Entry records of an archive: the central record, the local header and the data descriptor,
// with the extra blocks the component understands (Zip64, UTF-8 name and comment).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zip/ZKLayout.h"
#include "zip/ZKRecFormat.h"

enum class TZKEncodingOpts;
class TZKArena;
class TZKEOC;

// What every listed entry answers, in this order. Names are handed out by reference: they stay
// valid while the entry lives unchanged (a rename or a new load ends them).
class TZKDirEntry {
public:
  virtual ~TZKDirEntry() = default;
  virtual std::int64_t CompressedSize() = 0;
  virtual std::uint16_t CompressionMethod() = 0;
  virtual std::uint32_t CRC32() = 0;
  virtual std::uint32_t DateTime() = 0;
  virtual TZKEncodingOpts Encoded() = 0;
  virtual bool Encrypted() = 0;
  virtual std::uint32_t ExtFileAttrib() = 0;
  virtual zk::TBytes ExtraData(std::uint16_t tag) = 0;
  virtual zk::TBytes ExtraField() = 0;
  virtual std::uint16_t ExtraFieldLength() = 0;
  virtual std::wstring FileComment() = 0;
  virtual std::uint16_t FileCommentLen() = 0;
  virtual std::wstring_view FileName() = 0;
  virtual std::uint16_t FileNameLength() = 0;
  virtual std::uint16_t Flag() = 0;
  virtual std::string_view HeaderName() = 0;
  virtual std::uint16_t IntFileAttrib() = 0;
  virtual std::int64_t RelOffLocalHdr() = 0;
  virtual std::uint16_t StartOnDisk() = 0;
  virtual std::uint32_t StatusBits() = 0;
  virtual std::int64_t UncompressedSize() = 0;
  virtual std::uint16_t VersionMadeBy() = 0;
  virtual std::uint16_t VersionNeeded() = 0;
};

// An entry that can be changed; each setter returns 0 or a negative error value.
class TZKDirRec : public TZKDirEntry {
public:
  virtual int SetExtFileAttrib(std::uint32_t value) = 0;
  virtual int SetFileComment(const std::wstring& text) = 0;
  virtual int SetExtraField(const zk::TBytes& bytes) = 0;
  virtual int SetDateTime(std::uint32_t dosDateTime) = 0;
  virtual int Reencode() = 0;
  virtual int SetFileName(const std::wstring& name) = 0;
};

// Status bits of an entry.
namespace zst {
constexpr std::uint32_t Changed = 0x1, Selected = 0x2, Folder = 0x10, Reading = 0x20, Discarded = 0x80,
                        HashValid = 0x100, LocalExtraBuilt = 0x200, LocalZip64 = 0x400, EncodingMask = 0x70000;
constexpr int EncodingShift = 16;
}  // namespace zst

// An entry held in memory.
class TZKIRec : public TZKDirRec {
public:
  virtual int WriteDataDescriptor() = 0;
  virtual void AssignFrom(const TZKIRec* other);
  virtual std::int64_t ProcessLocal() { return 0; }
  virtual std::int64_t LocalSize() { return 0; }
  virtual int VerifyLocal() = 0;

  std::int64_t CompressedSize() override { return compressedSize_; }
  std::uint16_t CompressionMethod() override { return method_; }
  std::uint32_t CRC32() override { return crc_; }
  std::uint32_t DateTime() override { return dateTime_; }
  std::uint32_t ExtFileAttrib() override { return extAttrib_; }
  std::uint16_t IntFileAttrib() override { return static_cast<std::uint16_t>(intAttrib_); }
  std::int64_t RelOffLocalHdr() override { return relOffLocal_; }
  std::uint16_t StartOnDisk() override { return static_cast<std::uint16_t>(startOnDisk_); }
  std::uint32_t StatusBits() override { return static_cast<std::uint32_t>(statusBits_); }
  std::int64_t UncompressedSize() override { return uncompressedSize_; }
  std::uint16_t VersionNeeded() override { return versionNeeded_; }

  // The whole start volume (the record keeps 16 bits of it).
  std::uint32_t StartVolume() const { return startOnDisk_; }
  void SetStatusBit(std::uint32_t bits, bool on);
  // Values a writer fills in before the local header and the central record go out.
  void SetSizes(std::int64_t compressed, std::int64_t uncompressed);
  void SetCRC(std::uint32_t crc) { crc_ = crc; }
  void SetMethod(std::uint16_t method) { method_ = method; }
  void SetLocation(std::uint32_t volume, std::int64_t offset);

protected:
  // Widest first: no padding between the fields of a record.
  std::int64_t compressedSize_ = 0;
  std::int64_t relOffLocal_ = 0;
  std::int64_t uncompressedSize_ = 0;
  std::uint32_t crc_ = 0;
  std::uint32_t startOnDisk_ = 0;
  std::uint32_t extAttrib_ = 0;
  std::uint32_t nameHash_ = 0;
  std::uint32_t dateTime_ = 0;
  std::int32_t statusBits_ = 0;
  std::uint16_t method_ = 0;
  std::int16_t intAttrib_ = 0;
  std::uint16_t versionNeeded_ = 0;
};

class TZKZRec;

// Frees a record wherever it lives: one placed in an arena is only destroyed, as its memory goes
// with the arena.
struct TZKRecRelease {
  TZKRecRelease() = default;
  // Records made with new (std::make_unique) pass in as they are.
  template <class T>
  TZKRecRelease(std::default_delete<T>) {}
  void operator()(TZKZRec* rec) const;
};
using TZKRecPtr = std::unique_ptr<TZKZRec, TZKRecRelease>;

// An entry of an open archive: reads and writes its records through the archive's work file.
class TZKZRec : public TZKIRec {
public:
  explicit TZKZRec(TZKEOC* owner) : owner_(owner), arena_(nullptr) {}
  TZKZRec(const TZKZRec&) = delete;
  TZKZRec& operator=(const TZKZRec&) = delete;
  // A record placed in arena, which also keeps its names; the arena must outlive it.
  static TZKRecPtr PlaceIn(TZKArena& arena, TZKEOC* owner);

  // The central record at the archive's position: 0, 1 when Zip64 values were taken, or a
  // negative error value.
  int Read();
  // The central record: its length, or a negative error value.
  int Write();
  // The local header with this date-time and CRC: its length, or a negative error value.
  int WriteAsLocal(std::uint32_t dosDateTime, std::uint32_t crc);
  int WriteDataDescriptor() override;
  int VerifyLocal() override;
  void AssignFrom(const TZKIRec* other) override;
  // 30 + name + local extra (built when needed).
  std::int64_t LocalHeaderSize();

  TZKEncodingOpts Encoded() override;
  bool Encrypted() override { return (flag_ & 1) != 0; }
  zk::TBytes ExtraData(std::uint16_t tag) override;
  zk::TBytes ExtraField() override { return zk::TBytes(extra_); }
  std::uint16_t ExtraFieldLength() override { return static_cast<std::uint16_t>(extra_.size()); }
  std::wstring FileComment() override;
  std::uint16_t FileCommentLen() override { return static_cast<std::uint16_t>(comment_.size()); }
  std::wstring_view FileName() override;
  std::uint16_t FileNameLength() override { return static_cast<std::uint16_t>(headerName_.size()); }
  std::uint16_t Flag() override { return flag_; }
  std::string_view HeaderName() override { return headerName_; }
  std::uint16_t VersionMadeBy() override { return versionMadeBy_; }

  int SetExtFileAttrib(std::uint32_t value) override;
  int SetFileComment(const std::wstring& text) override;
  int SetExtraField(const zk::TBytes& bytes) override;
  int SetDateTime(std::uint32_t dosDateTime) override;
  int Reencode() override;
  int SetFileName(const std::wstring& name) override;

  // The hash of the upper-cased name, worked out once.
  std::uint32_t NameHash();
  TZKEOC* Owner() const { return owner_; }
  const zk::TBytes& LocalExtra() const;
  void SetFlag(std::uint16_t flag) { flag_ = flag; }

private:
  friend struct TZKRecRelease;
  TZKZRec(TZKEOC* owner, TZKArena* arena) : owner_(owner), arena_(arena) {}
  int Encode(const std::wstring& name, const std::wstring& comment);
  std::wstring Decode(std::string_view stored, std::uint16_t utf8Tag);
  void SetDecodedName(std::wstring_view text);
  TZKEncodingOpts ReadEncoding();
  void BuildLocalExtra();
  void ApplyVersions(bool zip64);

  // What few records need, made when first needed: texts of their own (a record outside an
  // arena), the local header's extra field (a record being written) and the name the stored
  // headers hold once a rename made it differ from headerName_. A loaded directory of 200,000
  // records then carries none of it.
  struct TOwned {
    std::wstring name;
    std::string headerName, extra, comment;
    std::string nameAsStored;
    zk::TBytes localExtra;
  };
  using TSlot = std::string TOwned::*;
  TOwned& Own();
  // Room for length bytes where this record keeps its texts: in arena_, else in that slot of own_.
  char* Room(std::size_t length, TSlot slot);
  // A copy of bytes kept so.
  std::string_view Keep(std::string_view bytes, TSlot slot);

  // Small fields first, into the end of what TZKIRec leaves unused: a record of a loaded
  // directory takes 112 bytes.
  std::uint16_t flag_ = 0;
  std::uint16_t versionMadeBy_ = 0;
  bool renamed_ = false;
  TZKEOC* owner_;
  TZKArena* arena_;
  std::unique_ptr<TOwned> own_;
  // The central record's texts as stored; in arena_, else in own_.
  std::string_view headerName_, extra_, comment_;
  // The name as decoded, worked out when first asked for; in arena_, else in own_.
  std::wstring_view name_;
  std::string_view NameAsStored() const { return renamed_ ? std::string_view(own_->nameAsStored) : headerName_; }
  void NameStored() {
    renamed_ = false;
    if (own_) own_->nameAsStored.clear();
  }
};

// An entry that copies its local header and data from an entry of another archive.
class TZKCopyRec : public TZKZRec {
public:
  TZKCopyRec(TZKEOC* owner, TZKZRec* source) : TZKZRec(owner), source_(source) {}
  TZKZRec* Source() const { return source_; }
  std::int64_t LocalSize() override;
  // Copies the source's local header and data into the owning archive.
  std::int64_t ProcessLocal() override;

private:
  TZKZRec* source_;
};
