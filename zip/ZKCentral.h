#pragma once
// An archive's central directory: the entry records read after the end records, searched by name,
// checked for duplicates, and written back followed by the end records.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zip/ZKArena.h"
#include "zip/ZKEOC.h"
#include "zip/ZKZRec.h"

class TZKCentral;

// Kinds of the directory-change notice.
enum TZKDirChange {
  zdcCleared = 1,    // value: the new stamp
  zdcGrowing = 2,    // value: the number of records to come
  zdcAdded = 3,      // value: the index of the record read
  zdcComplete = 6,   // value: the entry count
  zdcRestamped = 7,  // value: the new stamp
};

// What the worker core keeps of an archive's state.
namespace zas {
constexpr std::uint32_t EndRead = 0x1, Loaded = 0x2, InfoCaptured = 0x4, Changed = 0x8;
// Bits that survive a new open of the file.
constexpr std::uint32_t Persistent = 0;
}  // namespace zas

class TZKCentral : public TZKEOC {
public:
  using TDirChangeEvent = std::function<void(TZKCentral& archive, std::int64_t value, int kind)>;

  explicit TZKCentral(TCustomZipKeeper& zip);
  ~TZKCentral() override;

  virtual void ClearEntries();
  // A new record of this archive's record class, a copy of entry, owned by this archive.
  virtual TZKZRec* NewEntryFrom(const TZKZRec* entry);
  // Room for n entries (rounded up to a multiple of 16); never shrinks.
  virtual void SetCapacity(int n);
  // Takes the record; its index.
  virtual int AddEntry(TZKRecPtr entry);
  // Forgets every entry's cached name hash and encoding (the reading encoding changed).
  virtual void ResetEncodings();
  // The next entry after index whose name matches name (wildcards allowed), skipping entries
  // being excluded; index becomes its place, or kNotFound.
  virtual TZKZRec* FindName(const std::wstring& name, int& index, bool noHash);
  // The index of another live entry with the same name as entry, else -1.
  virtual int FindDuplicate(TZKZRec* entry);
  // Frees the entries from index n on; the number removed.
  virtual int TruncateEntries(int n);

  // Range-checked.
  TZKZRec* Entry(int index) const;
  void ReplaceEntry(int index, TZKRecPtr entry);
  // After ReadEnd: reads every central record. 0 or a negative error value.
  int ReadCentral();
  // Writes every live entry's central record and the end records: the bytes written or a
  // negative error value.
  std::int64_t WriteCentral();
  void AssignFrom(const TZKWorkFile& other) override;
  bool HasLiveEntryNamed(const std::wstring& name, const TZKZRec* except) const override;
  // While the directory is read, its bytes come from memory: one read instead of two per record.
  int Read(void* buffer, int length) override;
  int ReadFields(void* buffer, const int* sizes, int highIndex) override;

  int Count() const { return static_cast<int>(entries_.size()); }
  int Capacity() const { return static_cast<int>(entries_.capacity()); }
  int SelCount() const { return selCount_; }
  // A new value for each load, so that handles on entries of an older load can tell.
  std::uint32_t InfoStamp() const { return infoStamp_; }
  void NewStamp();

  static constexpr int kNotFound = static_cast<int>(0x80000001u);
  // Entries neither written nor copied.
  static bool Dropped(TZKZRec& entry) { return (entry.StatusBits() & (0x40 | zst::Discarded)) != 0; }

  TDirChangeEvent OnDirChange;
  std::uint32_t FirstDataOffset = 0;  // lowest local-header offset seen; 0 when not known
  std::int64_t CentralPosition = 0;   // where the directory was actually read
  std::uint32_t ArchiveState = 0;     // zas bits

protected:
  void Notify(std::int64_t value, int kind) {
    if (OnDirChange) OnDirChange(*this, value, kind);
  }
  // Searches with the hash only when noHash is clear; the search of FindName.
  TZKZRec* SearchName(const std::wstring& name, int& index, bool noHash);

private:
  std::int64_t ReadRecords();
  // From here on the directory's bytes come through a window in memory (single-volume
  // archives only).
  void BufferDirectory();
  // Reads the directory's next piece behind what the window still holds; false when no more
  // arrives.
  bool FillWindow();

  bool windowed_ = false;
  std::string dirBuffer_;
  std::size_t dirPos_ = 0;
  std::int64_t dirLeft_ = 0;  // directory bytes not read into the window yet

  std::uint32_t infoStamp_ = 0;
  int selCount_ = 0;
  // The records read from the directory and their names; it outlives entries_.
  TZKArena arena_;
  std::vector<TZKRecPtr> entries_;
};
