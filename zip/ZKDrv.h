#pragma once
// The drive that holds an archive: root, type, removable floppy, label, serial and space.
#include <cstdint>
#include <string>

class TZKWorkDrive {
public:
  // Takes the drive of path (letter and colon, or the network share) unless it is the last one set.
  void SetDrive(const std::wstring& path);
  // Reads label, serial and space. Raises EZipKeeper for a letter that is no drive. True when the
  // volume answered (or, with acceptNotReady, the drive is there but has no disk).
  bool ReadVolume(bool acceptNotReady);
  // Only on a removable floppy whose label reads.
  bool SetVolLabel(const std::wstring& label);
  // flags: 1 free space, 2 total size, 4 bytes per sector.
  void RefreshSpace(unsigned flags);
  bool NotRemovable() const { return !removableFloppy_; }
  bool IsFixed() const { return !removableFloppy_; }

  const std::wstring& VolumeLabel() const { return label_; }
  bool LabelUnreadable() const { return labelUnreadable_; }
  std::uint32_t Serial() const { return serial_; }
  bool RemovableFloppy() const { return removableFloppy_; }
  wchar_t DriveLetter() const { return letter_; }
  const std::wstring& Root() const { return root_; }
  unsigned DriveType() const { return driveType_; }
  std::uint32_t BytesPerSector() const { return bytesPerSector_; }
  std::int64_t FreeSpace() const { return freeSpace_; }
  std::int64_t TotalSize() const { return totalSize_; }

private:
  void Reset();

  std::wstring label_;
  bool labelUnreadable_ = true;
  std::uint32_t serial_ = 0;
  bool removableFloppy_ = false;
  wchar_t letter_ = 0;
  std::wstring root_;
  unsigned driveType_ = 0;
  std::uint32_t sectorsPerCluster_ = 4;
  std::uint32_t bytesPerSector_ = 512;
  std::uint32_t freeClusters_ = 0, totalClusters_ = 0;
  std::int64_t freeSpace_ = -1, totalSize_ = -1;
  std::wstring lastRoot_;
};
