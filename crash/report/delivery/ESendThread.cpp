#include "crash/report/delivery/ESendThread.h"

#include <typeinfo>

#include "crash/capture/handler/ECore.h"
#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/system/EObjects.h"
#include "crash/capture/system/ESystemInfo.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "rtl/Exception.h"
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
      // Still holding the lock: when the end of the program was asked for (by the handler, or
      // this delivery's count of failures), no report that waits shows its dialog any more.
      EndOfDelivery();
    }
    ExcludeThread(GetCurrentThreadId(), false);
  }

private:
  // Its own copy: the handler's context is gone by the time this thread runs.
  const TReportDelivery delivery_;
};

}  // namespace

void KeepExceptionForDelivery(TReportDelivery& delivery) {
  TVidedoExceptionRecord& record = delivery.Exception;
  // Without the type it was thrown as, nothing here knows the object well enough to copy it.
  const Exception* object =
      record.ExceptionType ? AsProgramException(record.ExceptionObject, record.ExceptionType) : nullptr;
  if (object) {
    delivery.ExceptionCopy.reset(object->Clone());
    record.ExceptionObject = delivery.ExceptionCopy.get();
    record.ExceptionType = &typeid(*delivery.ExceptionCopy);
  } else {
    // Of foreign code, or not thrown at all: nothing here knows how to copy it.
    record.ExceptionObject = nullptr;
    record.ExceptionType = nullptr;
  }
  if (record.ExceptionRecord) {
    delivery.SystemRecordCopy = std::make_shared<const EXCEPTION_RECORD>(*record.ExceptionRecord);
    record.ExceptionRecord = delivery.SystemRecordCopy.get();
  }
  if (record.Context) {
    delivery.ContextCopy = std::make_shared<const CONTEXT>(*record.Context);
    record.Context = delivery.ContextCopy.get();
  }
}

void FinishReportSending(const TAttachmentSettings& settings) {
  const std::string screenshot = GetScreenshotFileName(settings);
  if (!screenshot.empty()) ForceDeleteFile(screenshot);
  // The folder made for this report's files goes with them; one that still holds a file (a
  // CGI program's page, still to be read) stays.
  if (!settings.TempFolder.empty()) RemoveDirectoryA(settings.TempFolder.c_str());
  CheckAutoCrash();
}

void StartReportSending(const TReportDelivery& delivery, bool inThread) {
  if (inThread) {
    try {
      TReportDelivery own = delivery;
      KeepExceptionForDelivery(own);
      auto* thread = new TSendThread(own);
      thread->SetFreeOnTerminate(true);
      SetThreadPriority(thread->Handle(), THREAD_PRIORITY_HIGHEST);
      // The end of the program the report asks for waits for this delivery.
      HoldEndForDelivery();
      thread->Resume();
      return;
    } catch (const EThread&) {
      // No thread to be had: the report goes out from here.
    }
  }
  SendBugReport(delivery);
  FinishReportSending(delivery.Attachments);
}
