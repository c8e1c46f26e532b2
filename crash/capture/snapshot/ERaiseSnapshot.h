#pragma once
// What the raise hooks keep of the last exception of the process: its address and object, and a
// copy of the raising thread's stack, which a report walks once the raising frames are gone.
#include <cstdint>
#include <vector>

// The last exception's address and object; a null value keeps the stored one, the mirror pair
// and the flag (raised by a throw of the program) always take the new values.
void SetLastException(const void* address, const void* object, bool flag);
// The same in the order the raise hooks have them; answers the object.
const void* RecordLastException(const void* object, const void* address, bool flag);
// The object is gone (freed): neither pair points at it any more.
void ForgetLastException(const void* object);
struct TLastException {
  const void* Address;
  const void* Object;
  const void* MirrorAddress;
  const void* MirrorObject;
  bool Flag;
};
TLastException GetLastException();

// At most this many bytes of the raising stack are kept: its top.
constexpr std::uint32_t kRaiseSnapshotSize = 102400;

// Copies the calling thread's stack from savedPosition (0, or outside the thread's stack: from
// the current stack pointer) to its top, with the thread, the raising frame and the address
// (less 5 when fromCall: the call instruction). A fault while copying keeps no bytes.
void SaveRaiseStackSnapshot(const void* address, bool fromCall, std::uintptr_t savedPosition = 0,
                            std::uintptr_t framePointer = 0);
struct TRaiseSnapshot {
  std::uint32_t ThreadID = 0;
  std::uint32_t Address = 0;
  std::uint32_t Start = 0;  // stack address of the first byte
  std::uint32_t Frame = 0;  // the raising routine's frame pointer, 0 when not known
  std::vector<std::uint8_t> Bytes;
};
// The snapshot, only when it was taken on threadId: another thread's stack is no use to it.
bool ReadRaiseStackSnapshot(std::uint32_t threadId, TRaiseSnapshot& snapshot);
