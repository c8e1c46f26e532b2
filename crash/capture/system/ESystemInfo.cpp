/*
 * Gathers the operating-system, user, locale, process and time facts that a crash report records.
 * It also holds process-wide actions the handler needs: ending or restarting the program, and
 * keeping address space back for when memory runs out. Every version check calls GetWindowsVersion
 * again, which asks RtlGetVersion each time. Optional system entries are looked up with
 * GetProcAddress at run time, and a missing entry gives "" or 0 instead of a failure. The reserve
 * block is shared by all threads through one atomic pointer.
 */
#include "crash/capture/system/ESystemInfo.h"

#include <tlhelp32.h>

#include <atomic>

#include "crash/capture/base/EOptionsStream.h"
#include "crash/capture/system/ESysUtils.h"
#include "crash/capture/base/ETextFormat.h"
#include "rtl/FileNames.h"
#include "rtl/Files.h"
#include "rtl/Handles.h"
#include "rtl/StrUtils.h"

namespace {

template <typename T>
T KernelProc(const char* name) {
  // kernel32 is loaded in every process, so the handle needs no matching free; a missing entry
  // gives null.
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

std::string RegistryText(const char* key, const char* value) {
  HKEY opened;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return {};
  char data[512] = {};
  // Reads at most 511 bytes, so the zero-filled buffer keeps a terminator. A missing key or value,
  // or any other query failure, gives "".
  DWORD size = sizeof data - 1;
  const bool ok = RegQueryValueExA(opened, value, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS;
  RegCloseKey(opened);
  return ok ? Trim(data) : std::string();
}

}  // namespace

TWindowsVersion GetWindowsVersion() {
  TWindowsVersion result;
  using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  const auto rtlGetVersion = reinterpret_cast<TRtlGetVersion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // A missing or failing RtlGetVersion leaves all fields zero; WindowsVersionName then yields no
  // name after the prefix.
  if (!rtlGetVersion || rtlGetVersion(&info) != 0) return result;
  result.platform = info.dwPlatformId;
  result.major = info.dwMajorVersion;
  result.minor = info.dwMinorVersion;
  result.build = info.dwBuildNumber;
  char pack[256] = {};
  WideCharToMultiByte(CP_ACP, 0, info.szCSDVersion, -1, pack, sizeof pack, nullptr, nullptr);
  result.servicePack = pack;
  return result;
}

std::string WindowsVersionName(const TWindowsVersion& v, bool wow64) {
  std::string name;
  if (v.platform == VER_PLATFORM_WIN32_WINDOWS) {
    const std::string pack = Trim(v.servicePack);
    // 9x releases are told apart by minor number (below 10, below 90, else), with the service-pack
    // letter marking the second editions.
    if (v.minor < 10) name = pack == "B" ? "95 OSR 2" : "95";
    else if (v.minor < 90) name = pack == "A" ? "98 SE" : "98";
    else name = "ME";
  } else if (v.platform == VER_PLATFORM_WIN32_NT) {
    static const struct {
      DWORD major, minor;
      const char* name;
    } kNames[] = {{4, 0, "NT 4.0"}, {5, 0, "2000"}, {5, 1, "XP"}, {6, 0, "Vista"},
                  {6, 1, "7"},      {6, 2, "8"},    {6, 3, "8.1"}, {10, 0, "10"}};
    // 5.2 is not in the table, so the WOW64 choice made here stands. A pair not listed keeps an
    // empty name, and any 4.x becomes "NT 4.0".
    if (v.major == 5 && v.minor == 2) name = wow64 ? "XP" : "2003";
    for (const auto& n : kNames)
      if (n.major == v.major && n.minor == v.minor) name = n.name;
    if (v.major == 4) name = "NT 4.0";
    if (wow64) name += " (64 bit)";
  }
  return "Microsoft Windows " + name;
}

bool IsWindows95() {
  const auto v = GetWindowsVersion();
  return v.platform == VER_PLATFORM_WIN32_WINDOWS && v.minor < 10;
}
bool IsWindowsNT4() {
  const auto v = GetWindowsVersion();
  return v.platform == VER_PLATFORM_WIN32_NT && v.major < 5;
}
bool IsWindowsVistaOrLater() {
  const auto v = GetWindowsVersion();
  // Major above 5 means 6.0 (Vista) or later.
  return v.platform == VER_PLATFORM_WIN32_NT && v.major > 5;
}

bool IsRunningUnderWow64() {
  using TIsWow64Process = BOOL(WINAPI*)(HANDLE, PBOOL);
  const auto isWow64 = KernelProc<TIsWow64Process>("IsWow64Process");
  BOOL wow64 = FALSE;
  // A 32-bit process on 64-bit Windows; false where IsWow64Process is missing or fails.
  return isWow64 && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

std::string GetWindowsVersionText() { return WindowsVersionName(GetWindowsVersion(), IsRunningUnderWow64()); }

std::string GetWindowsBuildText() {
  const auto v = GetWindowsVersion();
  // On 9x the high word of the build number holds the version, so only the low 16 bits are the
  // build.
  return std::to_string(v.platform == VER_PLATFORM_WIN32_WINDOWS ? v.build & 0xFFFF : v.build);
}

std::string GetComputerNameText() {
  char name[256] = {};
  DWORD size = 16;
  return GetComputerNameA(name, &size) ? name : "";
}

std::string GetLoginUserName() {
  char name[256] = {};
  DWORD size = sizeof name;
  return GetUserNameA(name, &size) ? name : "";
}

namespace {
// A registration value as Windows keeps it, in the places it has had over time; Vista and later
// write "Microsoft" where nobody gave one.
std::string RegisteredText(const char* value, const char* setupValue) {
  const bool vista = IsWindowsVistaOrLater();
  // Each place is tried in turn, and the first usable value wins. Example: on Vista with
  // RegisteredOrganization set to "Microsoft" under WINDOWS NT, the WINDOWS key is read next, then
  // the setup key, and "" follows if none is usable.
  auto usable = [vista](const std::string& text) { return !text.empty() && !(vista && text == "Microsoft"); };
  std::string text = RegistryText("SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION", value);
  if (!usable(text)) text = RegistryText("SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION", value);
  if (!usable(text)) text = RegistryText("SOFTWARE\\MICROSOFT\\MS SETUP (ACME)\\USER INFO", setupValue);
  return usable(text) ? text : "";
}
}  // namespace

std::string GetRegisteredOwner() { return RegisteredText("RegisteredOwner", "DefName"); }

std::string GetRegisteredCompany() { return RegisteredText("RegisteredOrganization", "DefCompany"); }

namespace {

// The character set of the locale's default ANSI code page (the active code page when the locale
// gives no number); -1 when the system knows none for it.
int DefaultAnsiCharset(LCID locale) {
  char text[7] = {};
  GetLocaleInfoA(locale, LOCALE_IDEFAULTANSICODEPAGE, text, 6);
  char* end = nullptr;
  // The locale gives the code page as decimal text. Text without digits, or 0, falls back to the
  // process's active code page.
  unsigned long codePage = std::strtoul(text, &end, 10);
  if (end == text || codePage == 0) codePage = GetACP();
  CHARSETINFO info{};
  // With TCI_SRCCODEPAGE the code page number is passed in place of the pointer argument.
  if (!TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<std::uintptr_t>(codePage)), &info, TCI_SRCCODEPAGE))
    return -1;
  return static_cast<int>(info.ciCharset);
}

}  // namespace

int GetLocaleCharset() {
  const int charset = DefaultAnsiCharset(LOCALE_USER_DEFAULT);
  // An unknown character set becomes DEFAULT_CHARSET here, while GetSystemCharset passes -1 on.
  return charset < 0 ? DEFAULT_CHARSET : charset;
}

int GetSystemCharset() { return DefaultAnsiCharset(LOCALE_SYSTEM_DEFAULT); }

std::string FormatRFC822Date() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  TIME_ZONE_INFORMATION zone;
  const DWORD which = GetTimeZoneInformation(&zone);
  // The bias in force: the standard or the daylight one on top of the base bias.
  LONG bias = zone.Bias;
  // Windows biases are the minutes added to local time to get UTC, so the offset passed on is
  // -bias. Example: Bias -60 with DaylightBias -60 in daylight time gives bias -120 and +120
  // minutes. TIME_ZONE_ID_UNKNOWN keeps the base bias; a failed call gives 0.
  if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  else if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  else if (which == TIME_ZONE_ID_INVALID) bias = 0;
  return FormatMailDate({now.wYear, now.wMonth, now.wDay, now.wDayOfWeek, now.wHour, now.wMinute, now.wSecond,
                         static_cast<int>(-bias)});
}

std::string GetModuleFileNameText(HMODULE module) {
  char name[MAX_PATH + 1] = {};
  const DWORD size = GetModuleFileNameA(module, name, MAX_PATH);
  // A truncated name (size >= MAX_PATH) gives "".
  std::string text(name, size < MAX_PATH ? size : 0);
  const std::size_t question = text.find('?');
  if (question != std::string::npos) {
    const std::size_t colon = text.find(':', question);
    if (colon != std::string::npos && colon > 0) text = text.substr(colon - 1);
  }
  return ExpandShortPathName(text);
}

std::string GetCommandLineText() { return GetCommandLineA(); }
DWORD CurrentProcessID() { return GetCurrentProcessId(); }

std::string GetTempFolderText() {
  char path[MAX_PATH + 1] = {};
  const DWORD size = GetTempPathA(MAX_PATH, path);
  // GetTempPathA returns the length without the terminator, or the size needed when the buffer is
  // too small; that case gives "".
  return size < MAX_PATH ? std::string(path, size) : std::string();
}

DWORD GetParentProcessID() {
  using TSnapshot = HANDLE(WINAPI*)(DWORD, DWORD);
  using TWalk = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32*);
  const auto snapshot = KernelProc<TSnapshot>("CreateToolhelp32Snapshot");
  const auto first = KernelProc<TWalk>("Process32First");
  const auto next = KernelProc<TWalk>("Process32Next");
  // Walks a process snapshot to find the own entry. A missing tool-help entry, a failed snapshot
  // or an unlisted own process gives 0.
  if (!snapshot || !first || !next) return 0;
  TFileHandle list(snapshot(TH32CS_SNAPPROCESS, 0));
  if (!list) return 0;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = first(list.Get(), &entry); ok; ok = next(list.Get(), &entry))
    if (entry.th32ProcessID == GetCurrentProcessId()) return entry.th32ParentProcessID;
  return 0;
}

bool ForceDeleteFile(const std::string& fileName) {
  const DWORD attributes = GetFileAttributesA(fileName.c_str());
  // A read-only attribute would make DeleteFileA fail, so it is cleared first while the other
  // attributes are kept.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesA(fileName.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  return DeleteFileA(fileName.c_str()) != 0;
}

std::uint32_t GetFileSizeByName(const std::string& fileName) {
  WIN32_FIND_DATAA data;
  TFindHandle find(FindFirstFileA(fileName.c_str(), &data));
  // Only the low 32 bits of the size are returned. A missing file gives 0, and a wildcard name
  // reports its first match.
  return find ? data.nFileSizeLow : 0;
}

bool IsDebuggerAttached() {
  using TIsDebuggerPresent = BOOL(WINAPI*)();
  if (const auto present = KernelProc<TIsDebuggerPresent>("IsDebuggerPresent")) return present();
  return reinterpret_cast<std::uintptr_t>(KernelProc<void*>("GetProcAddress")) <
         reinterpret_cast<std::uintptr_t>(GetModuleHandleA("kernel32.dll"));
}

bool IsLoaderLockHeld() {
  // The thread block's pointer to the process block (fs:0x30), and the process block's to the
  // loader's critical section (0xA0), in 32-bit code.
  std::uintptr_t block;
  asm volatile("movl %%fs:0x30, %0" : "=r"(block));
  const auto* peb = reinterpret_cast<const std::uint8_t*>(block);
  const auto* lock = *reinterpret_cast<const RTL_CRITICAL_SECTION* const*>(peb + 0xA0);
  // OwningThread holds the owner's thread ID, so a match means this thread holds the lock. A null
  // lock pointer gives false.
  return lock && lock->OwningThread == ULongToHandle(GetCurrentThreadId());
}

bool IsHandleValid(HANDLE handle) {
  DWORD flags;
  // Where GetHandleInformation fails, a successful duplicate also shows the handle is open; the
  // copy is closed at once.
  if (GetHandleInformation(handle, &flags)) return true;
  HANDLE duplicate;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return false;
  CloseHandle(duplicate);
  return true;
}

bool IsThreadRunning(HANDLE thread) {
  // An exit code of 259 may be what the thread returned: only the wait tells.
  return thread && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
}

bool IsDataVersionCompatible(std::uint16_t version) {
  // The range runs from the own options-stream version rounded down to hundreds: with 712, low is
  // 700 and 700 to 800 pass.
  const int low = kOptionsStreamVersion / 100 * 100;
  return version >= low && version <= low + 100;
}

const void* GetStackTop() {
  const void* top;
  // fs:4 in the 32-bit thread block holds the stack's base, its highest address, from which the
  // stack grows down.
  __asm__("movl %%fs:4, %0" : "=r"(top));
  return top;
}

// Asks FindFirstFileA for each growing prefix and appends the long name it reports. Example:
// "C:\PROGRA~1\App" gives "C:", then "C:\Program Files", then "C:\Program Files\App". At the first
// part not found, or an empty part from a doubled or trailing backslash, the rest of the original
// path is appended unchanged.
std::string ExpandShortPathName(const std::string& path) {
  if (path.find('~') == std::string::npos) return path;
  std::string result;
  std::size_t start = 0;
  // Drive or share prefix stays as it is.
  if (path.size() >= 3 && path[1] == ':' && path[2] == '\\') {
    result = path.substr(0, 2);
    start = 3;
  }
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    const std::string current = result + "\\" + part;
    WIN32_FIND_DATAA data;
    TFindHandle find(part.empty() ? INVALID_HANDLE_VALUE : FindFirstFileA(current.c_str(), &data));
    if (!find) return result + path.substr(start == 0 ? 0 : start - 1);
    result += "\\" + std::string(data.cFileName);
    start = end + 1;
  }
  return result;
}

void TerminateOrRestart(bool restart, const std::string& startFolder) {
  if (restart) {
    std::string commandLine = RemoveVSHostSuffix(GetCommandLineA());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    PROCESS_INFORMATION process{};
    // The new process gets this process's startup information and inherits no handles. Its thread
    // and process handles are closed at once, since nothing waits on it.
    if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                       CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS, nullptr,
                       startFolder.empty() ? nullptr : startFolder.c_str(), &startup, &process)) {
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }
  // TerminateProcess ends the process without running shut-down code; ExitProcess follows only
  // should that call return.
  TerminateProcess(GetCurrentProcess(), 1);
  ExitProcess(1);
}

namespace {

// Released and taken again by every dispatch, also by threads failing at the same moment: a
// block is freed once, by the thread that took it out of here.
std::atomic<void*> ReserveBlock{nullptr};

}  // namespace

bool ReserveMemoryBlock() {
  if (ReserveBlock.load()) return true;
  // Reserves address space only, so no memory is committed.
  void* block = VirtualAlloc(nullptr, 0x500000, MEM_RESERVE, PAGE_NOACCESS);
  if (!block) return false;
  void* none = nullptr;
  // Two threads racing here may both reserve. The compare-exchange keeps the first block stored,
  // and the other releases its own, so at most one block stays held.
  if (!ReserveBlock.compare_exchange_strong(none, block)) VirtualFree(block, 0, MEM_RELEASE);
  return true;
}

void ReleaseMemoryBlock() {
  // exchange hands the block to exactly one caller, which frees it; every other caller sees null
  // and does nothing.
  if (void* block = ReserveBlock.exchange(nullptr)) VirtualFree(block, 0, MEM_RELEASE);
}
