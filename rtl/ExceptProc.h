#pragma once
// The routine through which a boundary of the run-time layer (thread entry, callback, a
// component's window procedure) hands over an exception it caught. The GUI layer's Application
// installs its HandleException here; a handler installed later (the crash facility's) keeps the
// one it replaced and passes exceptions on to it. With none installed, the exception's message
// goes to the debugger output.
#include <exception>

using TExceptProc = void (*)(std::exception_ptr);

namespace ExceptProc {
// Installs proc and answers the routine it replaces (nullptr for none): proc's owner passes
// exceptions on to it, and puts it back when proc goes.
TExceptProc Install(TExceptProc proc);
// Hands error to the installed routine; never throws, even when that routine does. Call from
// inside a catch block or with a captured exception.
void Handle(std::exception_ptr error);
// Hands error to previous, as the installed routine received from Install, or to the
// debugger output when previous is nullptr. Never throws.
void PassOn(TExceptProc previous, std::exception_ptr error);
}  // namespace ExceptProc
