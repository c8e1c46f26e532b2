// A program that fails in one known way each, with the crash facility running and the report
// side's own steps (bug report text, crash log) behind the central handler; check_crash_reports.py
// reads the log it leaves. Usage: report_crash SCENARIO FOLDER (log and XML go to FOLDER).
#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "crash/capture/ECore.h"
#include "crash/capture/EExceptionManager.h"
#include "crash/capture/ERaiseHooks.h"
#include "crash/capture/ESharedOptions.h"
#include "crash/capture/ExceptionLog.h"
#include "crash/report/EExceptionFilter.h"
#include "crash/report/ELogFile.h"
#include "crash/report/EReportSteps.h"
#include "rtl/Exception.h"
#include "rtl/Thread.h"

RTL_DECLARE_EXCEPTION(ECrashReportTest, Exception);
RTL_REGISTER_EXCEPTION(ECrashReportTest, Exception);

namespace {

std::string folder;

// The report side of this program: the report and the log are the facility's own; the dialog,
// screenshot and delivery are not part of what this program checks.
class TLogOnlySide : public TReportSide {
public:
  int FindExceptionFilter(const TExceptionReportContext& context,
                          const std::vector<TVidedoExceptionFilter>& filters) override {
    return ::FindExceptionFilter(filters, context.Exception.Object, context.Params.Handled != 0);
  }
  void BuildBugReport(TExceptionReportContext& context) override { BuildBugReportForContext(context); }
  void NotifyEvents(TExceptionReportContext&) override {}
  void TakeScreenshot(TExceptionReportContext&) override {}
  void ShowDialog(TExceptionReportContext& context) override { context.DialogType = 0; }
  void WriteLog(TExceptionReportContext& context) override {
    WriteLogForContext(context);
    TLogFile(CurrentLogFileName(), true).SaveXML(folder + "\\crash.xml");
  }
  void Send(TExceptionReportContext&) override {}
};

// Threads of our own class, waiting while the failure is reported.
class TIdleWorker : public TThread {
public:
  explicit TIdleWorker(HANDLE release) : release_(release) {}

protected:
  void Execute() override { WaitForSingleObject(release_, INFINITE); }

private:
  HANDLE release_;
};

class TFailingWorker : public TThread {
protected:
  void Execute() override {
    throw ECrashReportTest("worker failed");  // FAULT: thread_throw
  }
};

__attribute__((noinline)) int ReadNull(volatile int* pointer) {
  return *pointer;  // FAULT: av_read
}

__attribute__((noinline)) void WriteNull(volatile int* pointer) {
  *pointer = 1;  // FAULT: av_write
}

__attribute__((noinline)) void ThrowOwn() {
  throw ECrashReportTest("Nome inv\xe1lido: <a> & \"b\"");  // FAULT: throw_exception
}

__attribute__((noinline)) void ThrowStandard() {
  throw std::runtime_error("standard");  // FAULT: throw_runtime
}

int Run(const std::string& scenario) {
  if (scenario == "av_read") return ReadNull(nullptr);
  if (scenario == "av_write") WriteNull(nullptr);
  if (scenario == "throw_exception") ThrowOwn();
  if (scenario == "throw_runtime") ThrowStandard();
  if (scenario == "thread_throw") {
    TFailingWorker worker;
    worker.Resume();
    worker.WaitFor();
    return 0;
  }
  if (scenario == "handled") {
    // Two failures reported while the program goes on; run again, each is counted in its report.
    SetReportHandledExceptions(true);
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

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  folder = argv[2];
  TExceptionLog facility;
  TVidedoModuleOptionsEx& options = *Facility().Options;
  options.Set(&TVidedoOptionsData::LogOutputPath, folder + "\\");
  options.Set(&TVidedoOptionsData::LogSwitches, static_cast<std::uint8_t>(0x31));
  TLogOnlySide side;
  RegisterReportSide(&side);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  TIdleWorker first(release), second(release);
  first.Resume();
  second.Resume();
  const int result = Run(argv[1]);
  SetEvent(release);
  first.WaitFor();
  second.WaitFor();
  RegisterReportSide(nullptr);
  return result;
}
