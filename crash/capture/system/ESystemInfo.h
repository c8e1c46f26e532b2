#pragma once
// The operating system, the user and computer, the running process and the mail date, as the
// report and its delivery name them. Getters never raise: a failing call gives "" or 0.
#include <windows.h>

#include <cstdint>
#include <string>

struct TWindowsVersion {
  DWORD platform = 0, major = 0, minor = 0, build = 0;
  std::string servicePack;
};
// From RtlGetVersion, which, unlike GetVersionEx, is not capped for programs without a manifest.
TWindowsVersion GetWindowsVersion();
// "Microsoft Windows " + the name ("XP", "7", "10", " (64 bit)" under WOW64).
std::string WindowsVersionName(const TWindowsVersion& version, bool wow64);

bool IsWindows95();
bool IsWindowsNT4();
bool IsWindowsVistaOrLater();
bool IsRunningUnderWow64();
std::string GetWindowsVersionText();
std::string GetWindowsBuildText();

std::string GetComputerNameText();
std::string GetLoginUserName();
std::string GetRegisteredOwner();
std::string GetRegisteredCompany();
// The user's default ANSI code page as a GDI character set.
int GetLocaleCharset();
// The character set of the system's default ANSI code page (the active code page when the
// locale gives no number): what the report names and its rich text is written in. -1 when the
// system knows none for it.
int GetSystemCharset();

// The mail date of now in local time with the zone in force.
std::string FormatRFC822Date();
// The module's file name made long; a name with "?" starts at the character before its ":".
std::string GetModuleFileNameText(HMODULE module);
std::string GetCommandLineText();
DWORD CurrentProcessID();
std::string GetTempFolderText();
DWORD GetParentProcessID();
bool ForceDeleteFile(const std::string& fileName);
std::uint32_t GetFileSizeByName(const std::string& fileName);
bool IsDebuggerAttached();
bool IsHandleValid(HANDLE handle);
// The calling thread holds the loader's lock: it runs a library's entry point (its start-up or
// shut-down). A thread started now cannot run, nor one asked to end finish, before it lets go.
bool IsLoaderLockHeld();
// The thread has not ended: a wait on its handle (which needs SYNCHRONIZE access) times out.
bool IsThreadRunning(HANDLE thread);
// Within the own data version rounded down to hundreds and 100 above that.
bool IsDataVersionCompatible(std::uint16_t version);
const void* GetStackTop();
// The long form of each 8.3 part of a path, up to the first part that cannot be found.
std::string ExpandShortPathName(const std::string& path);

// Starts the program again with its command line (".vshost" removed) in startFolder when
// restart is set, then ends this process at once with exit code 1: nothing of the program's
// shut-down runs, since the handler thread that calls it may hold locks that shut-down needs.
[[noreturn]] void TerminateOrRestart(bool restart, const std::string& startFolder);

// 0x500000 bytes of address space kept back at start-up, given up when memory runs out so that
// the report can still be built.
bool ReserveMemoryBlock();
void ReleaseMemoryBlock();
