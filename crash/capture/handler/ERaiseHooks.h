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

// A caught exception as the raise hooks saw it thrown: object, type, and the raising address
// when the calling thread's store still holds that raise.
TRaisedException RaisedFromExceptionPtr(const std::exception_ptr& error);
