#pragma once
// Whether an exception being raised will be caught by the program: the frames above are asked
// through their unwind tables, as the C++ run-time's first phase asks them, without unwinding
// anything.
#include <cstdint>
#include <typeinfo>

// How the thread goes on when a boundary catch-all is what catches the exception.
enum : std::uint8_t {
  kEndKindNone = 0,
  kEndKindThreadEnds = 2,  // the thread procedure's catch-all: the thread ends
};

// True when a frame of the calling thread catches an exception of `type` at `object`, and that
// frame is not one of the catch-alls that keep exceptions out of Win32 (those answer false;
// the thread procedure's also sets endKind). The search starts at the frame whose return
// address is `address` (the raising routine's), or at the caller when address is 0 or no
// frame has it. With force, an exception is handled unless a boundary catches it. A stack
// overflow is never handled.
bool IsExceptionHandled(void* object, const std::type_info& type, std::uintptr_t address, bool force,
                        std::uint8_t& endKind);
