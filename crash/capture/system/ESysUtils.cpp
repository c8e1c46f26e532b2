/*
 * Turns configured paths and names into usable locations and reads small pieces of system state
 * for the crash facility. %NAME% references are expanded first. MakeAccessibleFilePath then tests
 * a path by opening it the way it will be used. Failing that, it moves the file name into the
 * per-user data folder, which the INI routines rely on through IniPath. Registry, file-time and
 * clock helpers give "" or 0 on failure instead of raising. IsReadableMemory walks VirtualQuery
 * regions, so SkipImportJump can follow an indirect jump without touching unmapped memory.
 */
#include "crash/capture/system/ESysUtils.h"

#include <cstring>
#include <vector>

#include "rtl/CodePages.h"
#include "rtl/FileNames.h"
#include "rtl/Files.h"
#include "rtl/Handles.h"
#include "rtl/StrUtils.h"

namespace {

// Characters that may form a name between two percent signs; any other character ends the name, so
// "%A B%" stays as it is.
bool IsNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// First try with 1024 bytes. When the value is longer, the call returns the size needed including
// the terminator, so the buffer grows to that and the call is repeated. An unset variable gives
// size 0 and so "".
std::string EnvironmentValue(const std::string& name) {
  std::vector<char> buffer(1024);
  DWORD size = GetEnvironmentVariableA(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  if (size >= buffer.size()) {
    buffer.resize(size);
    size = GetEnvironmentVariableA(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // A value that grew between the two calls gives "" rather than a cut value.
    if (size >= buffer.size()) return {};
  }
  return std::string(buffer.data(), size);
}

// The environment comes first, so a set DATE variable wins over the built-in date. Names are
// compared upper-cased, so %date% and %Date% are alike. Any other unset name leaves text
// zero-filled and gives "".
std::string VariableValue(const std::string& name) {
  std::string value = EnvironmentValue(name);
  if (!value.empty()) return value;
  char text[MAX_PATH] = {};
  const std::string upper = UpperCase(name);
  if (upper == "DATE") GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, text, sizeof text);
  else if (upper == "TIME") GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, nullptr, nullptr, text, sizeof text);
  else if (upper == "CD") GetCurrentDirectoryA(sizeof text, text);
  return text;
}

// Opens the file the way it will be used; a file the test itself created is deleted again.
bool CanUseFile(const std::string& fileName, bool readOnly) {
  if (readOnly) {
    // OPEN_EXISTING: a missing file fails the read-only test and nothing is created.
    TFileHandle file(CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    return file.Valid();
  }
  // OPEN_ALWAYS creates a missing file, which proves the folder is writable.
  TFileHandle file(CreateFileA(fileName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, 0, nullptr));
  if (!file) return false;
  // Whether it existed is the create call's own answer, so a file another process makes at the
  // same moment is never taken for ours and deleted.
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    // Delete-on-close removes the test file when the handle wrapper closes it. If that cannot be
    // set, the handle is closed first so that deleting by name can succeed.
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (!SetFileInformationByHandle(file.Get(), FileDispositionInfo, &dispose, sizeof dispose)) {
      file.Reset();
      DeleteFileA(fileName.c_str());
    }
  }
  return true;
}

}  // namespace

// Replaces each "%NAME%" with its value and resumes after the inserted text, so a value containing
// '%' is never expanded again. Example: "a%TEMP%b" with TEMP=C:\T gives i=1 and end=6; the 6
// characters are replaced and i becomes 1+4=5, at 'b'. A lone "%", "%%" (end == i+1) or "%A-" only
// moves i to end.
std::string ExpandPercentVariables(const std::string& text) {
  std::string result = text;
  std::size_t i = 0;
  while ((i = result.find('%', i)) != std::string::npos) {
    std::size_t end = i + 1;
    while (end < result.size() && IsNameChar(result[end])) ++end;
    if (end < result.size() && result[end] == '%' && end > i + 1) {
      const std::string value = VariableValue(result.substr(i + 1, end - i - 1));
      result.replace(i, end - i + 1, value);
      i += value.size();
    } else {
      i = end;
    }
  }
  return result;
}

std::string RemoveVSHostSuffix(const std::string& fileName) {
  return StringReplace(fileName, ".vshost", "", rfReplaceAll);
}

std::string EncodeUTF8Text(const std::string& text) { return AnsiToUtf8(text); }

std::string GetExeFileName() {
  char name[MAX_PATH] = {};
  const DWORD size = GetModuleFileNameA(nullptr, name, MAX_PATH);
  // A name that fills MAX_PATH may be truncated, so size >= MAX_PATH gives "" instead of a cut
  // path.
  return std::string(name, size < MAX_PATH ? size : 0);
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool ForceFolders(const std::string& path) {
  const std::string folder = ExcludeTrailingPathDelimiter(ExpandPercentVariables(path));
  // Results such as "C:" or "" count as done, since there is no folder to create there.
  if (folder.size() < 3 || IsFolder(folder)) return true;
  return ForceDirectories(folder);
}

std::string GetUserDataFolder() {
  using TGetFolderPath = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPSTR);
  // shfolder.dll is loaded at run time and freed when the wrapper goes out of scope. A missing
  // library, entry or folder gives "".
  TModuleHandle shfolder(LoadLibraryA("shfolder.dll"));
  if (!shfolder) return {};
  const auto getFolderPath = reinterpret_cast<TGetFolderPath>(
      reinterpret_cast<void*>(GetProcAddress(shfolder.Get(), "SHGetFolderPathA")));
  char path[MAX_PATH] = {};
  if (!getFolderPath || getFolderPath(nullptr, 0x001A /* CSIDL_APPDATA */, nullptr, 0, path) != S_OK) return {};
  return path;
}

std::string GetFacilityDataFolder() { return IncludeTrailingPathDelimiter(GetUserDataFolder()) + "DazideRud"; }

std::string GetSettingsFolder() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GetVersionExA(&version);
#pragma GCC diagnostic pop
  // 9x platforms keep settings in the Windows folder; NT platforms use the facility's folder under
  // the user's application data.
  if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, MAX_PATH);
    return windows;
  }
  return GetFacilityDataFolder();
}

// The expanded name is tried in place first. Only when that fails is its bare file name moved into
// the data folder, whose folders are created on the way. fileName keeps its expanded form even
// when false is returned.
bool MakeAccessibleFilePath(std::string& fileName, bool useExeSubfolder, bool readOnly) {
  fileName = ExpandPercentVariables(fileName);
  if (CanUseFile(fileName, readOnly)) return true;
  std::string folder = GetFacilityDataFolder();
  if (!ForceFolders(folder)) return false;
  if (useExeSubfolder) {
    folder = IncludeTrailingPathDelimiter(folder) + ChangeFileExt(ExtractFileName(GetExeFileName()), "");
    if (!ForceFolders(folder)) return false;
  }
  const std::string moved = IncludeTrailingPathDelimiter(folder) + ExtractFileName(fileName);
  if (!CanUseFile(moved, readOnly)) return false;
  fileName = moved;
  return true;
}

namespace {

bool IniPath(const std::string& fileName, std::string& path) {
  // A bare file name goes into the settings folder; a name with a folder is used as given.
  path = ExtractFilePath(fileName).empty() ? IncludeTrailingPathDelimiter(GetSettingsFolder()) + fileName : fileName;
  return MakeAccessibleFilePath(path, false, false);
}

}  // namespace

std::string ReadIniFileString(const std::string& fileName, const std::string& section, const std::string& key,
                              const std::string& defaultValue) {
  std::string path;
  if (!IniPath(fileName, path)) return defaultValue;
  char value[2048] = {};
  // Values longer than 2047 characters come back cut.
  GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(), value, sizeof value, path.c_str());
  return value;
}

bool WriteIniFileString(const std::string& fileName, const std::string& section, const std::string& key,
                        const std::string& value) {
  std::string path;
  return IniPath(fileName, path) &&
         WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str());
}

bool ReadRegistryString(HKEY rootKey, const std::string& subKey, const std::string& valueName, std::string& value) {
  value.clear();
  // A leading backslash is dropped so the key is relative to rootKey.
  const std::string key = !subKey.empty() && subKey[0] == '\\' ? subKey.substr(1) : subKey;
  HKEY opened;
  if (RegOpenKeyExA(rootKey, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  DWORD size = 0, type = 0;
  // The first query only learns the size in bytes; the second fills a buffer of that size.
  bool ok = RegQueryValueExA(opened, valueName.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
  std::string data(size, '\0');
  if (ok && size > 0)
    ok = RegQueryValueExA(opened, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) ==
         ERROR_SUCCESS;
  RegCloseKey(opened);
  if (!ok) return false;
  // The second query may report fewer bytes. A stored terminating NUL is removed once, so the
  // string has no trailing terminator.
  data.resize(size <= data.size() ? size : data.size());
  if (!data.empty() && data.back() == '\0') data.pop_back();
  value = data;
  return true;
}

TDateTime GetFileDateTime(const std::string& fileName) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  FILETIME local;
  SYSTEMTIME time;
  if (!GetFileAttributesExA(fileName.c_str(), GetFileExInfoStandard, &data) ||
      !FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !FileTimeToSystemTime(&local, &time))
    return 0;
  // The UTC last-write time, made local, becomes the TDateTime date part plus its time-of-day
  // fraction.
  return EncodeDate(time.wYear, time.wMonth, time.wDay) +
         EncodeTime(time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
}

int GetUtcOffsetHours() {
  SYSTEMTIME utc, local;
  GetSystemTime(&utc);
  GetLocalTime(&local);
  FILETIME u, l;
  SystemTimeToFileTime(&utc, &u);
  SystemTimeToFileTime(&local, &l);
  const auto ticks = [](const FILETIME& f) {
    return static_cast<long long>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
  };
  // FILETIMEs count 100-nanosecond units, so 36e9 of them make one hour.
  const double hours = static_cast<double>(ticks(l) - ticks(u)) / 36e9;
  // Rounds half away from zero: a lead of 5 h 30 min gives 5.5 → 6; a lag of 3 h 30 min gives -3.5
  // → -4.
  return static_cast<int>(hours < 0 ? hours - 0.5 : hours + 0.5);
}

bool IsReadableMemory(const void* address, std::size_t size) {
  auto p = reinterpret_cast<std::uintptr_t>(address);
  const std::uintptr_t end = p + size;
  // A null address, or a range that wraps past the top of the address space, fails at once.
  if (!address || end < p) return false;
  constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                              PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  // Each region from p must be committed, readable and not a guard page. p then jumps to the
  // region's end until it passes end. p == 0 stops the loop after the topmost region. A size of 0
  // still checks the region holding address.
  do {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<const void*>(p), &info, sizeof info) != sizeof info) return false;
    if (info.State != MEM_COMMIT || !(info.Protect & kReadable) || (info.Protect & PAGE_GUARD)) return false;
    p = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
  } while (p < end && p != 0);
  return true;
}

const void* SkipImportJump(const void* address) {
  const auto* code = static_cast<const std::uint8_t*>(address);
  // FF 25 is the x86 jump through a memory slot, as used by import thunks. The pointer-sized bytes
  // after the opcode are taken as the slot's address.
  if (!IsReadableMemory(code, 6) || code[0] != 0xFF || code[1] != 0x25) return address;
  const void* slot;
  std::memcpy(&slot, code + 2, sizeof slot);
  // An unreadable slot leaves the address unchanged; otherwise the slot's contents are the target.
  if (!IsReadableMemory(slot, sizeof(void*))) return address;
  const void* target;
  std::memcpy(&target, slot, sizeof target);
  return target;
}
