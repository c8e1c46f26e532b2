#include "crash/capture/snapshot/EProcessesList.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>

#include "crash/capture/snapshot/EModulesList.h"
#include "crash/capture/system/ESystemInfo.h"

std::uint32_t PriorityClassOfBase(long basePriority) {
  if (basePriority == 0) return 0;
  if (basePriority < 6) return IDLE_PRIORITY_CLASS;
  if (basePriority < 8) return BELOW_NORMAL_PRIORITY_CLASS;
  if (basePriority < 10) return NORMAL_PRIORITY_CLASS;
  if (basePriority < 13) return ABOVE_NORMAL_PRIORITY_CLASS;
  if (basePriority > 23) return REALTIME_PRIORITY_CLASS;
  return HIGH_PRIORITY_CLASS;
}

namespace {

// The path of the process's own module from a module snapshot of that process; "" when the
// process cannot be read.
std::string ProcessPathFromModules(DWORD processId, const char* exeName) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId);
  if (snapshot == INVALID_HANDLE_VALUE) return "";
  std::string path;
  MODULEENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Module32First(snapshot, &entry); more && path.empty(); more = Module32Next(snapshot, &entry))
    if (lstrcmpiA(entry.szModule, exeName) == 0) path = entry.szExePath;
  CloseHandle(snapshot);
  return path;
}

// The priority class and the working set from the process itself, and before Vista its path
// too; what cannot be read stays as it was. A snapshot's base priority is only a guess at the
// class (some systems give their own numbers there), and it holds no memory at all.
void ReadFromProcess(TVidedoProcessInfo& info, bool withPath) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, info.ProcessID);
  if (!process) process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info.ProcessID);
  if (!process) return;
  char path[MAX_PATH];
  if (withPath)
    if (const DWORD n = GetModuleFileNameExA(process, nullptr, path, MAX_PATH)) info.FileName.assign(path, n);
  if (const DWORD priority = GetPriorityClass(process)) info.Priority = priority;
  PROCESS_MEMORY_COUNTERS counters{};
  if (GetProcessMemoryInfo(process, &counters, sizeof counters)) info.Memory = counters.WorkingSetSize;
  CloseHandle(process);
}

}  // namespace

void TVidedoProcessesList::FillProcessesList() {
  Clear();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  const bool vista = IsWindowsVistaOrLater();
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    TVidedoProcessInfo info;
    info.ProcessID = entry.th32ProcessID;
    info.Threads = entry.cntThreads;
    if (vista) {
      info.FileName = ProcessPathFromModules(entry.th32ProcessID, entry.szExeFile);
      info.Priority = PriorityClassOfBase(entry.pcPriClassBase);
    }
    ReadFromProcess(info, !vista);
    if (info.FileName.empty()) info.FileName = entry.szExeFile;
    ReadVersionData(info.FileName, info.Description, info.Version);
    items_.push_back(std::move(info));
  }
  CloseHandle(snapshot);
  std::sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) { return a.ProcessID < b.ProcessID; });
}
