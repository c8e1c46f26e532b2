#pragma once
// The per-thread store of the raise path: what a hook saw at the last raise or fault of the
// thread, kept in a TlsAlloc slot (thread_local's emulation allocates on first use, which the
// fault path must not do). A block is made for each thread at its start (the program's TLS
// callback) or, failing that, on first use, and freed when the thread ends.
#include <windows.h>

#include <cstdint>
#include <typeinfo>

// The context as the report reads it: the integer, control and segment parts, without the
// extended registers.
constexpr std::size_t kSavedContextSize = 204;
constexpr std::uint32_t kSavedContextFlags = 0x10003;
constexpr std::size_t kLastHandledClassSize = 65;

struct TThreadExceptionState {
  std::uint32_t SavedStackPointer;
  std::uint32_t RaiseStackPointer;
  std::uint32_t RaiseFrame;
  // Only the first kSavedContextSize bytes are ever filled.
  CONTEXT Context;
  // Address, object, frame, then the rest of the language raise; [5] the frame value, [6] the
  // address minus 5.
  std::uint32_t RaiseInfo[7];
  EXCEPTION_RECORD ExceptionRecord;
  char LastHandledClass[kLastHandledClassSize];
  std::uint32_t LastHandledAddress;
  // The C++ raise in flight: the thrown object, its type and the raising call's address.
  void* ThrownObject;
  const std::type_info* ThrownType;
  std::uint32_t ThrowAddress;
  // Rethrown from a catch: the end of that catch is no handling.
  const void* RethrownObject;
  // A system fault of our code is being turned into a C++ exception: the throw that follows
  // is reported at the fault's address, not at the converting routine.
  // The raising stack of the last throw, kept while handled exceptions are reported: its last
  // HandledStackSize bytes of a 100 KiB block.
  std::uint8_t* HandledStack;
  std::uint32_t HandledStackSize;
  // The object of the latest raise this module's store learns of (its own throws and converted
  // faults, a library's raises handed over, objects made for another module's faults).
  const void* RaisedObject;
  // The object reported from this thread while it was the latest raise, and the handler's answer:
  // a boundary that catches that raise later reuses the answer instead of a second report. Raises
  // of other objects meanwhile leave it; a raise of the same address again (a static object, a
  // block freed by another module's run-time and made again) is a new failure and forgets it.
  const void* DispatchedObject;
  bool DispatchedResult;
  std::uint8_t ConvertingFault;
  // Inside the application's own exception handling, called by the facility.
  std::uint8_t InApplicationHandler;
  std::uint8_t InDispatch;
  std::uint8_t InHandler;
  std::uint8_t InRaiseNotify;
};

// The calling thread's store; nullptr only when the system has no memory left for it.
TThreadExceptionState* CurrentThreadState();
// The calling thread's store when it has one already; never allocates.
TThreadExceptionState* ExistingThreadState();
// Gives the calling thread's store back (its end).
void ReleaseThreadState();

// The slot is taken once at start-up, before any hook can ask for it.
void EThreadStateInit();
