/*
 * Wraps the system's wide-character file calls for the component: existence tests, create, open,
 * close, rename, remove, recursive folder creation, shell deletion, system error text, and a
 * directory search filtered by attributes. The search keeps its handle and excluded attributes in
 * _Z_TSearchRec. _Z_FindFirst opens it, Admit skips unwanted entries and fills the record, and
 * _Z_FindNext continues on the same handle. _Z_FindClose must end any search that found something.
 * File times come back as local DOS date-times through FileTimeToDOSDateTime.
 */
#include "zip/ZKWFuncs.h"

#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "rtl/Handles.h"
#include "zip/ZKUtils.h"

bool ZKDeleteFile(const std::wstring& name) { return DeleteFileW(name.c_str()) != 0; }

bool ZKDirExists(const std::wstring& name) {
  // An empty name, or just "\", stands for the current folder and counts as existing.
  if (name.empty()) return true;
  std::wstring dir = name;
  if (dir.back() == L'\\') dir.pop_back();
  if (dir.empty()) return true;
  DWORD attrs = GetFileAttributesW(dir.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool ZKFileExists(const std::wstring& name) {
  DWORD attrs = GetFileAttributesW(name.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) return !(attrs & FILE_ATTRIBUTE_DIRECTORY);
  // A missing file, a missing folder or a bad name is final. Any other error falls back to a
  // search.
  DWORD err = GetLastError();
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME) return false;
  // Attributes of a locked file may be unreadable; a search still sees it.
  WIN32_FIND_DATAW data;
  if (!TFindHandle(FindFirstFileW(name.c_str(), &data))) return false;
  return !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring ZKSysErrorText(std::uint32_t code) {
  wchar_t* buf = nullptr;
  // Language 0 lets the system choose. The system allocates buf, which LocalFree releases, and a
  // code with no text gives an empty string.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = buf ? buf : L"";
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return text;
}

TZKFileHandle ZKCreateFile(const std::wstring& name) {
  return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

TZKFileHandle ZKOpenFile(const std::wstring& name, unsigned mode) {
  static constexpr DWORD kAccess[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
  static constexpr DWORD kShare[] = {0, 0, FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE};
  // Example: 0x22 gives read and write access with FILE_SHARE_READ. Access 3, or any mode above
  // 79, fails without a call, and every mode up to 79 keeps both table indexes in range.
  if ((mode & 3) > 2 || mode > 79 || (mode >> 4) > 4) return kZKInvalidFile;
  return CreateFileW(name.c_str(), kAccess[mode & 3], kShare[mode >> 4], nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

void ZKCloseFile(TZKFileHandle handle) {
  // The invalid value and a null handle are both ignored.
  if (handle != kZKInvalidFile && handle) CloseHandle(handle);
}

bool ZKRemoveDir(const std::wstring& name) { return RemoveDirectoryW(name.c_str()) != 0; }

bool ZKRenameFile(const std::wstring& from, const std::wstring& to) { return MoveFileW(from.c_str(), to.c_str()) != 0; }

bool ZKForceDirectory(const std::wstring& path, const std::function<bool(const std::wstring&)>& create) {
  std::wstring dir = DelimitPath(path, false);
  if (dir.empty() || ZKDirExists(dir)) return true;
  std::size_t slash = dir.find_last_of(L"\\/");
  // A drive root or a share name has no parent to make.
  if (slash != std::wstring::npos && slash > 0 && dir[slash - 1] != L':' && dir[slash - 1] != L'\\') {
    if (!ZKForceDirectory(dir.substr(0, slash), create)) return false;
  }
  // A bare drive that does not exist cannot be created.
  if (dir.size() == 2 && dir[1] == L':') return false;
  bool made = create ? create(dir) : CreateDirectoryW(dir.c_str(), nullptr) != 0;
  // A failed create still counts as success when the folder exists afterwards.
  return made || ZKDirExists(dir);
}

int ZKEraseFile(const std::wstring& name, bool permanently) {
  std::wstring full = name;
  // A name without "\" or ":" gets the current folder in front, so the shell receives a full path.
  // When the current folder does not fit in MAX_PATH, the name stays as given.
  if (full.find_first_of(L"\\:") == std::wstring::npos) {
    wchar_t cwd[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
    if (n > 0 && n < MAX_PATH) full = PathConcat(cwd, name);
  }
  if (!ZKFileExists(full)) return -1;
  std::vector<wchar_t> from(full.begin(), full.end());
  from.push_back(0);
  from.push_back(0);  // the shell reads a list ended by an empty name
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.data();
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  if (!permanently) op.fFlags |= FOF_ALLOWUNDO;
  // 0 means success; any other value is the shell's own error code.
  return SHFileOperationW(&op);
}

namespace {

std::uint32_t LocalDOSTime(const FILETIME& utc) {
  return FileTimeToDOSDateTime((static_cast<std::uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime);
}

// Moves to the first entry at or after the current one that the search admits.
int Admit(_Z_TSearchRec& rec, WIN32_FIND_DATAW& data) {
  for (;;) {
    // Skips entries whose attributes meet ExcludeAttr. The loop ends at the first admitted entry
    // or with FindNextFileW's error, ERROR_NO_MORE_FILES once the folder is exhausted.
    if ((data.dwFileAttributes & rec.ExcludeAttr) == 0) {
      rec.Time = LocalDOSTime(data.ftLastWriteTime);
      rec.Size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      rec.Attr = data.dwFileAttributes;
      rec.Name = data.cFileName;
      return 0;
    }
    if (!FindNextFileW(rec.FindHandle, &data)) return static_cast<int>(GetLastError());
  }
}

}  // namespace

int _Z_FindFirst(const std::wstring& path, std::uint32_t attr, _Z_TSearchRec& rec) {
  // Only the hidden, system, volume and folder bits can exclude, so read-only and archive entries
  // are always admitted. attr zfaDirectory, for example, still leaves hidden, system and volume
  // entries out.
  rec.ExcludeAttr = ~attr & (zfaHidden | zfaSysFile | zfaVolumeID | zfaDirectory);
  WIN32_FIND_DATAW data;
  rec.FindHandle = FindFirstFileW(path.c_str(), &data);
  if (rec.FindHandle == INVALID_HANDLE_VALUE) {
    rec.FindHandle = nullptr;
    return static_cast<int>(GetLastError());
  }
  int result = Admit(rec, data);
  // A failed first match closes the handle, so only a 0 result leaves a search open.
  if (result != 0) _Z_FindClose(rec);
  return result;
}

int _Z_FindNext(_Z_TSearchRec& rec) {
  // A closed or never-opened search reports no more files.
  if (!rec.FindHandle) return ERROR_NO_MORE_FILES;
  WIN32_FIND_DATAW data;
  if (!FindNextFileW(rec.FindHandle, &data)) return static_cast<int>(GetLastError());
  return Admit(rec, data);
}

void _Z_FindClose(_Z_TSearchRec& rec) {
  if (rec.FindHandle) FindClose(rec.FindHandle);
  rec.FindHandle = nullptr;
}

std::int64_t ZKFileAge(const std::wstring& name) {
  _Z_TSearchRec rec;
  // zfaAnyFile without the volume bit also admits folders, so a folder name yields its time too.
  // Time stays valid after closing, since closing clears only the handle.
  if (_Z_FindFirst(name, zfaAnyFile & ~zfaVolumeID, rec) != 0) return -1;
  _Z_FindClose(rec);
  return rec.Time;
}
