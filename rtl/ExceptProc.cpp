#include "rtl/ExceptProc.h"

#include <windows.h>

#include <atomic>

#include "rtl/Exception.h"

namespace {
std::atomic<TExceptProc> installed{nullptr};
}

void ExceptProc::Install(TExceptProc proc) { installed = proc; }

void ExceptProc::Handle(std::exception_ptr error) {
  if (TExceptProc proc = installed.load()) {
    proc(error);
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    OutputDebugStringA(e.Message().c_str());
  } catch (...) {
    OutputDebugStringA("Unknown exception");
  }
}
