#pragma once
// The routine through which a boundary of the run-time layer (thread entry, callback) hands
// over an exception it caught. The GUI layer's Application installs its HandleException here;
// until then the exception's message goes to the debugger output.
#include <exception>

using TExceptProc = void (*)(std::exception_ptr);

namespace ExceptProc {
void Install(TExceptProc proc);
// Call from inside a catch block or with a captured exception.
void Handle(std::exception_ptr error);
}  // namespace ExceptProc
