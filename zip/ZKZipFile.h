#pragma once
// An open archive as the component's in-process operations use it: opening (also the parts of
// split or spanned sets), loading the directory with a name index, noticing a change of the file
// under it, and committing a whole archive on one or many volumes. TZKZipCopy builds a new
// archive from the entries of another.
#include <cstdint>
#include <memory>
#include <string>

#include "zip/ZKCentral.h"
#include "zip/ZKHash.h"

class TMemoryStream;

class TZKZipFile : public TZKCentral {
public:
  explicit TZKZipFile(TCustomZipKeeper& zip);
  ~TZKZipFile() override;

  // A negative result stops a commit.
  virtual int BeforeCommit() { return 0; }
  // Writes the entry's local header and data: the bytes written or a negative error value.
  virtual std::int64_t CommitEntry(TZKZRec& entry);

  void ClearEntries() override;
  void SetCapacity(int n) override;
  int AddEntry(TZKRecPtr entry) override;
  void ResetEncodings() override;
  TZKZRec* FindName(const std::wstring& name, int& index, bool noHash) override;
  int FindDuplicate(TZKZRec* entry) override;
  int TruncateEntries(int n) override;
  // Fails (message 196) when the loaded file changed on disk since it was read.
  int Reopen(std::uint32_t mode) override;
  void AssignFrom(const TZKWorkFile& other) override;

  // Opens the file, reads its end records (with Zip64 unless noEnd) and, unless noEnd or noLoad,
  // its directory. 0 or a positive warning, else a negative error value.
  int Open(bool noEnd, bool noLoad);
  using TZKCentral::Open;
  // kind 1 never, 2 always, otherwise as the write options say.
  void SetMultiVolume(int kind);
  void UseHash(bool on);
  // Indexes the entries the mask admits (-1 all; 0 all not excluded); the duplicates met.
  int BuildIndex(std::uint32_t statusMask, bool addEvenIfFound);
  // 0 when the file's last write is the one seen at open, else a negative error value.
  int CheckUnchanged();
  // Writes the stub, every live entry, the directory and the end records: the live entry count
  // or a negative error value.
  std::int64_t Commit(bool setDate);
  // The directory and end records, then the last part's final name: the bytes written.
  std::int64_t CommitEnd();

  bool Hashing() const { return useHash_; }
  const TZKDirHashList& Index() const { return index_; }
  int LastOpenResult() const { return lastOpen_; }
  int SelectCount = -1;
  // The program in front of the archive, kept to be written again by a commit.
  std::unique_ptr<TMemoryStream> Stub;

private:
  int OpenFile(bool noEnd);
  // Builds the index when hashing is on and it is not there yet; whether there is one.
  bool EnsureIndex();
  void KeepStub();
  void WorkOutSpanKind();

  std::uint64_t identity_ = 0;  // last-write time at open
  TZKDirHashList index_;
  int lastOpen_ = 0;
  bool useHash_ = true;
  int sfxCode_ = 0;  // what follows the program image of a stub (IdentifySFX)
};

// A new archive built from the entries of another.
class TZKZipCopy : public TZKZipFile {
public:
  explicit TZKZipCopy(TCustomZipKeeper& zip);

  // Adds a copy of source (an entry of another archive) unless the name is here already.
  int AddCopy(TZKZRec* source);
  // The selected (or all) entries of source: the number added or a negative error value.
  int CopyEntries(TZKZipFile& source, bool all);
  // Copies source's comment and entries into this archive (created by the caller) and commits.
  std::int64_t WriteCopy(TZKZipFile& source, bool all);
};
