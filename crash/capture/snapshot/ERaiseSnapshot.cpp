/*
 * Keeps the process's last exception and a copy of the raising thread's stack, each behind its own
 * lock. The exception pair sits in a function-local static. The stack copy is one buffer in pages
 * taken with VirtualAlloc. SaveRaiseStackSnapshot overwrites that buffer on every save, whichever
 * thread calls it, and ReadRaiseStackSnapshot hands it out only to the thread that saved it.
 */
#include "crash/capture/snapshot/ERaiseSnapshot.h"

#include <windows.h>

#include <cstring>
#include <new>

#include "crash/capture/system/ECriticalSection.h"
#include "crash/capture/system/ESysUtils.h"
#include "crash/capture/system/ESystemInfo.h"

namespace {

struct TLastState {
  TCriticalSection lock;
  TLastException last{};
};

TLastState& Last() {
  static TLastState state;
  return state;
}

// Reserved once: the raise path copies into it and allocates nothing.
struct TSnapshotState {
  TCriticalSection lock;
  std::uint32_t threadId = 0, address = 0, start = 0, frame = 0, count = 0;
  std::uint8_t buffer[kRaiseSnapshotSize];
};

// Taken from the system, not the memory manager: the leak detector's scan for blocks the
// program still reaches must not read the stale pointers of a copied stack as references.
// nullptr when the system had no memory for it.
TSnapshotState* Snapshot() {
  static TSnapshotState* const state = [] {
    void* memory = VirtualAlloc(nullptr, sizeof(TSnapshotState), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    // The state is built in place and never destroyed or freed, so it lives for the whole process.
    return memory ? new (memory) TSnapshotState : nullptr;
  }();
  return state;
}

}  // namespace

void SetLastException(const void* address, const void* object, bool flag) {
  TLastState& state = Last();
  TLockGuard guard(state.lock);
  if (address) state.last.Address = address;
  if (object) state.last.Object = object;
  state.last.MirrorAddress = address;
  state.last.MirrorObject = object;
  state.last.Flag = flag;
}

const void* RecordLastException(const void* object, const void* address, bool flag) {
  SetLastException(address, object, flag);
  return object;
}

void ForgetLastException(const void* object) {
  if (!object) return;
  TLastState& state = Last();
  TLockGuard guard(state.lock);
  // Both halves of a pair are cleared together, so an address never stays behind without its
  // object.
  if (state.last.Object == object) state.last.Object = state.last.Address = nullptr;
  if (state.last.MirrorObject == object) state.last.MirrorObject = state.last.MirrorAddress = nullptr;
}

TLastException GetLastException() {
  TLastState& state = Last();
  TLockGuard guard(state.lock);
  return state.last;
}

void SaveRaiseStackSnapshot(const void* address, bool fromCall, std::uintptr_t savedPosition,
                            std::uintptr_t framePointer) {
  TSnapshotState* snapshot = Snapshot();
  if (!snapshot) return;
  TSnapshotState& state = *snapshot;
  TLockGuard guard(state.lock);
  std::uintptr_t limit;
  __asm__("movl %%fs:8, %0" : "=r"(limit));  // the thread's stack limit
  const auto top = reinterpret_cast<std::uintptr_t>(GetStackTop());
  std::uintptr_t start = savedPosition;
  // An unusable position falls back to this function's own frame, so the copy then begins with
  // this routine's frame.
  if (start < limit || start >= top) start = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  std::uintptr_t count = top > start ? top - start : 0;
  // Bytes are kept from start upward. For example, 200000 bytes between start and top keep the
  // 102400 nearest start and drop the outermost frames.
  if (count > kRaiseSnapshotSize) count = kRaiseSnapshotSize;
  state.threadId = GetCurrentThreadId();
  auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
  // 5 is the length of an E8 rel32 call, so a return address of 0x401005 becomes 0x401000. Zero is
  // left alone rather than wrapping.
  if (fromCall && value) value -= 5;
  state.address = value;
  state.start = static_cast<std::uint32_t>(start);
  state.frame = static_cast<std::uint32_t>(framePointer);
  const bool readable = count && IsReadableMemory(reinterpret_cast<const void*>(start), count);
  if (readable) std::memcpy(state.buffer, reinterpret_cast<const void*>(start), count);
  // An unreadable range still records the thread, address and frame, so a reader gets them with
  // empty bytes.
  state.count = readable ? static_cast<std::uint32_t>(count) : 0;
}

bool ReadRaiseStackSnapshot(std::uint32_t threadId, TRaiseSnapshot& snapshot) {
  TSnapshotState* shared = Snapshot();
  if (!shared) return false;
  TSnapshotState& state = *shared;
  TLockGuard guard(state.lock);
  // A thread id of 0 also means nothing has been saved yet, so it never matches.
  if (state.threadId != threadId || threadId == 0) return false;
  snapshot.ThreadID = state.threadId;
  snapshot.Address = state.address;
  snapshot.Start = state.start;
  snapshot.Frame = state.frame;
  snapshot.Bytes.assign(state.buffer, state.buffer + state.count);
  return true;
}
