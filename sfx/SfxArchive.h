#pragma once
// The archive a self-extractor reads: the one behind its own program, or, for the stub of a
// spanned set, the set's volumes beside it ("name001.zip" ..., "name.z01" ... "name.zip", or
// "name.zip" on each of a row of labelled disks), whose directory the stub carries.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sfx/SfxFile.h"
#include "zipengine/shared/ZEFormat.h"

namespace sfx {

class TSfxArchive {
 public:
  // Asked for a disk that is not in its drive: volume (1-based) of total; false gives up.
  using TAskDisk = std::function<bool(int volume, int total)>;

  TSfxArchive(const std::wstring& self, TAskDisk askDisk);
  TSfxArchive(const TSfxArchive&) = delete;
  TSfxArchive& operator=(const TSfxArchive&) = delete;

  // Reads the directory; false when nothing readable follows the program.
  bool ReadDirectory(ze::ZEDirectory& dir);
  // n bytes at offset off of volume disk, running on into the volumes after it.
  bool ReadAt(std::uint32_t disk, std::uint64_t off, void* buf, std::size_t n);
  // The volumes of a spanned set (1 for an archive behind the program).
  int Volumes() const { return total_; }

 private:
  enum TNaming { nmSelf, nmNumbered, nmNumberedExt, nmLabelled };
  bool ReadDetachedDirectory(std::uint64_t size, ze::ZEDirectory& dir);
  bool SelectVolume(std::uint32_t disk);
  std::wstring VolumeName(std::uint32_t disk) const;
  bool DiskInDrive(std::uint32_t disk) const;

  std::wstring self_, base_;
  TAskDisk askDisk_;
  TNaming naming_ = nmSelf;
  int total_ = 1;
  TFile file_;
  std::uint32_t current_ = 0;  // the volume file_ holds
  std::uint64_t size_ = 0;     // its size
};

}  // namespace sfx
