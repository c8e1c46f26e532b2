#pragma once
// The language-specific data GCC writes for a function with exception regions (call-site
// table, action records, type table), read to learn what a frame would do with an exception
// thrown from one of its calls, without throwing anything. No <windows.h>: built for the host
// too.
#include <cstdint>
#include <typeinfo>

enum class TFrameAnswer : std::uint8_t {
  PassesOn,    // no handler for it here: the search goes on with the caller
  Catches,     // a catch clause takes it
  Terminates,  // the call lies in no region: the run-time calls std::terminate
  Unknown,     // the data uses a form this reader does not know
};

struct TFrameCatch {
  TFrameAnswer Answer = TFrameAnswer::PassesOn;
  // The landing pad of the catching clause.
  std::uintptr_t LandingPad = 0;
};

// Asked for each catch clause of the matching region: its type, nullptr for catch (...).
using TCatchMatcher = bool (*)(const std::type_info* catchType, void* context);

// What the function that starts at regionStart does with an exception thrown from the call
// at ip (an address inside the call instruction).
TFrameCatch FindCatch(const std::uint8_t* lsda, std::uintptr_t regionStart, std::uintptr_t ip, TCatchMatcher matches,
                      void* context);
