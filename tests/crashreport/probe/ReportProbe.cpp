// Builds bug reports from real failures of this program and writes them to a crash log, for the
// checks of check_reports.py. Commands:
//   reports FOLDER        one report per failure kind: report_N.txt, crash.log and crash.xml
//   addlog FILE COUNT TAG COUNT reports with the identifiers TAG0.., each loaded, added, saved
//   repeat FILE COUNT     the same failure COUNT times: one report counted COUNT times
//   xml FILE XMLFILE      the log FILE read back and written as XML
//   bench THREADS         one report of a fault with THREADS more threads walked (benchmark)
//   wait THREADS          THREADS threads waiting; prints the process id and the ids of the main
//                         thread and the others, ends at a line of input (benchmark)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "crash/capture/snapshot/ELookup.h"
#include "crash/capture/snapshot/EModulesList.h"
#include "crash/capture/snapshot/EProcessesList.h"
#include "crash/capture/base/EStackFlags.h"
#include "crash/capture/snapshot/EStackWalk.h"
#include "crash/capture/system/ESystemInfo.h"
#include "crash/capture/base/ETexts.h"
#include "crash/report/writer/EBugReport.h"
#include "crash/report/writer/ECallStackRows.h"
#include "crash/report/writer/ELogFile.h"
#include "crash/report/format/EReportTables.h"
#include "rtl/Exception.h"

namespace {

RTL_DECLARE_EXCEPTION(EProbeFailure, Exception);
RTL_REGISTER_EXCEPTION(EProbeFailure, Exception);

// What the vectored handler saw of the last access violation it stepped over.
CONTEXT gContext;
EXCEPTION_RECORD gRecord;
volatile LONG gArmed = 0;
// The faulting thread's stack, walked where it faulted.
std::unique_ptr<TVidedoStackList> gWalk;

std::string Text(int number) { return kDefaultCustomizedTexts[number]; }

TStackWalkOptions WalkOptions(std::uint8_t threadKind) {
  TStackWalkOptions options;
  options.Locate = GetAddressLocation;
  options.ThreadKind = threadKind;
  options.ThreadId = static_cast<std::int32_t>(GetCurrentThreadId());
  return options;
}

// Steps over the probe's own faulting moves (A1/A3 with a 32-bit address: 5 bytes).
LONG CALLBACK StepOverFault(EXCEPTION_POINTERS* pointers) {
  const auto* code = reinterpret_cast<const unsigned char*>(pointers->ContextRecord->Eip);
  if (!gArmed || pointers->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION ||
      (code[0] != 0xA1 && code[0] != 0xA3))
    return EXCEPTION_CONTINUE_SEARCH;
  gContext = *pointers->ContextRecord;
  gRecord = *pointers->ExceptionRecord;
  gWalk = WalkStack(gContext.Eip, gContext.Esp, reinterpret_cast<std::uintptr_t>(GetStackTop()),
                    WalkOptions(kStackThreadRunning | kStackExceptionThread));
  pointers->ContextRecord->Eip += 5;
  gArmed = 0;
  return EXCEPTION_CONTINUE_EXECUTION;
}

__attribute__((noinline)) void ReadNull() {
  gArmed = 1;
  asm volatile("movl 0x10, %%eax" ::: "eax", "memory");
}

__attribute__((noinline)) void WriteNull() {
  gArmed = 1;
  asm volatile("movl %%eax, 0x14" ::: "memory");
}

// Names a report must survive, in real frames: an operator with a bar, a lambda, this anonymous
// namespace.
struct TBits {
  __attribute__((noinline)) TBits operator|(const TBits& other) const {
    ReadNull();
    return {value | other.value};
  }
  int value;
};

__attribute__((noinline)) void FaultThroughOperator() {
  const auto fault = [] { return TBits{1} | TBits{2}; };
  volatile int sink = fault().value;
  (void)sink;
}

DWORD WINAPI FaultingThread(LPVOID) {
  FaultThroughOperator();
  return 0;
}

std::string Caption(int kind, std::uint32_t id, const std::string& className, bool isMain, const std::string& name) {
  return ThreadCaption(Text(kind), Text(102), id, Text(103), "0", Text(104), className, Text(98), isMain, name);
}

TCallStackRow Row(const void* address, const std::string& procedure, const std::string& klass, int line,
                  std::uint32_t thread, int group, const std::string& caption) {
  TCallStackRow row;
  row.Address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
  row.Module = "report_probe.exe";
  row.Unit = "ReportProbe.cpp";
  row.Class = klass;
  row.Procedure = procedure;
  row.Line = line;
  row.LineOffset = line ? 2 : 0;
  row.ThreadId = thread;
  row.GroupKind = group;
  row.Caption = caption;
  return row;
}

// Names a report must survive: table bars, caption separators, line breaks, C++'s own forms.
std::vector<TCallStackRow> AwkwardStack(std::uint32_t thread) {
  const std::string main = Caption(99, thread, "TProbe;Thread=1|x", true, "worker=a;b");
  return {Row(reinterpret_cast<void*>(&ReadNull), "operator|", "TBits", 120, thread, 1, main),
          Row(reinterpret_cast<void*>(&WriteNull), "{lambda()#1}::operator()", "", 77, thread, 1, main),
          Row(reinterpret_cast<void*>(&FaultingThread), "Run", "(anonymous namespace)::TWorker", 0, thread, 1, main),
          Row(reinterpret_cast<void*>(&StepOverFault), "bad\r\nname; a=b", "K", 5, thread, 1, main),
          Row(reinterpret_cast<void*>(&Text), "Create", "TThread", 9, thread + 1, 0,
              Caption(101, thread + 1, "", false, ""))};
}

TBugReportInput BaseInput(const void* object, std::uint32_t address, const std::string& id) {
  TBugReportInput input;
  input.Text = Text;
  input.ExceptionObject = object;
  input.ExceptionAddress = address;
  input.StartTime = Now() - 1.0 / 86400 * 3725;
  input.ExceptionTime = Now();
  input.ExceptionID = id;
  input.UserEmail = "user@example.test";
  return input;
}

struct TLists {
  TVidedoModulesList modules;
  TVidedoProcessesList processes;
  TLists() {
    modules.FillModulesList(true);
    processes.FillProcessesList();
  }
};

void WriteFile(const std::string& name, const std::string& bytes) {
  FILE* file = std::fopen(name.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + name);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

std::vector<std::string> BuildReports(TLists& lists) {
  std::vector<std::string> reports;
  auto finish = [&](TBugReportInput input, const TVidedoStackList* walked) {
    input.Modules = &lists.modules;
    input.Processes = &lists.processes;
    if (input.CallStack.empty()) {
      if (walked) {
        input.CallStack = CallStackRowsOf(*walked, GetCallStackViewFlags(3), [](const TVidedoStackEntry& entry) {
          return ThreadGroupTitle(entry.ThreadKind, static_cast<std::uint32_t>(entry.ThreadId), "0", "", true, "",
                                  Text);
        });
      }
      for (const TCallStackRow& row : AwkwardStack(GetCurrentThreadId())) input.CallStack.push_back(row);
    }
    reports.push_back(BuildBugReportText(input).Report);
  };
  AddVectoredExceptionHandler(1, StepOverFault);
  // Access violations, read and write: the message rebuilt from the record.
  for (int write = 0; write < 2; ++write) {
    write ? WriteNull() : FaultThroughOperator();
    EAccessViolation violation("");
    TBugReportInput input = BaseInput(&violation, static_cast<std::uint32_t>(gContext.Eip), write ? "A002" : "A001");
    input.ExceptionRecord = &gRecord;
    input.Context = &gContext;
    input.StackPointer = gContext.Esp;
    finish(input, gWalk.get());
  }
  // A throw of our own class and one of the standard library's.
  try {
    throw EProbeFailure("Nome da aplica\xe7\xe3o inv\xe1lido: <x> & \"y\"\r\nsecond line\x01");
  } catch (const Exception& e) {
    TBugReportInput input = BaseInput(&e, 0, "A003");
    input.LogSwitches = 0x10;
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const auto walked = WalkStack(0, here, reinterpret_cast<std::uintptr_t>(GetStackTop()),
                                  WalkOptions(kStackThreadRunning | kStackExceptionThread));
    finish(input, walked.get());
  }
  try {
    throw std::runtime_error("standard");
  } catch (const std::runtime_error& e) {
    TBugReportInput input = BaseInput(&e, 0, "A004");
    input.LogSwitches = 0;
    input.ShownFields &= ~std::uint64_t{1};  // no start date: the next field keeps "1.2"
    finish(input, nullptr);
  }
  // A fault in another thread, its creator's stack behind it.
  HANDLE thread = CreateThread(nullptr, 0, FaultingThread, nullptr, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  {
    EAccessViolation violation("");
    TBugReportInput input = BaseInput(&violation, static_cast<std::uint32_t>(gContext.Eip), "A005");
    input.ExceptionRecord = &gRecord;
    input.Context = &gContext;
    input.StackPointer = gContext.Esp;
    finish(input, gWalk.get());
  }
  // A leak report: many groups, far more rows than any thread list.
  {
    TBugReportInput input = BaseInput(nullptr, 0, "A006");
    for (int group = 0; group < 300; ++group) {
      const std::string caption = "Memory Leak: Type=TData" + std::to_string(group) +
                                  "; Total size=" + std::to_string(16 * group) + "; Count=" + std::to_string(group + 1);
      for (int i = 0; i < 3; ++i) {
        TCallStackRow row =
            Row(reinterpret_cast<void*>(&BuildReports), "Leak" + std::to_string(i), "", 10 + i, 0, 1, caption);
        row.NewGroup = i == 0;
        input.CallStack.push_back(row);
      }
    }
    finish(input, nullptr);
  }
  return reports;
}

int Reports(const std::string& folder) {
  TLists lists;
  const std::vector<std::string> reports = BuildReports(lists);
  TLogFile log(folder + "\\crash.log", false);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    WriteFile(folder + "\\report_" + std::to_string(i) + ".txt", reports[i]);
    log.AddReport(reports[i], -1);
  }
  log.Save();
  log.SaveXML(folder + "\\crash.xml");
  return 0;
}

// A small report of its own identifier, as the builder would write it.
std::string TaggedReport(const std::string& id) {
  TBugReportInput input = BaseInput(nullptr, 0, id);
  input.ShownFields = (std::uint64_t{1} << 12) | (std::uint64_t{1} << 13);
  input.LogSwitches = 0;
  input.CallStack = {Row(reinterpret_cast<void*>(&ReadNull), "Tagged", "", 1, GetCurrentThreadId(), 1,
                         Caption(99, GetCurrentThreadId(), "", true, ""))};
  return BuildBugReportText(input).Report;
}

int AddLog(const std::string& file, int count, const std::string& tag) {
  for (int i = 0; i < count; ++i) {
    TLogFile log(file, false);
    log.AddReport(TaggedReport(tag + std::to_string(i)), -1);
    log.Save();
  }
  return 0;
}

int Repeat(const std::string& file, int count) {
  for (int i = 0; i < count; ++i) {
    TLogFile log(file, false);
    log.AddOrCountReport(TaggedReport("BEEF"), "BEEF", 5, Text(52));
    log.Save();
  }
  return 0;
}

__attribute__((noinline)) void WaitDeep(HANDLE event, int depth) {
  if (depth > 0) WaitDeep(event, depth - 1);
  else WaitForSingleObject(event, INFINITE);
  asm volatile("" ::: "memory");
}

DWORD WINAPI Waiter(LPVOID event) {
  WaitDeep(static_cast<HANDLE>(event), 5);
  return 0;
}

struct TWaiters {
  explicit TWaiters(int count) : release(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    for (int i = 0; i < count; ++i) {
      DWORD id = 0;
      handles.push_back(CreateThread(nullptr, 0, Waiter, release, 0, &id));
      ids.push_back(id);
    }
  }
  ~TWaiters() {
    SetEvent(release);
    for (HANDLE thread : handles) {
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
    CloseHandle(release);
  }
  HANDLE release;
  std::vector<HANDLE> handles;
  std::vector<DWORD> ids;
};

// A fault of the main thread reported with every other thread's stack, as the handler does it:
// each thread held only to copy its stack, names looked up afterwards.
int Bench(int threads) {
  TWaiters waiters(threads);
  TLists lists;
  AddVectoredExceptionHandler(1, StepOverFault);
  FaultThroughOperator();
  TVidedoStackList all;
  for (int i = 0; i < gWalk->Count(); ++i) all.Add(gWalk->EntryAt(i));
  TThreadStackCopy copy;
  for (std::size_t i = 0; i < waiters.handles.size(); ++i) {
    if (!copy.Take(waiters.handles[i])) continue;
    TStackWalkOptions options = WalkOptions(kStackThreadRunning);
    options.ThreadId = static_cast<std::int32_t>(waiters.ids[i]);
    const int first = all.Count();
    WalkStackCopyInto(all, copy.Eip(), copy, options);
    if (all.Count() > first) all.EntryAt(first).ThreadKind |= kStackGroupStart;
  }
  EAccessViolation violation("");
  TBugReportInput input = BaseInput(&violation, static_cast<std::uint32_t>(gContext.Eip), "BE0C");
  input.ExceptionRecord = &gRecord;
  input.Context = &gContext;
  input.StackPointer = gContext.Esp;
  input.Modules = &lists.modules;
  input.Processes = &lists.processes;
  input.CallStack = CallStackRowsOf(all, GetCallStackViewFlags(3), [](const TVidedoStackEntry& entry) {
    return ThreadGroupTitle(entry.ThreadKind, static_cast<std::uint32_t>(entry.ThreadId), "0", "", false, "", Text);
  });
  const std::string report = BuildBugReportText(input).Report;
  std::printf("%u bytes, %d entries\n", static_cast<unsigned>(report.size()), all.Count());
  return 0;
}

int Wait(int threads) {
  TWaiters waiters(threads);
  // The main thread too: the report walks it as the faulting one.
  std::printf("%lu %lu", static_cast<unsigned long>(GetCurrentProcessId()),
              static_cast<unsigned long>(GetCurrentThreadId()));
  for (DWORD id : waiters.ids) std::printf(" %lu", static_cast<unsigned long>(id));
  std::printf("\n");
  std::fflush(stdout);
  char line[16];
  std::fgets(line, sizeof line, stdin);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "reports" && argc == 3) return Reports(argv[2]);
    if (command == "addlog" && argc == 5) return AddLog(argv[2], std::atoi(argv[3]), argv[4]);
    if (command == "repeat" && argc == 4) return Repeat(argv[2], std::atoi(argv[3]));
    if (command == "xml" && argc == 4) {
      TLogFile(argv[2], true).SaveXML(argv[3]);
      return 0;
    }
    if (command == "bench" && argc == 3) return Bench(std::atoi(argv[2]));
    if (command == "wait" && argc == 3) return Wait(std::atoi(argv[2]));
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.Message().c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  std::fprintf(stderr, "usage: reports FOLDER | addlog FILE COUNT TAG | repeat FILE COUNT | xml FILE XMLFILE | bench N | wait N\n");
  return 1;
}
