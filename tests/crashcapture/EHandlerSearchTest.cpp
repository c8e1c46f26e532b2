/*
 * Checks IsExceptionHandled, which answers from inside a call whether an exception of a given type
 * raised there would be caught by the frames above, and returns that answer instead of throwing.
 * Each probe routine wraps Ask in its own try/catch frames. The table runs each probe either on a
 * bare Win32 thread, where no outer frame catches, or in Execute of a TThread, whose thread
 * procedure's catch-all gives false with kEndKindThreadEnds. The noipa attribute keeps each
 * routine a frame of its own, so the search meets exactly the frames written here.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "crash/capture/snapshot/EHandlerSearch.h"
#include "rtl/Exception.h"
#include "rtl/Thread.h"

namespace {

struct TBase {
  virtual ~TBase() = default;
};
struct TDerived : TBase {};
struct TOther {};

// The two outputs of IsExceptionHandled: the result and the EndKind it fills by reference.
struct TAnswer {
  bool Handled = false;
  std::uint8_t EndKind = 0xFF;
};

// Asks, from inside a call, what would become of an exception of type T raised here.
template <typename T>
__attribute__((noipa)) TAnswer Ask(T& object, bool force) {
  TAnswer answer;
  // typeid(T) is the static type, so Probe asks about TDerived and ProbePointer about TDerived*,
  // which a catch of TBase* must accept through the pointer-to-base conversion.
  answer.Handled = IsExceptionHandled(&object, typeid(T), 0, force, answer.EndKind);
  return answer;
}

__attribute__((noipa)) TAnswer Probe() {
  TDerived object;
  return Ask(object, false);
}

__attribute__((noipa)) TAnswer ProbePointer() {
  static TDerived derived;
  TDerived* object = &derived;
  return Ask(object, false);
}

__attribute__((noipa)) TAnswer CatchBase() {
  try {
    return Probe();
  } catch (const TBase&) {
    return {};
  }
}

__attribute__((noipa)) TAnswer CatchAll() {
  try {
    return Probe();
  } catch (...) {
    return {};
  }
}

__attribute__((noipa)) TAnswer CatchOtherInside() {
  try {
    return Probe();
  } catch (const TOther&) {
    return {};
  }
}

// The inner catch of TOther does not match TDerived, so the search goes on to this frame's catch
// of TBase.
__attribute__((noipa)) TAnswer SkipOtherThenBase() {
  try {
    return CatchOtherInside();
  } catch (const TBase&) {
    return {};
  }
}

__attribute__((noipa)) TAnswer CatchBasePointer() {
  try {
    return ProbePointer();
  } catch (TBase*) {
    return {};
  }
}

__attribute__((noipa)) TAnswer StackOverflowUnderCatchAll() {
  try {
    // The table expects false here although a catch-all surrounds the call.
    EStackOverflow object("stack overflow");
    return Ask(object, false);
  } catch (...) {
    return {};
  }
}

// An exception leaving a noexcept function ends in terminate, so the caller's catch-all is never
// reached.
__attribute__((noipa)) TAnswer ThroughNoexcept() noexcept { return Probe(); }

__attribute__((noipa)) TAnswer NoexceptUnderCatchAll() {
  try {
    return ThroughNoexcept();
  } catch (...) {
    return {};
  }
}

// With force true, the table expects true on a bare thread even though nothing catches, but false
// with kEndKindThreadEnds under our thread procedure.
__attribute__((noipa)) TAnswer ForcedWithoutHandler() {
  TDerived object;
  return Ask(object, true);
}

// The search starts at the frame the raising routine returns to: a catch-all of the routine
// that asks, below that frame, takes no part.
__attribute__((noipa)) TAnswer AskAboveOwnCatch() {
  TDerived object;
  TAnswer answer;
  try {
    // The return address lies in the caller, CatchAllAboveAsker or BareThread, so the search skips
    // this routine's own catch-all. The catch block below runs only if IsExceptionHandled itself
    // throws.
    const auto raiser = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    answer.Handled = IsExceptionHandled(&object, typeid(TDerived), raiser, false, answer.EndKind);
  } catch (...) {
    answer.Handled = true;
  }
  return answer;
}

__attribute__((noipa)) TAnswer CatchAllAboveAsker() {
  try {
    return AskAboveOwnCatch();
  } catch (...) {
    return {};
  }
}

// Runs the case on a bare Win32 thread: no frame above it catches anything (GoogleTest's own
// catch would on the test's thread).
struct TBareJob {
  // Run on the new thread; its result lands in Answer, which is read after the thread has ended.
  TAnswer (*Probe)();
  TAnswer Answer;
};

DWORD WINAPI BareThread(void* parameter) {
  auto& job = *static_cast<TBareJob*>(parameter);
  job.Answer = job.Probe();
  return 0;
}

TAnswer OnBareThread(TAnswer (*probe)()) {
  TBareJob job{probe, {}};
  // job lives on this stack, so the wait must finish before Answer is read and the function
  // returns; the handle is closed only after the wait.
  HANDLE thread = CreateThread(nullptr, 0, BareThread, &job, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return job.Answer;
}

// Runs the case in Execute of a thread of ours, under the thread procedure's catch-all.
class TProbeThread : public TThread {
public:
  explicit TProbeThread(TAnswer (*probe)()) : probe_(probe) {}
  TAnswer Answer;

protected:
  void Execute() override { Answer = probe_(); }

private:
  TAnswer (*probe_)();
};

TAnswer OnOurThread(TAnswer (*probe)()) {
  TProbeThread thread(probe);
  // WaitFor blocks until Execute has returned, so Answer is set when it is read.
  thread.Resume();
  thread.WaitFor();
  return thread.Answer;
}

}  // namespace

TEST(EHandlerSearch, WhatTheFramesAboveWouldDo) {
  const struct {
    const char* name;
    TAnswer (*probe)();
    bool onOurThread;  // else on a bare Win32 thread
    bool handled;
    std::uint8_t endKind;
  } kCases[] = {
      {"a catch of a base class", CatchBase, false, true, kEndKindNone},
      {"catch (...)", CatchAll, false, true, kEndKindNone},
      {"a catch of another class is passed over for the next frame's", SkipOtherThenBase, false, true, kEndKindNone},
      {"only a catch of another class", CatchOtherInside, false, false, kEndKindNone},
      {"no handler at all", Probe, false, false, kEndKindNone},
      {"a pointer caught as a pointer to its base", CatchBasePointer, false, true, kEndKindNone},
      {"a noexcept frame on the way ends in terminate", NoexceptUnderCatchAll, false, false, kEndKindNone},
      {"a stack overflow, even under catch (...)", StackOverflowUnderCatchAll, false, false, kEndKindNone},
      {"forced without a handler", ForcedWithoutHandler, false, true, kEndKindNone},
      {"a catch below the raising routine's frame is passed over", AskAboveOwnCatch, false, false, kEndKindNone},
      {"a catch above the raising routine's frame", CatchAllAboveAsker, false, true, kEndKindNone},
      {"only the thread procedure's catch-all", Probe, true, false, kEndKindThreadEnds},
      {"forced, but only the thread procedure's catch-all", ForcedWithoutHandler, true, false, kEndKindThreadEnds},
      {"a catch inside a thread of ours", CatchBase, true, true, kEndKindNone},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    // The harness matters: the frames it puts above the probe change both Handled and EndKind.
    const TAnswer answer = c.onOurThread ? OnOurThread(c.probe) : OnBareThread(c.probe);
    EXPECT_EQ(answer.Handled, c.handled) << "row " << row << ": " << c.name;
    EXPECT_EQ(answer.EndKind, c.endKind) << "row " << row << ": " << c.name;
  }
}
