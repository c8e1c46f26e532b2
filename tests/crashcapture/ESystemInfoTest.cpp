/*
 * Checks the process, thread, window and version helpers. The checks cover OS name formatting from
 * version fields, thread liveness that must not rely only on exit codes, handle validity, a
 * parent-process lookup made by a probe child, file and short-path helpers, the choice of a main
 * window among the process's windows, and the fallback order used to find the registered owner.
 * The window test relies on SnapshotProcessWindows running before its windows are created. The
 * registry test saves the owner values first and restores them at the end.
 */
#include "crash/capture/system/ESystemInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "crash/capture/system/ESysUtils.h"
#include "crash/capture/system/EWindows.h"
#include "rtl/FileNames.h"
#include "rtl/Files.h"
#include "rtl/Handles.h"

TEST(ESystemInfo, OsNameTable) {
  static const struct {
    DWORD platform, major, minor;
    const char* pack;
    bool wow64;
    const char* name;
  } kCases[] = {
      {1, 4, 0, " B ", false, "95 OSR 2"}, {1, 4, 0, "", false, "95"},  {1, 4, 10, "A", false, "98 SE"},
      {1, 4, 10, "", false, "98"},         {1, 4, 90, "", false, "ME"}, {2, 4, 0, "", false, "NT 4.0"},
      {2, 5, 0, "", false, "2000"},        {2, 5, 1, "", false, "XP"},  {2, 5, 2, "", false, "2003"},
      {2, 5, 2, "", true, "XP (64 bit)"},  {2, 6, 0, "", false, "Vista"}, {2, 6, 1, "", true, "7 (64 bit)"},
      {2, 6, 2, "", false, "8"},           {2, 6, 3, "", false, "8.1"}, {2, 10, 0, "", false, "10"},
  };
  for (const auto& c : kCases) {
    TWindowsVersion v{c.platform, c.major, c.minor, 0, c.pack};
    EXPECT_EQ(WindowsVersionName(v, c.wow64), std::string("Microsoft Windows ") + c.name) << c.name;
  }
}

namespace {

DWORD WINAPI Return259(LPVOID) { return STILL_ACTIVE; }

DWORD WINAPI WaitForEvent(LPVOID event) {
  WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
  return 0;
}

}  // namespace

TEST(ESystemInfo, ThreadsAndHandles) {
  TKernelHandle ended(CreateThread(nullptr, 0, Return259, nullptr, 0, nullptr));
  WaitForSingleObject(ended.Get(), INFINITE);
  DWORD code = 0;
  GetExitCodeThread(ended.Get(), &code);
  ASSERT_EQ(code, STILL_ACTIVE);
  EXPECT_FALSE(IsThreadRunning(ended.Get()));

  // The manual-reset event keeps the second thread blocked, so it is certainly running until
  // SetEvent.
  TKernelHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  TKernelHandle waiting(CreateThread(nullptr, 0, WaitForEvent, event.Get(), 0, nullptr));
  EXPECT_TRUE(IsThreadRunning(waiting.Get()));
  SetEvent(event.Get());
  WaitForSingleObject(waiting.Get(), INFINITE);
  EXPECT_FALSE(IsThreadRunning(waiting.Get()));

  EXPECT_TRUE(IsHandleValid(event.Get()));
  // The handle value is read after CloseHandle only to check that IsHandleValid rejects it.
  HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(closed);
  EXPECT_FALSE(IsHandleValid(closed));
}

TEST(ESystemInfo, ProcessAndFileHelpers) {
  // A program started from this one names it as its parent (its exit code is the id it found).
  const std::string probe = ExtractFilePath(GetExeFileName()) + "crash_sysinfo_probe.exe";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  std::string commandLine = "\"" + probe + "\" parent";
  ASSERT_TRUE(CreateProcessA(probe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &child));
  TKernelHandle childProcess(child.hProcess), childThread(child.hThread);
  // The wait is capped at 60 seconds so a hung probe cannot stall the test run.
  WaitForSingleObject(child.hProcess, 60000);
  DWORD parent = 0;
  GetExitCodeProcess(child.hProcess, &parent);
  EXPECT_EQ(parent, GetCurrentProcessId());
  EXPECT_EQ(CurrentProcessID(), GetCurrentProcessId());
  EXPECT_EQ(GetTempFolderText(), GetTempFolder());
  EXPECT_EQ(GetModuleFileNameText(nullptr), GetExeFileName());
  // The accepted data versions run from 6000 through 6100 inclusive. The neighbours 5999 and 6101
  // are refused.
  EXPECT_TRUE(IsDataVersionCompatible(6000));
  EXPECT_TRUE(IsDataVersionCompatible(6100));
  EXPECT_FALSE(IsDataVersionCompatible(5999));
  EXPECT_FALSE(IsDataVersionCompatible(6101));
  const void* top = GetStackTop();
  int local = 0;
  // The stack grows downward, so its top lies above the address of any local variable.
  EXPECT_GT(reinterpret_cast<std::uintptr_t>(top), reinterpret_cast<std::uintptr_t>(&local));

  const std::string file = GetTempFolder() + "crash read only.txt";
  std::ofstream(file) << "12345";
  EXPECT_EQ(GetFileSizeByName(file), 5u);
  SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY);
  // ForceDeleteFile removes the file even though it is read-only. GetFileSizeByName then gives 0
  // for the missing file.
  EXPECT_TRUE(ForceDeleteFile(file));
  EXPECT_FALSE(FileExists(file));
  EXPECT_EQ(GetFileSizeByName(file), 0u);

  // The name has spaces and more than eight characters, so Windows gives it a short name
  // containing '~'. The assertion fails on volumes where short names are turned off.
  const std::string folder = GetTempFolder() + "Pasta de longo nome";
  CreateDir(folder);
  char shortName[MAX_PATH] = {};
  GetShortPathNameA(folder.c_str(), shortName, MAX_PATH);
  ASSERT_NE(std::string(shortName).find('~'), std::string::npos) << shortName;
  // The existing short folder part is expanded to its long name, while the missing file name at
  // the end is kept as written.
  EXPECT_EQ(ExpandShortPathName(std::string(shortName) + "\\missing.txt"), folder + "\\missing.txt");
  RemoveDir(folder);
}

TEST(ESystemInfo, MainWindowOfTheProcess) {
  // Taken before any window exists, so the windows created below count as new to
  // IsNewProcessWindow.
  SnapshotProcessWindows();
  HWND window = CreateWindowExA(0, "STATIC", "principal", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 20, 300, 200,
                                nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  HWND tool = CreateWindowExA(WS_EX_TOOLWINDOW, "STATIC", "ferramenta", WS_POPUP | WS_VISIBLE, 500, 600, 50, 40,
                              nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(IsProgramMainWindow(window));
  // A popup tool window does not qualify as the program's main window.
  EXPECT_FALSE(IsProgramMainWindow(tool));
  EXPECT_EQ(FindProcessMainWindow(GetCurrentProcessId()), window);
  EXPECT_TRUE(IsOwnProcessWindow(window));
  EXPECT_FALSE(IsOwnProcessWindow(GetDesktopWindow()));
  EXPECT_TRUE(IsNewProcessWindow(window));
  // The bounds cover both windows: the left edge is at most 10 (the main window) and the bottom is
  // at least 600 + 40 = 640 (the tool window).
  const RECT bounds = GetProcessWindowsRect(GetCurrentProcessId());
  EXPECT_LE(bounds.left, 10);
  EXPECT_GE(bounds.bottom, 640);
  EXPECT_FALSE(ProcessHasIDEWindow(GetCurrentProcessId()));
  DestroyWindow(tool);
  DestroyWindow(window);
  const RECT none = GetProcessWindowsRect(GetCurrentProcessId());
  // With no windows left, the rectangle fields are set to -1.
  EXPECT_EQ(none.left, -1);
  EXPECT_EQ(none.bottom, -1);
}

namespace {

// Sets or (with nullptr) removes a value under HKLM, for the registered-owner table.
void SetMachineValue(const char* key, const char* name, const char* value) {
  // Writing under HKLM needs rights the test may lack. If the key cannot be opened, the helper
  // returns silently and the owner checks fail instead.
  HKEY opened;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr) != ERROR_SUCCESS)
    return;
  if (value)
    RegSetValueExA(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), static_cast<DWORD>(strlen(value) + 1));
  else
    RegDeleteValueA(opened, name);
  RegCloseKey(opened);
}

}  // namespace

TEST(ESystemInfo, RegisteredOwnerFallsBackInItsOrder) {
  static const char* const kNt = "SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION";
  static const char* const kWindows = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION";
  static const char* const kSetup = "SOFTWARE\\MICROSOFT\\MS SETUP (ACME)\\USER INFO";
  std::string savedNt, savedWindows;
  // The current values are saved so that they can be restored or removed at the end.
  const bool hadNt = ReadRegistryString(HKEY_LOCAL_MACHINE, kNt, "RegisteredOwner", savedNt);
  const bool hadWindows = ReadRegistryString(HKEY_LOCAL_MACHINE, kWindows, "RegisteredOwner", savedWindows);
  // Treating the placeholder owner as absent applies only from Vista on, so the rest of the test
  // needs Vista or later.
  ASSERT_TRUE(IsWindowsVistaOrLater());

  SetMachineValue(kNt, "RegisteredOwner", "Farm\xE1" "cia Central");
  EXPECT_EQ(GetRegisteredOwner(), "Farm\xE1" "cia Central");
  // From Vista on "Microsoft" is the system's placeholder, not an owner.
  SetMachineValue(kNt, "RegisteredOwner", "Microsoft");
  // An empty value under the second key also counts as absent, so the lookup moves on to the setup
  // key's DefName.
  SetMachineValue(kWindows, "RegisteredOwner", "");
  SetMachineValue(kSetup, "DefName", "Drogaria Dois");
  EXPECT_EQ(GetRegisteredOwner(), "Drogaria Dois");
  SetMachineValue(kSetup, "DefName", nullptr);
  // When no source gives an owner, the result is an empty string.
  EXPECT_EQ(GetRegisteredOwner(), "");

  // A value that did not exist before is deleted rather than left empty.
  SetMachineValue(kNt, "RegisteredOwner", hadNt ? savedNt.c_str() : nullptr);
  SetMachineValue(kWindows, "RegisteredOwner", hadWindows ? savedWindows.c_str() : nullptr);
}
