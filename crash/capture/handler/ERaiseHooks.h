#pragma once
// Where failures reach the facility inside the process: code patches on the C++ run-time's
// throw, rethrow, end-of-catch and free routines, a first-chance vectored handler that keeps each
// thread's record and context (and turns faults of our own code into C++ exceptions of the
// rtl's classes), the unhandled-exception filter and the terminate handler.
#include <windows.h>

#include <cstdint>
#include <exception>

struct TRaisedException;

// Each piece that cannot be put in place is left out; true when all were.
bool InstallRaiseHooks();
void RemoveRaiseHooks();

// The last exception raised in the process, until its object is freed.
const void* LastRaisedObject();
// The same with its class and raising address; empty when it is not a valid object (any more).
TRaisedException LastRaised();
// The last raise of this module came from a throw of the program.
bool LastLanguageRaise();

// A caught exception as the raise hooks saw it thrown: object, type, and the raising address
// when the calling thread's store still holds that raise.
TRaisedException RaisedFromExceptionPtr(const std::exception_ptr& error);

// Exports (undecorated names through the program's .def file). The exception-object routine:
// this module's object made of a system exception record (it stays this module's, valid until
// the next call), the record and context kept as the thread's last failure; on the main thread
// it becomes the last raised exception, on another thread it is reported at once when notify is
// set and nothing catches it.
extern "C" {
void* __stdcall DazideRud_CallExceptObject(const EXCEPTION_RECORD* record, const CONTEXT* context, BOOL notify);
// Whether the last exception of this module was raised by a throw.
BOOL __stdcall DazideRud_LastDelphiException();
}
