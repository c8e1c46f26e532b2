/*
 * Gives the extractor one byte source, over either the program file itself or the volumes of a
 * spanned set. The constructor opens the program and derives base_ by dropping its extension.
 * ReadDirectory reads the directory from the program; when the engine reports a multi-part set,
 * ReadDetachedDirectory rebuilds the directory from the copy the stub carries, fixes the volume
 * count and naming scheme, and closes the program. ReadAt then goes through SelectVolume, which
 * keeps one volume open in file_ and opens another (asking for a disk when needed) whenever the
 * disk changes.
 */
#include "sfx/SfxArchive.h"

#include <algorithm>
#include <utility>

#include "zipengine/shared/ZKEngineAbi.h"

namespace sfx {

namespace {

HANDLE OpenRead(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Formats n into a 16-character buffer with wsprintfW, so format must yield short text such as
// "%03u".
std::wstring Number(const wchar_t* format, unsigned n) {
  wchar_t text[16];
  wsprintfW(text, format, n);
  return text;
}

// Where the directory copy is placed when it is read: beyond every offset a volume can hold,
// so each entry keeps the volume and offset it has in the set.
constexpr std::uint64_t kDetachedAt = 0x80000000u;

}  // namespace

TSfxArchive::TSfxArchive(const std::wstring& self, TAskDisk askDisk)
    : self_(self), askDisk_(std::move(askDisk)), file_(OpenRead(self)) {
  // base_ is self without its extension, and a dot inside a folder name is ignored:
  // "C:\x\setup.exe" gives "C:\x\setup", while "C:\a.b\setup" has its dot before the last
  // backslash and is kept whole.
  const std::size_t dot = self.find_last_of(L'.');
  base_ = dot == std::wstring::npos || dot < self.find_last_of(L'\\') + 1 ? self : self.substr(0, dot);
}

bool TSfxArchive::ReadDirectory(ze::ZEDirectory& dir) {
  LARGE_INTEGER size{};
  // size_ is recorded for the program file; for an archive behind the program (nmSelf) it stays
  // the program's size.
  if (!file_.Valid() || !GetFileSizeEx(file_.Handle(), &size)) return false;
  size_ = static_cast<std::uint64_t>(size.QuadPart);
  // A nonzero result other than zeMultiPart means no readable archive; zeMultiPart turns the
  // reading to the directory copy at the end of the stub.
  const int r = ze::ReadDirectory([this](std::uint64_t off, void* buf, std::size_t n) { return file_.ReadAt(off, buf, n); },
                                  size_, dir);
  if (r == 0) return true;
  return r == zkabi::zeMultiPart && ReadDetachedDirectory(size_, dir);
}

// The stub of a spanned set ends with the directory of the set and an end record that names the
// volume after the set's last.
bool TSfxArchive::ReadDetachedDirectory(std::uint64_t size, ze::ZEDirectory& dir) {
  unsigned char bytes[ze::TEndFixed::kSize];
  // The end record is taken from the file's last kSize bytes, so a stub with anything after its
  // end record is not read as a set.
  if (size < sizeof bytes || !file_.ReadAt(size - sizeof bytes, bytes, sizeof bytes)) return false;
  ze::TEndFixed end;
  end.Unpack(bytes);
  if (end.Sig != ze::kEndSig) return false;
  // ThisDisk names the volume after the last one, which with 0-based numbering equals the number
  // of volumes.
  const unsigned volumes = end.ThisDisk, count = end.TotalEntries;
  const std::uint64_t cdSize = end.CentralSize;
  // kMax16 in either count is refused, as is a directory that would not fit in the bytes before
  // the end record.
  if (volumes == 0 || volumes == ze::kMax16 || count == ze::kMax16 || cdSize + sizeof bytes > size) return false;
  // The directory ends exactly where the end record begins.
  const std::uint64_t cdPos = size - sizeof bytes - cdSize;
  // The end record of that directory, on volume 0 like a single file's.
  ze::TEndFixed made;
  // Only the entry counts, the directory size and its offset are set; the other fields keep
  // TEndFixed's defaults.
  made.ThisDiskEntries = made.TotalEntries = end.TotalEntries;
  made.CentralSize = end.CentralSize;
  made.CentralOffset = static_cast<std::uint32_t>(kDetachedAt);
  unsigned char tail[ze::TEndFixed::kSize];
  made.Pack(tail);
  const std::uint64_t tailAt = kDetachedAt + cdSize;
  // Zeros up to the directory, the directory, then the end record made for it.
  const auto read = [&](std::uint64_t off, void* buf, std::size_t n) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
      std::size_t run;
      // Example: with cdSize 1000, offsets below 0x80000000 read as zeros, 0x80000000 to
      // 0x800003E7 come from cdPos onward, the next kSize bytes come from tail, and any read past
      // that fails.
      if (off < kDetachedAt) {
        run = static_cast<std::size_t>(std::min<std::uint64_t>(n, kDetachedAt - off));
        std::fill(p, p + run, 0);
      } else if (off < tailAt) {
        run = static_cast<std::size_t>(std::min<std::uint64_t>(n, tailAt - off));
        if (!file_.ReadAt(cdPos + (off - kDetachedAt), p, run)) return false;
      } else if (off < tailAt + sizeof tail) {
        run = static_cast<std::size_t>(std::min<std::uint64_t>(n, tailAt + sizeof tail - off));
        std::copy_n(tail + (off - tailAt), run, p);
      } else {
        return false;
      }
      p += run;
      n -= run;
      off += run;
    }
    return true;
  };
  // The virtual file ends right after the made record, so the engine finds that record at its end
  // and the directory at kDetachedAt.
  if (ze::ReadDirectory(read, tailAt + sizeof tail, dir) != 0) return false;
  total_ = static_cast<int>(volumes);
  // The naming is judged by which first volume exists beside the stub: "name001.zip", then
  // "name.z01"; otherwise every volume is "name.zip" on its own labelled disk.
  naming_ = Exists(base_ + L"001.zip") ? nmNumbered : Exists(base_ + L".z01") ? nmNumberedExt : nmLabelled;
  // The stub is closed and current_ is set to a disk number no volume has, so the first ReadAt
  // opens a volume.
  file_.Close();
  current_ = ~0u;
  return true;
}

std::wstring TSfxArchive::VolumeName(std::uint32_t disk) const {
  switch (naming_) {
    case nmSelf: return self_;
    // Example: disk 0 is "name001.zip" and disk 2 is "name003.zip".
    case nmNumbered: return base_ + Number(L"%03u.zip", disk + 1);
    case nmNumberedExt:
      // Every volume but the last is ".zNN": with total_ 3, disks 0 and 1 are ".z01" and ".z02"
      // and disk 2 is ".zip".
      if (static_cast<int>(disk) + 1 < total_) return base_ + Number(L".z%02u", disk + 1);
      return base_ + L".zip";
    case nmLabelled: break;
  }
  return base_ + L".zip";
}

// A volume on a row of disks is the disk labelled with its number.
bool TSfxArchive::DiskInDrive(std::uint32_t disk) const {
  // Only a labelled set on a removable drive is checked by label; otherwise opening the file alone
  // decides.
  if (naming_ != nmLabelled || total_ == 1) return true;
  // root is the first three characters of base_, a drive root such as "A:\".
  const std::wstring root = base_.substr(0, 3);
  if (GetDriveTypeW(root.c_str()) != DRIVE_REMOVABLE) return true;
  wchar_t label[64] = {};
  // SEM_FAILCRITICALERRORS keeps the system from showing its own error box for an empty drive; the
  // old mode is restored right after the query.
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  const bool read = GetVolumeInformationW(root.c_str(), label, 64, nullptr, nullptr, nullptr, nullptr, 0);
  SetErrorMode(oldMode);
  // For disk 0 both "PKBACK#001" and "PKBACK# 001" are accepted, compared without case.
  const std::wstring want = Number(L"PKBACK#%03u", disk + 1);
  return read && (_wcsicmp(label, want.c_str()) == 0 || _wcsicmp(label, (L"PKBACK# " + want.substr(7)).c_str()) == 0);
}

bool TSfxArchive::SelectVolume(std::uint32_t disk) {
  // The open volume is reused when it is the one asked for.
  if (file_.Valid() && current_ == disk) return true;
  if (static_cast<int>(disk) >= total_) return false;
  file_.Close();
  // Each pass checks the drive and opens the volume; when that fails, askDisk_ is asked, and the
  // loop retries until it answers false or is empty.
  for (;;) {
    if (DiskInDrive(disk)) {
      file_.Reset(OpenRead(VolumeName(disk)));
      LARGE_INTEGER size{};
      if (file_.Valid() && GetFileSizeEx(file_.Handle(), &size)) {
        current_ = disk;
        size_ = static_cast<std::uint64_t>(size.QuadPart);
        return true;
      }
      file_.Close();
    }
    if (!askDisk_ || !askDisk_(static_cast<int>(disk) + 1, total_)) return false;
  }
}

// In a set, a read that reaches a volume's end continues at offset 0 of the next. Example: with
// 100-byte volumes, 30 bytes at disk 0 offset 90 take 10 bytes from disk 0 and 20 from disk 1.
bool TSfxArchive::ReadAt(std::uint32_t disk, std::uint64_t off, void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    // For an archive behind the program, the whole read goes to the program file at that offset,
    // with no volume handling.
    if (naming_ == nmSelf) return file_.ReadAt(off, p, n);
    if (!SelectVolume(disk)) return false;
    if (off >= size_) {
      off -= size_;
      ++disk;
      continue;
    }
    const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - off));
    if (!file_.ReadAt(off, p, run)) return false;
    p += run;
    n -= run;
    off += run;
  }
  return true;
}

}  // namespace sfx
