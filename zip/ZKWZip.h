#pragma once
// One archive over several volumes: labelled removable disks (spanning) or numbered part files
// on one drive (splitting). Reads run on into the next volume, writes move to a new one when the
// current one is full, and a block written with a negated length is never divided.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zip/ZKDrv.h"
#include "zip/ZKWorkFile.h"

// TZKZipDiskStatus members.
namespace zds {
constexpr std::uint32_t Empty = 1, HasFiles = 2, PreviousDisk = 4, SameFileName = 8, NotEnoughSpace = 16;
}

// Result of a one-volume write with bit 17 that did not fit: the writer moved to a new volume.
constexpr int kMovedToNewVolume = -10999;

class TZKWorkZip : public TZKWorkFile {
public:
  // Spanning kinds.
  static constexpr std::uint8_t kSpanUnknown = 0, kSpanLabelled = 1, kSpanNumbered = 2, kSpanNumberedExt = 3;

  explicit TZKWorkZip(TCustomZipKeeper& zip);

  void SetFileName(const std::wstring& name) override;
  void AssignFrom(const TZKWorkFile& other) override;
  bool Create(const std::wstring& name) override;
  bool Open(std::uint32_t mode) override;
  std::wstring DisplayName(bool withPrefix) override;
  int Read(void* buffer, int length) override;
  int ReadFields(void* buffer, const int* sizes, int highIndex) override;
  int Write(const void* buffer, int length) override;
  int WriteFields(const void* buffer, const int* sizes, int highIndex) override;

  // Closes this volume and opens volume n (0-based) for reading, asking for the disk when needed.
  void SelectVolumeForReading(int n, bool checkBlank = false);
  // Asks for the disk of the current volume until one is in the drive.
  void RequestDisk(bool writing, bool acceptNotReady);
  // Asks for the disk of the set's first volume until it is in the drive.
  void RequestFirstDisk();
  // Opens the next volume for writing; false when another disk must be asked for.
  bool PrepareNextVolume();
  // Finds the file of the current volume (by label or by part name).
  bool CheckCurrentVolume();
  // After a failed multi-volume write: the volume being written and the parts of this set still
  // within reach (same name and date) are deleted, so no partial set is left behind.
  void DiscardWritten();
  // After a multi-volume write: the parts written beside older files of their names replace
  // them, and the last part gets the archive's own name, all or none. 0, or the negated error
  // value of a refusal or of an older file that could not go (the older set is then as it was).
  int RenameLastPart();
  // Empties a removable disk (formatting it when asked); -2 cancelled, -1 failed, 0 done.
  int WipeDisk(const std::wstring& label);
  // A write buffer of at least n bytes (n <= 0 frees it).
  std::uint8_t* Buffer(int n);
  // The file now is the one seen after writing (last-write time ignored when asked).
  bool FileUnchanged(bool ignoreWriteTime);
  void CaptureFileInfo();

  // The name of part n (1-based) of the archive for a spanning kind.
  std::wstring PartName(int n, std::uint8_t kind) const;
  static bool FileExists(const std::wstring& name);
  // The local DOS date-time of a file's last write; 0 when it has none.
  static std::uint32_t FileDOSDate(const std::wstring& name);
  // "PKBACK#" and three digits.
  static std::wstring VolumeLabelOf(int volume);

  const std::wstring& ArchiveName() const { return archiveName_; }
  // The set's own name when it was opened by the name of one of its parts.
  void SetArchiveName(const std::wstring& name) { archiveName_ = name; }
  TZKWorkDrive& Drive() { return drive_; }

  // Bytes the first volume leaves free, in place of the component's KeepFreeOnDisk1 when set.
  std::int64_t KeepFreeOnFirst = -1;
  std::int64_t SpaceLeft = 0;
  int Volume = -1;  // this volume's number, 0-based; -1 unknown
  std::int64_t ExpectedSize = 0;
  std::int64_t ReadFileSize = 0;
  std::wstring CreatedName;
  std::wstring PartShownName;
  int FileKind = 0;
  int TotalVolumes = 0;  // 0 unknown
  int DiskStatusAnswer = 0;
  bool MultiVolume = false;
  bool NewVolume = false;
  std::uint8_t SpanKind = kSpanUnknown;
  std::uint32_t DiskStatus = 0;
  std::uint32_t VolumeBytes = 0;

private:
  std::int64_t KeepFree1() const;
  void CloseVolume();
  bool AskNextDisk(const std::wstring& prompt);
  // The status event or the question; answers as TZKDiskAction.
  int AskDiskStatus(int number, std::uint32_t status, const std::wstring& name, int messageId,
                    const std::wstring& arg);

  // Each new file (first) takes the place of its name (second), and the older files of those
  // names go, all or none: on any failure every file is back where it was. 0 or the negated
  // error value (reported, naming the older file).
  int Publish(const std::vector<std::pair<std::wstring, std::wstring>>& moves, std::vector<std::wstring> older);

  // A part written beside an older file of its name bears this suffix until the set is whole.
  static constexpr const wchar_t* kStagedSuffix = L".new";

  TFileInfo fileInfo_;
  std::wstring archiveName_;
  std::vector<std::wstring> written_;  // the files made by this write
  std::vector<std::wstring> staged_;   // the parts written beside an older file of their name
  TZKWorkDrive drive_;
  std::vector<std::uint8_t> buffer_;
  std::uint32_t archiveDate_ = 0;  // DOS date-time of the first part, to know a previous disk
  bool noMoreQuestions_ = false;
};
