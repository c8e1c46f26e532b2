// A program with the crash facility whose worker thread fails while another worker waits. Its
// report side prints the walked call stack, one line per entry:
//   ENTRY address flags thread       flags: the entry's thread-kind bits in hex
//   THREAD name id                   the program's threads
// check_creator_stacks.py holds each thread's "Calling Thread" group to the lines marked
// "creator:NAME" through addr2line.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/base/EStackList.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "rtl/Exception.h"
#include "rtl/Thread.h"

RTL_DECLARE_EXCEPTION(ECreatorTest, Exception);
RTL_REGISTER_EXCEPTION(ECreatorTest, Exception);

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
    if (!context.CallStack) return;
    const TVidedoStackList& stack = *context.CallStack;
    for (int i = 0; i < stack.Count(); ++i) {
      const TVidedoStackEntry& entry = stack.EntryAt(i);
      char line[64];
      std::snprintf(line, sizeof line, "ENTRY %08X %02X %d\n", static_cast<unsigned>(entry.Address), entry.ThreadKind,
                    static_cast<int>(entry.ThreadId));
      Print(line);
    }
  }
  void NotifyEvents(TExceptionReportContext&) override {}
  void TakeScreenshot(TExceptionReportContext&) override {}
  void ShowDialog(TExceptionReportContext& context) override { context.DialogType = 0; }
  void WriteLog(TExceptionReportContext&) override {}
  void Send(TExceptionReportContext&) override {}
};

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
  void Execute() override { throw ECreatorTest("worker failed"); }
};

// Not a tail call, so that these frames stay on the stack while the thread is started; each
// adds its own amount, so that the two are not folded into one routine.
volatile int Started;

__attribute__((noinline)) void StartIdle(TThread& worker) {
  worker.Resume();  // creator:idle
  Started = Started + 1;
}

__attribute__((noinline)) void StartFailing(TThread& worker) {
  worker.Resume();  // creator:failing
  Started = Started + 2;
}

void PrintThread(const char* name, DWORD id) { Print(std::string("THREAD ") + name + " " + std::to_string(id) + "\n"); }

}  // namespace

int main() {
  TExceptionLog facility;
  TRecordingSide side;
  RegisterReportSide(&side);
  const HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  TIdleWorker idle(release);
  TFailingWorker failing;
  StartIdle(idle);
  StartFailing(failing);
  failing.WaitFor();
  SetEvent(release);
  idle.WaitFor();
  CloseHandle(release);
  PrintThread("main", GetCurrentThreadId());
  PrintThread("idle", idle.ThreadID());
  PrintThread("failing", failing.ThreadID());
  RegisterReportSide(nullptr);
  return 0;
}
