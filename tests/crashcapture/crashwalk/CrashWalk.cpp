// Fails in one known way, chosen by its argument, and prints the stack the facility walks for
// that failure before Wine's debugger (winedbg --auto, the prefix's AeDebug debugger) prints its
// own backtrace of the same state:
//   throw    an exception thrown three calls deep that nothing catches; the terminate handler
//            faults, so both see the raising stack
//   virtual  an access violation in a method reached through a virtual call
//   leaf     an access violation in a leaf routine without a frame of its own
//   thread   an access violation in a thread of the program
// Output: "WALK <address>" for every shown entry, in order, then the debugger's text on stderr.
// The process ends through the debugger; exit code 3 when the walk itself failed.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "crash/capture/snapshot/EStackWalk.h"

namespace {

TThreadStackCopy* Copy = nullptr;
TVidedoStackList* Walked = nullptr;

LONG WINAPI WalkFaultingThread(EXCEPTION_POINTERS* pointers) {
  const CONTEXT& context = *pointers->ContextRecord;
  if (!Copy->TakeOwn(context)) {
    std::printf("no stack copy\n");
    std::fflush(stdout);
    ExitProcess(3);
  }
  WalkStackCopyInto(*Walked, context.Eip, *Copy, {});
  for (int i = 0; i < Walked->Count(); ++i)
    if (Walked->EntryAt(i).Kind != kEntryHidden)
      std::printf("WALK %08lx\n", static_cast<unsigned long>(Walked->EntryAt(i).Address));
  std::fflush(stdout);
  return EXCEPTION_CONTINUE_SEARCH;
}

volatile int* volatile Nowhere = nullptr;

[[noreturn]] void FaultInTerminate() {
  *Nowhere = 1;
  std::abort();
}

__attribute__((noipa)) void ThrowDeep(int depth) {
  if (depth > 0) throw std::runtime_error("three calls deep");
  __asm__ volatile("" ::: "memory");
}
__attribute__((noipa)) void ThrowMiddle(int depth) {
  ThrowDeep(depth);
  __asm__ volatile("" ::: "memory");
}
__attribute__((noipa)) void ThrowTop(int depth) {
  ThrowMiddle(depth);
  __asm__ volatile("" ::: "memory");
}

struct TShape {
  virtual ~TShape() = default;
  virtual int Area(const int* side) const = 0;
};
struct TSquare : TShape {
  __attribute__((noipa)) int Area(const int* side) const override { return *side * *side; }
};
struct TCircle : TShape {
  __attribute__((noipa)) int Area(const int* side) const override { return 3 * *side * *side; }
};

__attribute__((noipa)) int MeasureShape(const TShape& shape, const int* side) { return shape.Area(side) + 1; }

__attribute__((noipa, optimize("omit-frame-pointer"))) int LeafLoad(const int* p) { return *p + 1; }
__attribute__((noipa)) int LeafCaller(const int* p) {
  const int value = LeafLoad(p);
  __asm__ volatile("" ::: "memory");
  return value * 2;
}

DWORD WINAPI FaultingThread(void* side) { return static_cast<DWORD>(LeafCaller(static_cast<const int*>(side)) + 1); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Copy = new TThreadStackCopy;
  Walked = new TVidedoStackList;
  SetUnhandledExceptionFilter(WalkFaultingThread);
  const int* side = argc > 5 ? &argc : nullptr;
  if (std::strcmp(argv[1], "throw") == 0) {
    std::set_terminate(FaultInTerminate);
    ThrowTop(argc);
  } else if (std::strcmp(argv[1], "virtual") == 0) {
    TSquare square;
    TCircle circle;
    const TShape* shape = argc > 2 ? static_cast<const TShape*>(&circle) : &square;
    return MeasureShape(*shape, side);
  } else if (std::strcmp(argv[1], "leaf") == 0) {
    return LeafCaller(side);
  } else if (std::strcmp(argv[1], "thread") == 0) {
    HANDLE thread = CreateThread(nullptr, 0, FaultingThread, const_cast<int*>(side), 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
  }
  return 2;
}
