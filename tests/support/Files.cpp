/*
 * Implements the whole-file and scratch-folder helpers once, as templates over an Api policy
 * (TWide or TNarrow) with S as the matching string type. The policy maps each step onto the W or A
 * Windows call. THandle and TFind close their handles on scope exit, so every early return
 * releases them. Write makes the parent folders first; Remove deletes a tree depth first after
 * clearing attributes; Fresh combines the two. Unique builds names from the temporary folder, the
 * process id and one shared counter.
 */
#include "tests/support/Files.h"

#include <windows.h>

#include <stdexcept>

namespace testsupport {
namespace {

// The wide and the narrow calls side by side, so that each routine below is written once.
struct TWide {
  using Find = WIN32_FIND_DATAW;
  static HANDLE Open(const std::wstring& n, DWORD access, DWORD share, DWORD how) {
    return CreateFileW(n.c_str(), access, share, nullptr, how, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  static DWORD Attributes(const std::wstring& n) { return GetFileAttributesW(n.c_str()); }
  static void SetNormal(const std::wstring& n) { SetFileAttributesW(n.c_str(), FILE_ATTRIBUTE_NORMAL); }
  // These calls do not report failure: MakeDir on an existing folder, or Delete of a missing file,
  // simply does nothing.
  static void MakeDir(const std::wstring& n) { CreateDirectoryW(n.c_str(), nullptr); }
  static void RemoveDir(const std::wstring& n) { RemoveDirectoryW(n.c_str()); }
  static void Delete(const std::wstring& n) { DeleteFileW(n.c_str()); }
  static HANDLE FindFirst(const std::wstring& n, Find& f) { return FindFirstFileW(n.c_str(), &f); }
  static bool FindNext(HANDLE h, Find& f) { return FindNextFileW(h, &f) != 0; }
  static std::wstring Temp() {
    wchar_t t[MAX_PATH + 1];
    // The string takes the length GetTempPathW reports as copied, which ends in a backslash; a
    // failed call returns 0 and gives an empty string.
    return std::wstring(t, GetTempPathW(MAX_PATH + 1, t));
  }
  static std::wstring Number(unsigned long n) { return std::to_wstring(n); }
};

struct TNarrow {
  using Find = WIN32_FIND_DATAA;
  static HANDLE Open(const std::string& n, DWORD access, DWORD share, DWORD how) {
    return CreateFileA(n.c_str(), access, share, nullptr, how, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  static DWORD Attributes(const std::string& n) { return GetFileAttributesA(n.c_str()); }
  static void SetNormal(const std::string& n) { SetFileAttributesA(n.c_str(), FILE_ATTRIBUTE_NORMAL); }
  static void MakeDir(const std::string& n) { CreateDirectoryA(n.c_str(), nullptr); }
  static void RemoveDir(const std::string& n) { RemoveDirectoryA(n.c_str()); }
  static void Delete(const std::string& n) { DeleteFileA(n.c_str()); }
  static HANDLE FindFirst(const std::string& n, Find& f) { return FindFirstFileA(n.c_str(), &f); }
  static bool FindNext(HANDLE h, Find& f) { return FindNextFileA(h, &f) != 0; }
  static std::string Temp() {
    char t[MAX_PATH + 1];
    return std::string(t, GetTempPathA(MAX_PATH + 1, t));
  }
  static std::string Number(unsigned long n) { return std::to_string(n); }
};

// Owns a file handle. INVALID_HANDLE_VALUE, which CreateFile returns on failure, marks "no handle"
// and is never closed.
class THandle {
public:
  explicit THandle(HANDLE h) : h_(h) {}
  ~THandle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE Get() const { return h_; }
  bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }

private:
  HANDLE h_;
};

// The same for a search handle, which has to be closed with FindClose rather than CloseHandle.
class TFind {
public:
  explicit TFind(HANDLE h) : h_(h) {}
  ~TFind() {
    if (h_ != INVALID_HANDLE_VALUE) FindClose(h_);
  }
  TFind(const TFind&) = delete;
  TFind& operator=(const TFind&) = delete;
  HANDLE Get() const { return h_; }
  bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }

private:
  HANDLE h_;
};

template <class S>
S WithSlash(S folder) {
  // Only a missing slash is added, so "C:\tmp" becomes "C:\tmp\", "C:\tmp/" stays as it is, and an
  // empty name becomes "\".
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
  return folder;
}

template <class Api, class S>
std::string Read(const S& name, const std::string& ifMissing) {
  // Sharing read and write lets a test read a file that another handle still has open for writing.
  THandle file(Api::Open(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  if (!file.Valid()) return ifMissing;
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  return bytes;
}

// Makes every folder on the way to the last "\" of path.
template <class Api, class S>
void MakeParents(const S& path) {
  // Starts at index 3 to skip a drive root like "C:\". So "C:\a\b\f.txt" makes "C:\a" and then
  // "C:\a\b", and the part after the last slash is never made. A trailing slash therefore makes
  // the folder itself.
  for (std::size_t at = 3; at < path.size(); ++at)
    if (path[at] == '\\' || path[at] == '/') Api::MakeDir(path.substr(0, at));
}

template <class Api, class S>
void Write(const S& name, const std::string& bytes) {
  MakeParents<Api>(name);
  // Share mode 0 keeps other handles out while writing, and CREATE_ALWAYS truncates an existing
  // file.
  THandle file(Api::Open(name, GENERIC_WRITE, 0, CREATE_ALWAYS));
  DWORD put = 0;
  // A short write fails just as a failed call does: each byte must be written.
  if (!file.Valid() || !WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) ||
      put != bytes.size())
    throw std::runtime_error("a test file could not be written");
}

template <class Api, class S>
void Remove(const S& folder) {
  const S dir = WithSlash(folder);
  typename Api::Find found;
  {
    // The scope closes the search handle before the folder itself is removed. dir ends in a slash,
    // so the pattern is dir followed by *. A missing folder gives an invalid handle, and the loop
    // is skipped.
    TFind find(Api::FindFirst(dir + static_cast<typename S::value_type>('*'), found));
    if (find.Valid()) {
      do {
        const S name = found.cFileName;
        // The "." and ".." entries stand for the folder itself and its parent, and must not be
        // descended into.
        if (name == S(1, '.') || name == S(2, '.')) continue;
        const S path = dir + name;
        // Clearing the attributes first lets read-only files and folders be deleted.
        Api::SetNormal(path);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          Remove<Api>(path);
        else
          Api::Delete(path);
      } while (Api::FindNext(find.Get(), found));
    }
  }
  // The trailing slash is dropped for RemoveDir. A folder that is missing or could not be emptied
  // stays, and no error is raised.
  Api::RemoveDir(dir.substr(0, dir.size() - 1));
}

template <class Api, class S>
S Fresh(const S& folder) {
  const S dir = WithSlash(folder);
  // Remove on a missing folder does nothing, so Fresh serves both new and existing folders.
  // MakeParents on a name ending in a slash then makes the folder itself.
  Remove<Api>(dir);
  MakeParents<Api>(dir);
  return dir;
}

// Shared by both string kinds and by all threads. InterlockedIncrement gives each call its own
// number, starting at 1.
long serial = 0;

template <class Api, class S>
S Unique(const S& prefix) {
  const S under = S(1, '_');
  // For prefix "zk" in process 1234, the first call gives the temporary folder followed by
  // zk_1234_1.
  return Api::Temp() + prefix + under + Api::Number(GetCurrentProcessId()) + under +
         Api::Number(static_cast<unsigned long>(InterlockedIncrement(&serial)));
}

}  // namespace

std::string ReadWhole(const std::wstring& name, const std::string& ifMissing) { return Read<TWide>(name, ifMissing); }
std::string ReadWhole(const std::string& name, const std::string& ifMissing) { return Read<TNarrow>(name, ifMissing); }
void WriteWhole(const std::wstring& name, const std::string& bytes) { Write<TWide>(name, bytes); }
void WriteWhole(const std::string& name, const std::string& bytes) { Write<TNarrow>(name, bytes); }
// A file and a folder both count as existing; INVALID_FILE_ATTRIBUTES also comes back when access
// to the name fails.
bool Exists(const std::wstring& name) { return TWide::Attributes(name) != INVALID_FILE_ATTRIBUTES; }
bool Exists(const std::string& name) { return TNarrow::Attributes(name) != INVALID_FILE_ATTRIBUTES; }
void RemoveTree(const std::wstring& folder) { Remove<TWide>(folder); }
void RemoveTree(const std::string& folder) { Remove<TNarrow>(folder); }
std::wstring FreshFolder(const std::wstring& folder) { return Fresh<TWide>(folder); }
std::string FreshFolder(const std::string& folder) { return Fresh<TNarrow>(folder); }
std::wstring UniqueTempName(const std::wstring& prefix) { return Unique<TWide>(prefix); }
std::string UniqueTempName(const std::string& prefix) { return Unique<TNarrow>(prefix); }

}  // namespace testsupport
