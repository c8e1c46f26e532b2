/*
 * Keeps the process-wide exception routine in an atomic so Install can swap it from any thread,
 * and routes each handed-over exception to that routine or, with none installed, to the debugger
 * output.
 */
#include "rtl/ExceptProc.h"

#include <windows.h>

#include <atomic>

#include "rtl/Exception.h"

namespace {
std::atomic<TExceptProc> installed{nullptr};

void ToDebugger(std::exception_ptr error) {
  try {
    // Rethrowing is the only way to learn the type behind an exception_ptr.
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    OutputDebugStringA(e.Message().c_str());
  } catch (...) {
    OutputDebugStringA("Unknown exception");
  }
}
}  // namespace

TExceptProc ExceptProc::Install(TExceptProc proc) { return installed.exchange(proc); }

void ExceptProc::Handle(std::exception_ptr error) { PassOn(installed.load(), error); }

void ExceptProc::PassOn(TExceptProc previous, std::exception_ptr error) {
  try {
    if (previous) previous(error);
    else ToDebugger(error);
  } catch (...) {
    // The handler itself failed; nothing may leave a boundary from here.
    OutputDebugStringA("ExceptProc: the exception handler failed");
  }
}
