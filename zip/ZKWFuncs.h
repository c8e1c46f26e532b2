#pragma once
// File functions of the zip component on UTF-16 names (the system's wide interface).
#include <cstdint>
#include <functional>
#include <string>

// A file handle as the system gives it; kZKInvalidFile when none.
using TZKFileHandle = void*;
inline TZKFileHandle const kZKInvalidFile = reinterpret_cast<TZKFileHandle>(static_cast<std::intptr_t>(-1));

bool ZKDeleteFile(const std::wstring& name);
// True for an empty name; a trailing "\" is ignored.
bool ZKDirExists(const std::wstring& name);
// An existing file, not a folder.
bool ZKFileExists(const std::wstring& name);
// Read and write, no sharing, always a new file.
TZKFileHandle ZKCreateFile(const std::wstring& name);
// mode: access in the low 2 bits (0 read, 1 write, 2 both), sharing in mode / 16 (0 and 1 none,
// 2 deny write, 3 deny read, 4 deny none). A mode with access above 2 or above 79 fails.
TZKFileHandle ZKOpenFile(const std::wstring& name, unsigned mode);
void ZKCloseFile(TZKFileHandle handle);
bool ZKRemoveDir(const std::wstring& name);
bool ZKRenameFile(const std::wstring& from, const std::wstring& to);
// Creates every missing folder of path, parents first; create, when given, makes one folder.
bool ZKForceDirectory(const std::wstring& path, const std::function<bool(const std::wstring&)>& create = {});
// Deletes through the shell, silently, to the recycle bin unless permanently; a name without a
// folder is taken in the current folder. -1 when the file does not exist, else the shell's result.
int ZKEraseFile(const std::wstring& name, bool permanently);
// The local DOS date-time of the file's last write, or -1 when not found.
std::int64_t ZKFileAge(const std::wstring& name);
// The system's own text for an error code (a GetLastError value), without its final line break.
std::wstring ZKSysErrorText(std::uint32_t code);

// File attribute bits of a search.
enum : std::uint32_t {
  zfaReadOnly = 0x01, zfaHidden = 0x02, zfaSysFile = 0x04, zfaVolumeID = 0x08, zfaDirectory = 0x10,
  zfaArchive = 0x20, zfaAnyFile = 0x3F
};

// One directory search.
struct _Z_TSearchRec {
  std::uint32_t Time = 0;  // local DOS date-time of the last write
  std::int64_t Size = 0;
  std::uint32_t Attr = 0;
  std::wstring Name;
  void* FindHandle = nullptr;
  std::uint32_t ExcludeAttr = 0;
};

// 0 when an entry was found, else the system error; hidden, system and folder entries are
// skipped unless attr asks for them. Close every search that found something.
int _Z_FindFirst(const std::wstring& path, std::uint32_t attr, _Z_TSearchRec& rec);
int _Z_FindNext(_Z_TSearchRec& rec);
void _Z_FindClose(_Z_TSearchRec& rec);
