#pragma once
// Finding the calls that are under way on a thread's stack: every stack slot that holds an
// address right after a call instruction, checked against the frame-pointer chain, then the
// clean-up of the result. Another thread's stack is walked in a copy taken while it was held
// for a moment; names are looked up after it runs again.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "crash/capture/snapshot/ELookup.h"
#include "crash/capture/base/EStackList.h"

// A list stops growing once it holds more entries than this.
constexpr int kMaxStackEntries = 1024;
// The most stack a walk scans.
constexpr std::size_t kMaxScanBytes = 102400;

// Fills one entry for an address (kind 0-4), as the address lookup does.
using TAddressLocator = void (*)(std::uintptr_t address, std::int32_t threadId, TVidedoStackEntry& entry,
                                 bool isExceptionAddress, std::uint8_t threadKind);

struct TStackWalkOptions {
  // Kinds of entries kept; the others are dropped.
  TEntryKinds AllowedKinds = 0xFF;
  int MaxEntries = kMaxStackEntries;
  // Candidates passed over before the first one kept; -1 keeps everything, without limits.
  int SkipEntries = -1;
  // Also add the target of each direct call as an entry.
  bool AddCallTargets = false;
  // Look names up through Locate, else record the module only.
  bool ResolveNames = true;
  std::uint8_t ThreadKind = 0;
  std::int32_t ThreadId = 0;
  TAddressLocator Locate = GetAddressLocation;
  // Where the module of an address is found when names are not looked up.
  TVidedoModulesList* Modules = &LookupModulesList();
};

// A thread's registers and the top of its stack, copied while the thread was held. The storage
// is reserved when the object is made, so that nothing is allocated while a thread is held.
class TThreadStackCopy {
public:
  explicit TThreadStackCopy(std::size_t capacity = kMaxScanBytes + 4);
  TThreadStackCopy(const TThreadStackCopy&) = delete;
  TThreadStackCopy& operator=(const TThreadStackCopy&) = delete;

  // Holds the thread only to read its registers and copy its stack, then lets it run; false
  // when it could not be held or read, and for the calling thread. The registers read (integer
  // and control) go to `registers` too when given.
  bool Take(HANDLE thread, CONTEXT* registers = nullptr);
  // The calling thread's stack above a context of its own (an exception's), copied.
  bool TakeOwn(const CONTEXT& context);
  // A stack copied earlier (a raise's): its first byte lay at `start`, its frame chain starts at
  // framePointer. At most the copy's capacity is kept, from the start.
  bool Assign(const std::uint8_t* bytes, std::size_t size, std::uintptr_t start, std::uintptr_t eip,
              std::uintptr_t framePointer);

  std::uintptr_t Eip() const { return eip_; }
  std::uintptr_t Ebp() const { return ebp_; }
  // Address of the first copied byte: the stack pointer of the context.
  std::uintptr_t Start() const { return start_; }
  std::size_t Size() const { return size_; }
  const std::uint8_t* Bytes() const { return bytes_.data(); }

private:
  bool CopyFrom(const CONTEXT& context, std::uintptr_t stackTop);

  std::vector<std::uint8_t> bytes_;
  std::uintptr_t eip_ = 0, ebp_ = 0, start_ = 0;
  std::size_t size_ = 0;
};

// The calling thread's live stack from stackStart up to and including stackEnd (scanned over
// kMaxScanBytes at most), appended to list; a non-zero firstAddress comes first as the
// exception's entry.
void WalkStackInto(TVidedoStackList& list, std::uintptr_t firstAddress, std::uintptr_t stackStart,
                   std::uintptr_t stackEnd, const TStackWalkOptions& options);
// Another thread's live stack while that thread waits or is held, its frame chain starting at
// framePointer (the Ebp of the thread's context). Without it, a walk from another thread finds
// no chain in the range and every slot after a call form counts, stale ones included.
void WalkStackInto(TVidedoStackList& list, std::uintptr_t firstAddress, std::uintptr_t stackStart,
                   std::uintptr_t stackEnd, std::uintptr_t framePointer, const TStackWalkOptions& options);
std::unique_ptr<TVidedoStackList> WalkStack(std::uintptr_t firstAddress, std::uintptr_t stackStart,
                                            std::uintptr_t stackEnd, const TStackWalkOptions& options);
// A copied stack, its frame chain starting at the copy's frame pointer.
void WalkStackCopyInto(TVidedoStackList& list, std::uintptr_t firstAddress, const TThreadStackCopy& copy,
                       const TStackWalkOptions& options);

// The call instruction that ends right before a return address, in the forms a walk accepts;
// 0 when none does.
std::uintptr_t CallSiteBefore(std::uintptr_t returnAddress);
