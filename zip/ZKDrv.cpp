/*
 * Finds the root of a path's drive and reads that volume's label, serial, space and type through
 * the Windows volume functions. SetDrive fixes the root and resets every cached value only when
 * the root changes; ReadVolume and RefreshSpace then fill label and sizes for that root, and
 * SetVolLabel writes a label only on A: or B: floppies.
 */
#include "zip/ZKDrv.h"

#include <windows.h>

#include <cwctype>

#include "zip/ZKXcpt.h"

namespace {
// Critical-error boxes ("no disk in drive") are never wanted while probing a drive.
class TQuietErrors {
public:
  // An empty drive makes calls fail instead of prompting; the old mode returns when the guard
  // leaves scope.
  TQuietErrors() : old_(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX)) {}
  ~TQuietErrors() { SetErrorMode(old_); }

private:
  UINT old_;
};
}  // namespace

void TZKWorkDrive::Reset() {
  *this = TZKWorkDrive();
}

void TZKWorkDrive::SetDrive(const std::wstring& path) {
  wchar_t full[MAX_PATH + 1];
  const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  // A full path that fails or needs MAX_PATH or more falls back to the path as given.
  std::wstring p = n > 0 && n < MAX_PATH ? std::wstring(full) : path;
  for (auto& c : p)
    if (c == L'/') c = L'\\';
  std::wstring root;
  // Drive paths give "C:\", UNC paths give the server and share with a trailing backslash, and
  // anything else gives a lone backslash.
  if (p.size() >= 2 && p[1] == L':') {
    root = p.substr(0, 2);
  } else if (p.size() >= 2 && p[0] == L'\\' && p[1] == L'\\') {
    const std::size_t server = p.find(L'\\', 2);
    const std::size_t share = server == std::wstring::npos ? server : p.find(L'\\', server + 1);
    root = share == std::wstring::npos ? p : p.substr(0, share);
  }
  root += L'\\';
  for (auto& c : root) c = static_cast<wchar_t>(std::towupper(c));
  // The same root keeps the cached values.
  if (root == lastRoot_) return;
  Reset();
  lastRoot_ = root;
  root_ = root;
  if (root.size() == 3 && root[1] == L':') {
    letter_ = root[0];
    driveType_ = GetDriveTypeW(root.c_str());
    removableFloppy_ = driveType_ == DRIVE_REMOVABLE && (letter_ == L'A' || letter_ == L'B');
  }
}

bool TZKWorkDrive::ReadVolume(bool acceptNotReady) {
  freeSpace_ = -1;
  totalSize_ = -1;
  label_.clear();
  bool readyAnyway = false;
  if (letter_ != 0) {
    if (letter_ < L'A' || letter_ > L'Z') throw EZipKeeper(ZK_ERR(zuDrv, 124), root_);
    // A letter outside A to Z, or one not among the logical drives, throws.
    if (!(GetLogicalDrives() & (1u << (letter_ - L'A')))) throw EZipKeeper(ZK_ERR(zuDrv, 120), root_);
  }
  TQuietErrors quiet;
  wchar_t label[256] = {};
  DWORD serial = 0, nameLength = 255, flags = 0;
  if (GetVolumeInformationW(root_.c_str(), label, 255, &serial, &nameLength, &flags, nullptr, 0)) {
    label_ = label;
    serial_ = serial;
    labelUnreadable_ = false;
    RefreshSpace(7);
  } else {
    // ERROR_GEN_FAILURE counts as ready only when acceptNotReady is set.
    readyAnyway = GetLastError() == ERROR_GEN_FAILURE && acceptNotReady;
  }
  if (letter_ == 0) return true;
  // UNC roots always answer true; drive letters need the size read.
  return totalSize_ != -1 || readyAnyway;
}

bool TZKWorkDrive::SetVolLabel(const std::wstring& label) {
  // The volume is read before and after so the cached label matches.
  if (!removableFloppy_ || !ReadVolume(false) || labelUnreadable_) return false;
  const bool ok = ::SetVolumeLabelW(root_.c_str(), label.c_str());
  ReadVolume(false);
  return ok;
}

void TZKWorkDrive::RefreshSpace(unsigned flags) {
  DWORD spc = sectorsPerCluster_, bps = bytesPerSector_, freeC = 0, totalC = 0;
  if (GetDiskFreeSpaceW(root_.c_str(), &spc, &bps, &freeC, &totalC)) {
    sectorsPerCluster_ = spc;
    freeClusters_ = freeC;
    totalClusters_ = totalC;
  }
  ULARGE_INTEGER avail{}, total{}, totalFree{};
  std::int64_t freeBytes, totalBytes;
  if (GetDiskFreeSpaceExW(root_.c_str(), &avail, &total, &totalFree)) {
    freeBytes = static_cast<std::int64_t>(avail.QuadPart);
    totalBytes = static_cast<std::int64_t>(total.QuadPart);
  } else {
    const std::int64_t cluster = static_cast<std::int64_t>(bps) * sectorsPerCluster_;
    // Example: 512 bytes times 8 sectors times 1000 free clusters gives 4,096,000 bytes.
    freeBytes = cluster * freeClusters_;
    totalBytes = cluster * totalClusters_;
  }
  // Bit 1 stores free space, 2 total size, 4 bytes per sector; ReadVolume passes 7 for all.
  if (flags & 1) freeSpace_ = freeBytes;
  if (flags & 2) totalSize_ = totalBytes;
  if (flags & 4) bytesPerSector_ = bps;
}
