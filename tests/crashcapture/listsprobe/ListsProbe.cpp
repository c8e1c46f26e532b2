// Prints the modules and processes lists, one tab-separated line per entry, for
// check_lists.py to hold against pefile and the host's view of the Wine processes.
#include <windows.h>

#include <cstdio>

#include "crash/capture/snapshot/EModulesList.h"
#include "crash/capture/snapshot/EProcessesList.h"

int main() {
  // A class of its own that no default gives: the list must read it from the process.
  SetPriorityClass(GetCurrentProcess(), ABOVE_NORMAL_PRIORITY_CLASS);
  TVidedoModulesList modules;
  modules.FillModulesList(true);
  for (int i = 0; i < modules.Count(); ++i) {
    const auto& m = *modules.EntryAt(i);
    std::printf("module\t%p\t%u\t%u\t%s\t%s\t%s\n", static_cast<void*>(m.Handle), m.ModuleKind, m.Size, m.Version.c_str(),
                m.Description.c_str(), m.FileName.c_str());
  }
  TVidedoProcessesList processes;
  processes.FillProcessesList();
  for (int i = 0; i < processes.Count(); ++i) {
    const auto& p = processes.EntryAt(i);
    std::printf("process\t%lu\t%lu\t%lu\t%s\t%lu\n", static_cast<unsigned long>(p.ProcessID),
                static_cast<unsigned long>(p.Threads), static_cast<unsigned long>(p.Priority), p.FileName.c_str(),
                static_cast<unsigned long>(p.Memory));
  }
  std::printf("self\t%lu\n", GetCurrentProcessId());
  return 0;
}
