#pragma once
// The freeze thread: it watches the program's main window and, once the main thread has not
// answered for the options' time-out, reports where the main thread hangs, as if the main thread
// had raised an EFrozenApplication.
#include <windows.h>

#include "rtl/Exception.h"
#include "rtl/Thread.h"

RTL_DECLARE_EXCEPTION(EFrozenApplication, Exception);

class TFreezeThread : public TThread {
public:
  // Created suspended, like every thread of the run-time; StartFreezeThread starts it.
  TFreezeThread() = default;

protected:
  void Execute() override;

private:
  // The main window once there is one; nullptr when asked to terminate first.
  HWND WaitForMainWindow();
  // Sleeps the given number of 50 ms steps, each skipped once asked to terminate.
  void SleepSteps(int steps);
  // True when the main thread was reported.
  bool ReportFreeze(HWND window);
};

// Starts the one freeze thread when the current options ask for it; does nothing inside the
// development environment or when it runs already.
void StartFreezeThread();
// Asks the freeze thread to end and waits for it (a report it shows is finished first).
void StopFreezeThread();
bool FreezeThreadRunning();
