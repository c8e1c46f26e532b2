#include "rtl/Thread.h"

#include <exception>

#include "rtl/Boundary.h"
#include "rtl/ExceptProc.h"
#include "rtl/SysError.h"
#include "rtl/TlsSlot.h"

namespace {
const TTlsSlot& CurrentThreadSlot() {
  static const TTlsSlot slot;
  return slot;
}
}  // namespace

TThread::TThread() {
  CurrentThreadSlot();  // allocated here, not first on the new thread
  handle_.Reset(CreateThread(nullptr, 0, &ThreadProc, this, CREATE_SUSPENDED, &threadId_));
  if (!handle_) throw EThread("Thread creation error: " + SysErrorMessage(GetLastError()));
}

TThread::~TThread() {
  if (finished_ || threadId_ == GetCurrentThreadId()) return;
  Terminate();
  if (!started_) {
    // Never started: it runs to its end without Execute, which is gone with the derived part.
    abandoned_ = true;
    Resume();
  }
  WaitForSingleObject(handle_.Get(), INFINITE);
}

void TThread::Resume() {
  if (!started_.exchange(true)) ResumeThread(handle_.Get());
}

std::uint32_t TThread::WaitFor() {
  if (threadId_ == GetCurrentThreadId()) throw EThread("A thread cannot wait for itself");
  WaitForSingleObject(handle_.Get(), INFINITE);
  DWORD code = 0;
  GetExitCodeThread(handle_.Get(), &code);
  return code;
}

TThread* TThread::CurrentThread() { return static_cast<TThread*>(CurrentThreadSlot().Get()); }

RTL_THREAD_BOUNDARY DWORD WINAPI TThread::ThreadProc(void* parameter) {
  DWORD exitCode = 0;
  {
    auto* thread = static_cast<TThread*>(parameter);
    CurrentThreadSlot().Set(thread);
    if (!thread->abandoned_) {
      try {
        thread->Execute();
      } catch (...) {
        ExceptProc::Handle(std::current_exception());
      }
    }
    exitCode = thread->ReturnValue;
    const bool freeIt = thread->freeOnTerminate_;
    thread->finished_ = true;
    CurrentThreadSlot().Set(nullptr);
    if (freeIt) delete thread;
  }
  // Explicit, so an ExitThread hook sees every thread of ours end.
  ExitThread(exitCode);
}

RTL_REGISTER_EXCEPTION(EThread, Exception);
RTL_REGISTER_CLASS(TThread, TObject);
