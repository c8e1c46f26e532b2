#pragma once
// End of central directory: finding, reading and writing the end record, the Zip64 end record and
// its locator, and the archive comment; opening an archive named by one of its parts.
#include <cstddef>
#include <cstdint>

#include "zip/ZKLayout.h"
#include "zip/ZKWZip.h"


class TZKZRec;

class TZKEOC : public TZKWorkZip {
public:
  explicit TZKEOC(TCustomZipKeeper& zip);

  void AssignFrom(const TZKWorkFile& other) override;

  // Reads the end records: 0, or 1 when they do not close the file exactly, plus 2 when bytes lie
  // before the archive (worked out with Zip64); a negative error value on failure (file closed).
  int ReadEnd(bool noZip64);
  // Opens the archive named by one of its parts after previousError (123 not found, 127 no end
  // record in the named file); 0 or a negative error value.
  int OpenMultiPart(bool noZip64, int previousError);
  // Writes the end records for the current fields: the bytes written or a negative error value.
  int WriteEnd();

  const zk::TBytes& ZipComment() const { return comment_; }
  void SetZipComment(const zk::TBytes& comment) { comment_ = comment; }

  // Filled by ReadEnd, written by WriteEnd.
  bool EndMultiVolume = false;  // the end record's volume number is not 0
  std::int64_t EOCPosition = 0;
  std::int64_t LeadingBytes = 0;
  std::int64_t TotalEntries = 0;
  std::int64_t ThisDiskEntries = 0;
  std::uint32_t CentralDisk = 0;
  std::int64_t CentralSize = 0;
  std::int64_t CentralOffset = 0;
  std::uint16_t Z64VersionMadeBy = 0, Z64VersionNeeded = 0;
  bool Zip64Present = false;
  std::int64_t Z64Length = 0;
  zk::TZip64End Z64Record;

  // An archive holds no entries of its own; the directory class answers from its list.
  virtual bool HasLiveEntryNamed(const std::wstring& name, const TZKZRec* except) const;

private:
  void ClearEnd();
  int ReadEndRecords(bool noZip64);
  int OpenPartNamed(const std::wstring& name, bool noZip64);
  int OpenSetPart(bool noZip64, int previousError);

  zk::TBytes comment_;
};
