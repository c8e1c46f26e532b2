/*
 * Puts the engine's Windows calls behind plain functions: text conversion between code pages, an
 * owned file handle, and conversion between DOS date-times (local) and FILETIME ticks (UTC). It
 * also covers folder listing and lookup, path string splitting, and temporary-file, move, delete
 * and attribute helpers. ZEFile's Read and Write loop in chunks and raise ZEError on failure,
 * while the free functions report failure through a bool or an empty result. The string helpers
 * WithSlash, FolderOf and NameOf feed ListFolder, StatPath, MakeFolders and RemoveStaleTempFiles.
 */
#include "zipengine/ZESystem.h"

#include <windows.h>
#include <shellapi.h>
#include <ntsecapi.h>

#include "zipengine/shared/ZKEngineAbi.h"
#include "zipengine/ZEError.h"
#include "zipengine/shared/ZEPaths.h"

namespace ze {

std::wstring Widen(const std::string& s, unsigned codePage) {
  // Returns early because the system call fails on a zero length. The first call asks for the size
  // needed and the second fills a string of exactly that size; a failed conversion gives n of 0
  // and an empty string.
  if (s.empty()) return {};
  // kCpAnsi and kCpOem map to the system's current pages; any other value, such as kCpUtf8, passes
  // through as a code page number.
  const UINT cp = codePage == kCpOem ? CP_OEMCP : codePage == kCpAnsi ? CP_ACP : codePage;
  const int n = MultiByteToWideChar(cp, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(cp, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const std::wstring& s, unsigned codePage) {
  if (s.empty()) return {};
  const UINT cp = codePage == kCpOem ? CP_OEMCP : codePage == kCpAnsi ? CP_ACP : codePage;
  const int n = WideCharToMultiByte(cp, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
  std::string a(n, '\0');
  WideCharToMultiByte(cp, 0, s.data(), int(s.size()), a.data(), n, nullptr, nullptr);
  return a;
}

bool NarrowOemExact(const std::wstring& s, std::string& out) {
  out = Narrow(s, kCpOem);
  // Characters with no OEM form are replaced while narrowing, so widening back no longer gives the
  // input: an exact round trip is the test.
  return Widen(out, kCpOem) == s;
}

bool IsValidUtf8(const std::string& s) {
  if (s.empty()) return true;
  // MB_ERR_INVALID_CHARS makes the size query fail with 0 on any malformed sequence instead of
  // substituting a replacement character.
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0) > 0;
}

ZEFile::~ZEFile() { Close(); }

bool ZEFile::OpenRead(const std::wstring& path) {
  Close();
  // Shares read and write, so a file another program still has open for writing can be read; the
  // sequential-scan flag is only a caching hint.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = h;
  return true;
}

bool ZEFile::Create(const std::wstring& path) {
  Close();
  // No sharing plus CREATE_ALWAYS: an existing file is truncated, and nobody else may open it
  // while this handle lives.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = h;
  return true;
}

bool ZEFile::CreateNew(const std::wstring& path) {
  Close();
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = h;
  return true;
}

void ZEFile::Close() {
  // nullptr marks a closed file, and a failed open never stores INVALID_HANDLE_VALUE, so calling
  // Close on a closed file does nothing.
  if (handle_) CloseHandle(handle_);
  handle_ = nullptr;
}

std::size_t ZEFile::Read(void* buf, std::size_t n) {
  std::size_t total = 0;
  while (total < n) {
    DWORD got = 0;
    // Each call moves at most 16 MiB so the count fits a DWORD; for 40 MiB the loop reads 16, 16
    // and 8 MiB.
    const DWORD want = DWORD(n - total > 0x1000000 ? 0x1000000 : n - total);
    if (!ReadFile(handle_, static_cast<char*>(buf) + total, want, &got, nullptr))
      throw ZEError{zkabi::zeRead, L"Read failed"};
    // Success with zero bytes means end of file, so the total can fall short of n.
    if (got == 0) break;
    total += got;
  }
  return total;
}

void ZEFile::Write(const void* buf, std::size_t n) {
  std::size_t total = 0;
  while (total < n) {
    DWORD put = 0;
    const DWORD want = DWORD(n - total > 0x1000000 ? 0x1000000 : n - total);
    // A write that succeeds but moves nothing is raised as a failure, which keeps the loop from
    // spinning forever.
    if (!WriteFile(handle_, static_cast<const char*>(buf) + total, want, &put, nullptr) || put == 0)
      throw ZEError{zkabi::zeWrite, L"Write failed"};
    total += put;
  }
}

void ZEFile::Seek(std::uint64_t pos) {
  LARGE_INTEGER li;
  li.QuadPart = LONGLONG(pos);
  if (!SetFilePointerEx(handle_, li, nullptr, FILE_BEGIN)) throw ZEError{zkabi::zeSeek, L"Seek failed"};
}

std::uint64_t ZEFile::Position() {
  LARGE_INTEGER zero{}, pos{};
  // Moving by zero from the current position reports that position.
  if (!SetFilePointerEx(handle_, zero, &pos, FILE_CURRENT)) throw ZEError{zkabi::zeSeek, L"Seek failed"};
  return std::uint64_t(pos.QuadPart);
}

void ZEFile::Truncate() {
  // Cuts the file at the current position, so Seek there first.
  if (!SetEndOfFile(handle_)) throw ZEError{zkabi::zeWrite, L"Truncate failed"};
}

std::uint64_t ZEFile::Size() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_, &size)) throw ZEError{zkabi::zeRead, L"Size unknown"};
  return std::uint64_t(size.QuadPart);
}

bool ZEFile::ReadAt(std::uint64_t pos, void* buf, std::size_t n) {
  try {
    Seek(pos);
    // A raised failure and a short read both come back as false.
    return Read(buf, n) == n;
  } catch (const ZEError&) {
    return false;
  }
}

static FILETIME DosToFileTime(std::uint32_t dos) {
  FILETIME local{}, utc{};
  // The high 16 bits hold the date and the low 16 the time; DOS times are local, so the result is
  // shifted to UTC.
  DosDateTimeToFileTime(WORD(dos >> 16), WORD(dos & 0xFFFF), &local);
  LocalFileTimeToFileTime(&local, &utc);
  return utc;
}

static std::uint32_t FileTimeToDos(const FILETIME& utc) {
  FILETIME local{};
  WORD d = 0, t = 0;
  FileTimeToLocalFileTime(&utc, &local);
  // Times the DOS format cannot hold, such as years before 1980, fall back to the fixed value.
  if (!FileTimeToDosDateTime(&local, &d, &t)) return (1 << 21) | (1 << 16);  // 1980-01-01
  return (std::uint32_t(d) << 16) | t;
}

void ZEFile::SetDosTime(std::uint32_t dosTime) {
  const FILETIME ft = DosToFileTime(dosTime);
  // Only the last-write time is set; creation and access times stay as they are.
  SetFileTime(handle_, nullptr, nullptr, &ft);
}

void ZEFile::SetTimes(const ZETimes& t) {
  FILETIME m, a, c;
  auto put = [](std::uint64_t ticks, FILETIME& ft) -> const FILETIME* {
    // A zero tick count gives a null pointer, which leaves that time unchanged on disk.
    if (!ticks) return nullptr;
    ft.dwLowDateTime = DWORD(ticks);
    ft.dwHighDateTime = DWORD(ticks >> 32);
    return &ft;
  };
  SetFileTime(handle_, put(t.Created, c), put(t.Accessed, a), put(t.Modified, m));
}

// Joins the FILETIME halves into one 64-bit count of 100-nanosecond ticks.
static std::uint64_t Ticks(const FILETIME& ft) { return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

std::uint32_t NowDos() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return FileTimeToDos(ft);
}

static ZEFound FromFind(const WIN32_FIND_DATAW& fd) {
  ZEFound f;
  f.Name = fd.cFileName;
  f.Attributes = fd.dwFileAttributes;
  f.IsDir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  f.Size = (std::uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
  f.DosTime = FileTimeToDos(fd.ftLastWriteTime);
  f.Times = {Ticks(fd.ftLastWriteTime), Ticks(fd.ftLastAccessTime), Ticks(fd.ftCreationTime)};
  return f;
}

std::vector<ZEFound> ListFolder(const std::wstring& folder, const std::wstring& pattern) {
  std::vector<ZEFound> out;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((WithSlash(folder) + pattern).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    const std::wstring n = fd.cFileName;
    // The find calls also return the entries for the folder itself and its parent.
    if (n == L"." || n == L"..") continue;
    out.push_back(FromFind(fd));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return out;
}

bool StatPath(const std::wstring& path, ZEFound& found) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d)) return false;
  found.Name = NameOf(path);
  found.Attributes = d.dwFileAttributes;
  found.IsDir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  found.Size = (std::uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  found.DosTime = FileTimeToDos(d.ftLastWriteTime);
  found.Times = {Ticks(d.ftLastWriteTime), Ticks(d.ftLastAccessTime), Ticks(d.ftCreationTime)};
  return true;
}

bool FolderExists(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool MakeFolders(const std::wstring& path) {
  std::wstring p = path;
  while (!p.empty() && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
  // Trailing separators are stripped first, then the recursion climbs towards the root, where a
  // bare drive such as "C:" counts as present. For "C:\a\b\" it creates C:\a, then C:\a\b.
  if (p.empty() || FolderExists(p)) return true;
  if (p.size() == 2 && p[1] == L':') return true;
  const std::wstring parent = FolderOf(p);
  if (!parent.empty() && parent != p && !MakeFolders(parent)) return false;
  // A failed create still counts as success when the folder exists by then, for instance made
  // meanwhile by another process.
  return CreateDirectoryW(p.c_str(), nullptr) || FolderExists(p);
}

std::wstring FullPath(const std::wstring& path) {
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 4, buf, nullptr);
  // A result of 0 is a failure, and one at least the buffer size is the length that would be
  // needed; both return the path unchanged.
  if (n == 0 || n >= MAX_PATH * 4) return path;
  return std::wstring(buf, n);
}

std::wstring CurrentFolder() {
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, buf);
  // A folder path too long for the buffer gives an empty string.
  return std::wstring(buf, n < MAX_PATH * 4 ? n : 0);
}

std::wstring WithSlash(const std::wstring& folder) {
  if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/') return folder;
  return folder + L'\\';
}

std::wstring FolderOf(const std::wstring& path) {
  const auto i = path.find_last_of(L"\\/");
  if (i == std::wstring::npos) return L"";
  // A separator right after a drive letter is kept, so "C:\x" gives "C:\" and not "C:".
  if (i == 2 && path[1] == L':') return path.substr(0, 3);
  return path.substr(0, i);
}

std::wstring NameOf(const std::wstring& path) {
  // The colon counts as a separator, so "C:x" gives "x".
  const auto i = path.find_last_of(L"\\/:");
  return i == std::wstring::npos ? path : path.substr(i + 1);
}

std::wstring MakeTempFile(const std::wstring& folder, const std::wstring& prefix) {
  wchar_t buf[MAX_PATH];
  // An empty folder means the current one; unique number 0 makes the system pick a free name and
  // create the file.
  if (!GetTempFileNameW(folder.empty() ? L"." : folder.c_str(), prefix.c_str(), 0, buf)) return L"";
  return buf;
}

void RemoveStaleTempFiles(const std::wstring& folder, const std::wstring& prefix) {
  for (const auto& f : ListFolder(folder, prefix + L"*.tmp")) {
    // The system's temporary names: the prefix, up to four hexadecimal digits, ".tmp".
    const std::wstring key = FoldKey(f.Name);
    // Computed before the length check but used only after it passes. For prefix "ze" and
    // "ze1a2.tmp", digits is 9 - 2 - 4 = 3, and the first non-hexadecimal character after the
    // prefix must then be the dot at position 5.
    const std::size_t digits = key.size() - prefix.size() - 4;
    if (f.IsDir || key.size() < prefix.size() + 5 || digits > 4 || key.compare(0, prefix.size(), FoldKey(prefix)) != 0 ||
        key.find_first_not_of(L"0123456789abcdef", prefix.size()) != prefix.size() + digits)
      continue;
    // Opened for nobody else to share: this fails while any process still has the file open.
    HANDLE h = CreateFileW((WithSlash(folder) + f.Name).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    // With delete-on-close the file goes away when this handle closes; a failed open leaves the
    // file where it is.
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
}

bool MoveReplace(const std::wstring& from, const std::wstring& to) {
  // Copy-allowed lets the move cross volumes by copying and then deleting the source.
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0;
}

bool DeletePath(const std::wstring& path, bool allowUndo) {
  if (allowUndo) {
    std::wstring from = path;
    from.push_back(L'\0');  // the list ends with a double zero
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    // c_str supplies the second zero after the one pushed above.
    op.pFrom = from.c_str();
    op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    // The shell can report success without removing the item, so the path must also be gone.
    if (SHFileOperationW(&op) == 0 && !op.fAnyOperationsAborted && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
      return true;
    return false;
  }
  // Clearing the attributes first lets a read-only file be deleted.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(path.c_str()) != 0;
}

bool RemoveFolder(const std::wstring& path) { return RemoveDirectoryW(path.c_str()) != 0; }

bool SetAttributes(const std::wstring& path, std::uint32_t attributes) {
  return SetFileAttributesW(path.c_str(), attributes) != 0;
}

std::uint32_t GetAttributes(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

bool SetFolderTime(const std::wstring& path, std::uint32_t dosTime) {
  // Backup semantics are needed to open a folder at all, and write-attributes access is enough for
  // SetFileTime.
  HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const FILETIME ft = DosToFileTime(dosTime);
  const BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
  return ok != 0;
}

void RandomBytes(unsigned char* out, std::size_t n) {
  if (!RtlGenRandom(out, ULONG(n))) throw ZEError{zkabi::zeFatal, L"No random source"};
}

// Must be called right after the failing call, before another system call overwrites the value.
std::uint32_t SystemErrorCode() { return GetLastError(); }

}  // namespace ze
