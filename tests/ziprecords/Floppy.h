#pragma once
// A simulated floppy drive for tests of removable-disk spanning.
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/Files.h"

// A drive letter (A or B) as a removable disk over a folder of the build tree (Wine's mount
// manager defines drives at run time); disks are folders the test swaps in and out when the
// component asks.
class TFloppy {
public:
  TFloppy(const std::string& unixFolder, wchar_t letter) : letter_(static_cast<wchar_t>(letter | 0x20)), root_(std::wstring(1, letter) + L":\\") {
    unixDir_ = unixFolder + "/floppy";
    std::wstring wdir = L"Z:" + std::wstring(unixDir_.begin(), unixDir_.end());
    for (auto& c : wdir)
      if (c == L'/') c = L'\\';
    store_ = wdir + L"_disks\\";
    CreateDirectoryW(wdir.c_str(), nullptr);
    CreateDirectoryW(store_.c_str(), nullptr);
    ok_ = Define(letter_, DRIVE_REMOVABLE, unixDir_);
    if (ok_) Empty(root_);
  }
  ~TFloppy() {
    if (!ok_) return;
    Empty(root_);
    Define(letter_, DRIVE_NO_ROOT_DIR, "");
  }
  bool Ok() const { return ok_ && GetDriveTypeW(root_.c_str()) == DRIVE_REMOVABLE; }
  // Takes the disk in the drive out (keeping it as disk n) and puts disk m in.
  void Swap(int m) {
    Eject();
    Empty(root_);
    MoveAll(Disk(m), root_);
    // A disk brings its own label; the drive reads it when it is defined anew.
    if (!labels_[m].empty()) testsupport::WriteWhole(root_ + L".windows-label", std::string(labels_[m].begin(), labels_[m].end()));
    Define(letter_, DRIVE_NO_ROOT_DIR, "");
    Define(letter_, DRIVE_REMOVABLE, unixDir_);
    inDrive_ = m;
  }
  void Eject() {
    if (inDrive_ <= 0) return;
    std::string label = testsupport::ReadWhole(root_ + L".windows-label");
    while (!label.empty() && (label.back() == '\n' || label.back() == '\r')) label.pop_back();
    labels_[inDrive_] = std::wstring(label.begin(), label.end());
    DeleteFileW((root_ + L".windows-label").c_str());
    MoveAll(root_, Disk(inDrive_));
    inDrive_ = 0;
  }
  std::wstring& Label(int n) { return labels_[n]; }
  // Empties disks 1 to count (left over from an earlier run).
  void ClearDisks(int count) {
    for (int n = 1; n <= count; ++n) Empty(Disk(n));
  }
  std::wstring Disk(int n) {
    const std::wstring d = store_ + std::to_wstring(n) + L"\\";
    CreateDirectoryW(d.c_str(), nullptr);
    return d;
  }

private:
  static bool Define(wchar_t letter, ULONG type, const std::string& unixPath) {
    struct TUnixDrive {
      ULONG size, type, fsType;
      DWORD serial;
      ULONGLONG unixDev;
      WCHAR letter;
      USHORT mountPointOffset, deviceOffset, labelOffset;
    };
    std::vector<char> buf(sizeof(TUnixDrive) + unixPath.size() + 1, '\0');
    auto* d = reinterpret_cast<TUnixDrive*>(buf.data());
    d->size = static_cast<ULONG>(buf.size());
    d->type = type;
    d->letter = letter;
    d->mountPointOffset = unixPath.empty() ? 0 : sizeof(TUnixDrive);
    std::memcpy(buf.data() + sizeof(TUnixDrive), unixPath.c_str(), unixPath.size());
    HANDLE mgr = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (mgr == INVALID_HANDLE_VALUE) return false;
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(mgr, CTL_CODE(0x6D, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS),
                                    buf.data(), d->size, nullptr, 0, &got, nullptr);
    CloseHandle(mgr);
    return ok != 0;
  }
  static void MoveAll(const std::wstring& from, const std::wstring& to) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((from + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      DeleteFileW((to + fd.cFileName).c_str());
      MoveFileW((from + fd.cFileName).c_str(), (to + fd.cFileName).c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  static void Empty(const std::wstring& dir) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((dir + fd.cFileName).c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }

  wchar_t letter_;  // lower case, as the mount manager takes it
  std::wstring root_;
  std::string unixDir_;
  std::wstring store_;
  std::map<int, std::wstring> labels_;
  bool ok_ = false;
  int inDrive_ = 0;
};
