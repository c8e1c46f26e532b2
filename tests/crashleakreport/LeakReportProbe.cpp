// A program with the crash facility and the leak detector on that leaks in known ways, one
// scenario per run (the first argument). Its report side prints what the central handler hands
// it, one line each:
//   REPORT class message address      the exception, its address in hex
//   ENTRY address flags kind unit|procedure|line|class|bytes|blocks   each call-stack entry
//   SIZE name bytes                   the size of a class the probe leaks
//   SLOT                              the resource slot (or the import tables) hold the leaked
//                                     block's address
//   MAIN-END                          the facility has shut down
// check_leak_report.py holds the lines to the scenario and the places to addr2line. Lines marked
// "site:NAME" are the allocations (or frees) the report must name.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crash/capture/handler/EEvents.h"
#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/handler/ELeakReport.h"
#include "crash/capture/base/EStackList.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "rtl/Exception.h"
#include "rtl/Object.h"
#include "tests/support/HandledReports.h"

namespace {

void Print(const std::string& text) {
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

class TRecordingSide : public TReportSide {
public:
  int FindExceptionFilter(const TExceptionReportContext&, const std::vector<TVidedoExceptionFilter>&) override {
    return -1;
  }
  void BuildBugReport(TExceptionReportContext& context) override {
    char line[256];
    std::snprintf(line, sizeof line, "REPORT %s %s|%08X\n", context.ClassName.c_str(), context.Message.c_str(),
                  context.ExceptionAddress);
    Print(line);
    const bool memoryError = context.ClassName.compare(0, 7, "EMemory") == 0 || context.ClassName == "EMultiFree";
    if (!context.CallStack || !memoryError) return;
    const TVidedoStackList& stack = *context.CallStack;
    for (int i = 0; i < stack.Count(); ++i) {
      const TVidedoStackEntry& entry = stack.EntryAt(i);
      std::snprintf(line, sizeof line, "ENTRY %08X %02X %d %s|%s|%d|%s|%u|%u\n", static_cast<unsigned>(entry.Address),
                    entry.ThreadKind, entry.Kind, entry.UnitName.c_str(), entry.ProcedureName.c_str(),
                    static_cast<int>(entry.Line), entry.LeakClassName.c_str(), entry.LeakSize, entry.LeakCount);
      Print(line);
    }
  }
  void NotifyEvents(TExceptionReportContext&) override {}
  void TakeScreenshot(TExceptionReportContext&) override {}
  void ShowDialog(TExceptionReportContext& context) override { context.DialogType = 0; }
  void WriteLog(TExceptionReportContext&) override {}
  void Send(TExceptionReportContext&) override {}
};

class TLeakyThing : public TObject {
public:
  char Payload[40] = {};
};

// A leaked block: the pointer goes through a volatile slot, so that the compiler keeps the
// allocation, and is then forgotten.
template <typename T>
T* volatile Lost;
template <typename T>
void Lose(T* block) {
  Lost<T> = block;
  Lost<T> = nullptr;
}

// Static data made before the facility starts, held until the static destructors: no leak.
std::vector<std::string> StaticNames = {std::string(100, 'a'), std::string(200, 'b')};
// Static data that the run fills, also freed only by the static destructors: no leak either.
std::string HeldText;
std::vector<std::string>* HeldList = nullptr;

std::vector<std::string>& LazyList() {
  static std::vector<std::string> list;
  return list;
}

__attribute__((noinline)) void LeakData() {
  Lose(new char[24]);  // site:data
}

__attribute__((noinline)) void LeakObject() {
  Lose(new TLeakyThing);  // site:object
}

__attribute__((noinline)) void Overrun() {
  char* block = new char[10];
  Lost<char> = block;
  Lost<char>[10] = 'x';
  delete[] Lost<char>;  // site:overrun
}

__attribute__((noinline)) void FreeTwice() {
  char* block = new char[10];
  Lost<char> = block;
  delete[] Lost<char>;
  delete[] Lost<char>;  // site:twice
}

__attribute__((noinline)) void LeakInEvent() {
  Lose(new char[32]);  // site:event
}

// A leaked block whose address the program's resources happen to hold: resources are bytes, not
// references, so the block is still a leak.
__attribute__((noinline)) void LeakNamedByResource() {
  char* block = new char[24];  // site:resource
  HRSRC found = FindResourceA(nullptr, "PROBESLOT", MAKEINTRESOURCEA(10));  // RT_RCDATA
  auto* slot = static_cast<std::uintptr_t*>(found ? LockResource(LoadResource(nullptr, found)) : nullptr);
  DWORD protection;
  if (slot && VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) {
    *slot = reinterpret_cast<std::uintptr_t>(block) + 8;
    VirtualProtect(slot, sizeof *slot, protection, &protection);
    Print("SLOT\n");
  }
  Lose(block);
}

// The same with the probe's import tables: the end of its import descriptors, a field the loader
// is done with, holds the address. Their names, hints and descriptors are no references either.
__attribute__((noinline)) void LeakNamedByImports() {
  char* block = new char[24];  // site:imports
  const auto base = reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr));
  const auto* nt =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  auto* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(
      base + nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
  while (descriptor->Name) ++descriptor;
  DWORD protection;
  if (VirtualProtect(&descriptor->TimeDateStamp, sizeof(DWORD), PAGE_READWRITE, &protection)) {
    descriptor->TimeDateStamp = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(block) + 8);
    VirtualProtect(&descriptor->TimeDateStamp, sizeof(DWORD), protection, &protection);
    Print("SLOT\n");
  }
  Lose(block);
}

__attribute__((noinline)) void LeakTen() {
  for (int i = 0; i < 10; ++i) Lose(new char[16]);  // site:ten
}

// What a program does that leaves nothing behind: blocks its static data holds until the end,
// and a failure that the facility reports (its lookups build data the facility keeps until its
// shut-down).
void NoLeaks() {
  std::string* text = new std::string(300, 'q');
  delete text;
  HeldText.assign(500, 'h');
  HeldList = new std::vector<std::string>(3, std::string(50, 'l'));
  LazyList().push_back(std::string(70, 'z'));
  testsupport::ReportHandledExceptions(true);
  try {
    throw Exception("reported and caught");
  } catch (const Exception&) {
  }
  testsupport::ReportHandledExceptions(false);
}

void Run(const std::string& scenario) {
  // Leaked by the program's event handler, which the facility runs while it reports the failure
  // of NoLeaks: a leak of the program under the facility's frames.
  if (scenario == "event")
    DazideRudGlobalEvents().OnHandledExceptionNotify = [](const TVidedoExceptionRecord&, bool&) { LeakInEvent(); };
  NoLeaks();
  DazideRudGlobalEvents().OnHandledExceptionNotify = nullptr;
  if (scenario == "data") LeakData();
  if (scenario == "object") LeakObject();
  if (scenario == "ten") LeakTen();
  if (scenario == "resource") LeakNamedByResource();
  if (scenario == "imports") LeakNamedByImports();
  if (scenario == "overrun") Overrun();
  if (scenario == "twice") FreeTwice();
  if (scenario == "mixed") {
    LeakData();
    LeakObject();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Print("SIZE TLeakyThing " + std::to_string(sizeof(TLeakyThing)) + "\n");
  {
    TExceptionLog facility;
    TRecordingSide side;
    RegisterReportSide(&side);
    {
      TLeakReportPoint leakReport;
      Run(argv[1]);
    }
    RegisterReportSide(nullptr);
  }
  Print("MAIN-END\n");
  delete HeldList;
  return StaticNames.size() == 2 ? 0 : 1;
}
