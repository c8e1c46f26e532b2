#pragma once
// Threads of the system. Every thread starts through kernel32's CreateThread (so an import
// hook sees it) with ThreadProc, whose parameter is the thread object; it hands whatever
// Execute throws to ExceptProc and ends with an explicit ExitThread.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "rtl/Exception.h"
#include "rtl/Handles.h"
#include "rtl/Object.h"

RTL_DECLARE_EXCEPTION(EThread, Exception);

class TThread : public TObject {
public:
  // The thread is created suspended (Execute cannot run before the derived object is built);
  // Resume starts it. Raises EThread when the system refuses the thread.
  TThread();
  // Destroy a thread after it finished, or after Terminate and WaitFor in the derived
  // destructor: by the time this runs, the derived part is gone. A thread that never started
  // ends without running Execute.
  ~TThread() override;

  void Resume();
  // Asks Execute to stop; Execute polls Terminated().
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  // Waits until the thread ended; its ReturnValue. Not for FreeOnTerminate threads.
  std::uint32_t WaitFor();
  bool Finished() const { return finished_; }

  // The object is deleted by its own thread when Execute returns.
  void SetFreeOnTerminate(bool value) { freeOnTerminate_ = value; }
  bool FreeOnTerminate() const { return freeOnTerminate_; }

  DWORD ThreadID() const { return threadId_; }
  HANDLE Handle() const { return handle_.Get(); }

  // The object whose Execute runs on the calling thread; nullptr on other threads.
  static TThread* CurrentThread();
  // The start routine of every thread of this class, whose parameter is the thread object: how
  // a CreateThread hook tells these threads from others.
  static LPTHREAD_START_ROUTINE StartRoutine() { return &ThreadProc; }

protected:
  virtual void Execute() = 0;
  std::uint32_t ReturnValue = 0;

private:
  static DWORD WINAPI ThreadProc(void* parameter);

  TKernelHandle handle_;
  DWORD threadId_ = 0;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> freeOnTerminate_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> abandoned_{false};
};

// Execute's place in the virtual table (after the two destructor entries), for code that
// hooks a thread class's Execute.
constexpr std::size_t kExecuteVtableSlot = 2;
