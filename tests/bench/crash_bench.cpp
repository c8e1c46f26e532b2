// The crash facility's capture benchmark program, run by run_crash_bench:
//   crash_bench fault THREADS   the facility installed, THREADS threads waiting a few calls deep,
//                               an access violation in the main thread; the report side ends the
//                               process as soon as the handler hands it the context (with every
//                               thread's stack walked) and prints the microseconds since the fault
//   crash_bench wait THREADS    the same threads without the facility, for winedbg to attach to:
//                               prints its process id, the main thread's id and the others',
//                               waits for a line
//   crash_bench throw COUNT MODE  COUNT handled throws from one place, MODE none (no facility),
//                               off (installed, handled exceptions not reported) or on (reported:
//                               once for the place, then the raise hook's stack copy); prints ns
//                               per throw
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/base/EStackList.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "rtl/Exception.h"
#include "tests/support/HandledReports.h"

namespace {

LARGE_INTEGER faultTime, frequency;
HANDLE release;

class TTimingReportSide : public TReportSide {
public:
  int FindExceptionFilter(const TExceptionReportContext&, const std::vector<TVidedoExceptionFilter>&) override {
    return -1;
  }
  void BuildBugReport(TExceptionReportContext& context) override {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const double micros =
        1e6 * static_cast<double>(now.QuadPart - faultTime.QuadPart) / static_cast<double>(frequency.QuadPart);
    std::printf("fault to report context: %.0f us, %d stack entries\n", micros,
                context.CallStack ? context.CallStack->Count() : 0);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 0);
  }
  void NotifyEvents(TExceptionReportContext&) override {}
  void TakeScreenshot(TExceptionReportContext&) override {}
  void ShowDialog(TExceptionReportContext& context) override { context.DialogType = 0; }
  void WriteLog(TExceptionReportContext&) override {}
  void Send(TExceptionReportContext&) override {}
};

__attribute__((noinline)) DWORD WaitDeep(int depth) {
  if (depth > 0) return WaitDeep(depth - 1) + 1;
  WaitForSingleObject(release, INFINITE);
  return 0;
}

DWORD WINAPI Waiter(LPVOID) { return WaitDeep(4); }

std::vector<HANDLE> StartWaiters(int count, std::vector<DWORD>& ids) {
  std::vector<HANDLE> threads;
  for (int i = 0; i < count; ++i) {
    DWORD id = 0;
    threads.push_back(CreateThread(nullptr, 0, &Waiter, nullptr, 0, &id));
    ids.push_back(id);
  }
  return threads;
}

__attribute__((noinline)) int Fault(volatile int* pointer) {
  QueryPerformanceCounter(&faultTime);
  return *pointer;
}

__attribute__((noinline)) void ThrowOne(int value) { throw Exception("bench " + std::to_string(value)); }

double ThrowLoop(int count) {
  LARGE_INTEGER start, end;
  QueryPerformanceCounter(&start);
  for (int i = 0; i < count; ++i) {
    try {
      ThrowOne(i);
    } catch (const Exception&) {
    }
  }
  QueryPerformanceCounter(&end);
  return 1e9 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart) / count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  QueryPerformanceFrequency(&frequency);
  release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const std::string mode = argv[1];
  const int count = std::atoi(argv[2]);
  if (mode == "wait") {
    std::vector<DWORD> ids;
    StartWaiters(count, ids);
    // The main thread too: the facility walks it as the faulting one.
    std::printf("%lu %lu", GetCurrentProcessId(), GetCurrentThreadId());
    for (DWORD id : ids) std::printf(" %lu", id);
    std::printf("\n");
    std::fflush(stdout);
    char line[16];
    std::fgets(line, sizeof line, stdin);
    return 0;
  }
  if (mode == "fault") {
    TExceptionLog facility;
    TTimingReportSide side;
    RegisterReportSide(&side);
    std::vector<DWORD> ids;
    StartWaiters(count, ids);
    return Fault(nullptr);
  }
  if (mode == "throw" && argc > 3) {
    const std::string reporting = argv[3];
    std::unique_ptr<TExceptionLog> facility;
    TTimingReportSide side;
    if (reporting != "none") {
      facility = std::make_unique<TExceptionLog>();
      testsupport::ReportHandledExceptions(reporting == "on");
    }
    // The place is reported once, before the timing; then only the raise hook's own work.
    ThrowLoop(1);
    std::printf("%s: %.0f ns per handled throw\n", reporting.c_str(), ThrowLoop(count));
    return 0;
  }
  return 2;
}
