// A program that fails in one known way each, with the crash facility running and its report
// side behind the central handler; check_crash_reports.py reads the log it leaves and the report
// it prints. Usage: report_crash SCENARIO FOLDER (log and XML go to FOLDER).
#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "crash/capture/handler/ECore.h"
#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "crash/report/writer/ELogFile.h"
#include "crash/report/side/EReportSide.h"
#include "crash/report/side/EReportSteps.h"
#include "rtl/ExceptProc.h"
#include "rtl/Exception.h"
#include "rtl/Thread.h"
#include "tests/support/HandledReports.h"

RTL_DECLARE_EXCEPTION(ECrashReportTest, Exception);
RTL_REGISTER_EXCEPTION(ECrashReportTest, Exception);

namespace {

std::string folder;

// The facility's report side, which also leaves the log as XML beside it. A console program
// shows each failure as the report on its standard output.
class TReportSideWithXml : public TFacilityReportSide {
public:
  void WriteLog(TExceptionReportContext& context) override {
    TFacilityReportSide::WriteLog(context);
    TLogFile(CurrentLogFileName(), true).SaveXML(folder + "\\crash.xml");
  }
};

// Threads of our own class, waiting while the failure is reported.
class TIdleWorker : public TThread {
public:
  explicit TIdleWorker(HANDLE release) : release_(release), waiting_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~TIdleWorker() override { CloseHandle(waiting_); }
  // Until it waits inside Execute: a failure before that would find it still starting.
  void WaitUntilWaiting() const { WaitForSingleObject(waiting_, 10000); }

protected:
  void Execute() override {
    SetEvent(waiting_);
    WaitForSingleObject(release_, INFINITE);
  }

private:
  HANDLE release_;
  HANDLE waiting_;
};

class TFailingWorker : public TThread {
protected:
  void Execute() override {
    throw ECrashReportTest("worker failed");  // FAULT: thread_throw
  }
};

// LINES ADDED: the build's second copy of the program has code and lines added here, above
// every failing routine; its failures must keep their IDs.
__attribute__((noinline)) int ReadNull(volatile int* pointer) {
  return *pointer;  // FAULT: av_read
}

__attribute__((noinline)) void WriteNull(volatile int* pointer) {
  *pointer = 1;  // FAULT: av_write
}

// A call through a pointer to where nothing is mapped: the fault's address cannot be read, its
// stack can, and the slot at the stack pointer holds the return address into this routine.
volatile int callsReturned = 0;

__attribute__((noinline)) void CallNowhere() {
  auto* volatile nowhere = reinterpret_cast<void (*)()>(0x10);
  nowhere();  // RETURN: call_nowhere
  // Work after the call keeps it a call (a jump would leave the caller's return address there).
  callsReturned = callsReturned + 1;
}

__attribute__((noinline)) void ThrowOwn() {
  throw ECrashReportTest("Nome inv\xe1lido: <a> & \"b\"");  // FAULT: throw_exception
}

__attribute__((noinline)) void ThrowDeep() {
  throw ECrashReportTest("caught deep down");  // FAULT: boundary_catch
}

volatile int deepCalls = 0;

__attribute__((noinline)) void CallDeep() {
  ThrowDeep();  // CALL: boundary_catch
  deepCalls = deepCalls + 1;
}

__attribute__((noinline)) void ThrowStandard() {
  throw std::runtime_error("standard");  // FAULT: throw_runtime
}

int Run(const std::string& scenario) {
  if (scenario == "av_read") return ReadNull(nullptr);
  if (scenario == "av_write") WriteNull(nullptr);
  if (scenario == "throw_exception") ThrowOwn();
  if (scenario == "call_nowhere") CallNowhere();
  if (scenario == "throw_runtime") ThrowStandard();
  if (scenario == "boundary_catch") {
    // Caught by the program and handed to the run-time's boundary: its report walks the stack
    // the raise left, whose frames are gone by then.
    try {
      CallDeep();
    } catch (...) {
      ExceptProc::Handle(std::current_exception());
    }
    return 0;
  }
  if (scenario == "thread_throw") {
    TFailingWorker worker;
    worker.Resume();
    worker.WaitFor();
    return 0;
  }
  if (scenario == "version_change") {
    // Every run adds its report, unless the log was written by another version of the program.
    Facility().Options->Set(&TVidedoOptionsData::LogSwitches, static_cast<std::uint8_t>(0x34));
    testsupport::ReportHandledExceptions(true);
    try {
      ThrowOwn();
    } catch (const Exception&) {
    }
    return 0;
  }
  if (scenario == "handled") {
    // Two failures reported while the program goes on; run again, each is counted in its report.
    testsupport::ReportHandledExceptions(true);
    try {
      ReadNull(nullptr);
    } catch (const EAccessViolation&) {
    }
    try {
      ThrowOwn();
    } catch (const Exception&) {
    }
    return 0;
  }
  return 2;
}

}  // namespace

// The main thread's name, as a program gives it to the system.
void NameMainThread() {
  using TSetThreadDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const auto name = reinterpret_cast<TSetThreadDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetThreadDescription")));
  if (name) name(GetCurrentThread(), L"Quintara main");
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  folder = argv[2];
  NameMainThread();
  TExceptionLog facility;
  TVidedoModuleOptionsEx& options = *Facility().Options;
  options.Set(&TVidedoOptionsData::LogOutputPath, folder + "\\");
  options.Set(&TVidedoOptionsData::LogSwitches, static_cast<std::uint8_t>(0x31));
  TReportSideWithXml side;
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  TIdleWorker first(release), second(release);
  first.Resume();
  second.Resume();
  first.WaitUntilWaiting();
  second.WaitUntilWaiting();
  const int result = Run(argv[1]);
  SetEvent(release);
  first.WaitFor();
  second.WaitFor();
  return result;
}
