#include "crash/report/ESendThread.h"

#include "crash/capture/ECore.h"
#include "crash/capture/EExceptionManager.h"
#include "crash/capture/ESystemInfo.h"
#include "crash/capture/ExceptionLog.h"
#include "rtl/Thread.h"

namespace {

class TSendThread : public TThread {
public:
  explicit TSendThread(const TReportDelivery& delivery) : delivery_(delivery) {}

protected:
  void Execute() override {
    // What the delivery raises it handles itself (a refused connection, a failed upload): no
    // failure of the program to report, and no new delivery started for it.
    ExcludeThread(GetCurrentThreadId(), true);
    {
      TLockGuard lock(Facility().DispatchLock);
      try {
        SendBugReport(delivery_);
        FinishReportSending(delivery_.Attachments);
      } catch (...) {
        // Nothing of a delivery stops the program.
      }
    }
    ExcludeThread(GetCurrentThreadId(), false);
    // The handler left the end of the program to this thread, which is done now.
    if (IsTerminateRequested())
      TerminateOrRestart(delivery_.Options->Get(&TVidedoOptionsData::TerminateButtonAction) == 2,
                         Facility().StartFolder);
  }

private:
  // Its own copy: the handler's context is gone by the time this thread runs.
  const TReportDelivery delivery_;
};

}  // namespace

void FinishReportSending(const TAttachmentSettings& settings) {
  const std::string screenshot = GetScreenshotFileName(settings);
  if (!screenshot.empty()) ForceDeleteFile(screenshot);
  CheckAutoCrash();
}

void StartReportSending(const TReportDelivery& delivery, bool inThread) {
  if (inThread) {
    try {
      auto* thread = new TSendThread(delivery);
      thread->SetFreeOnTerminate(true);
      SetThreadPriority(thread->Handle(), THREAD_PRIORITY_HIGHEST);
      thread->Resume();
      return;
    } catch (const EThread&) {
      // No thread to be had: the report goes out from here.
    }
  }
  SendBugReport(delivery);
  FinishReportSending(delivery.Attachments);
}
