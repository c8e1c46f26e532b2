#include "crash/capture/snapshot/EStackWalk.h"

#include <winternl.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "crash/capture/base/EHookLength.h"
#include "crash/capture/snapshot/EModulesList.h"
#include "crash/capture/system/ESysUtils.h"
#include "crash/capture/system/ESystemInfo.h"

namespace {

// Readability of code outside the stack. The regions asked about last are kept: the slots of
// one stack point into the same few code sections again and again.
class TReadableMemory {
public:
  bool Readable(std::uintptr_t address, std::size_t size) {
    const std::uintptr_t end = address + size;
    if (address == 0 || end < address) return false;
    for (std::uintptr_t p = address; p < end;) {
      const TRegion& region = RegionOf(p);
      if (!region.Readable) return false;
      if (region.End <= p) break;  // the region reaches the top of the address space
      p = region.End;
    }
    return true;
  }

  template <typename T>
  bool Read(std::uintptr_t address, T& value) {
    if (!Readable(address, sizeof value)) return false;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
    return true;
  }

private:
  struct TRegion {
    std::uintptr_t Base = 0, End = 0;
    bool Readable = false;
  };

  const TRegion& RegionOf(std::uintptr_t p) {
    for (const TRegion& region : regions_)
      if (region.End != region.Base && p >= region.Base && (p < region.End || region.End < region.Base)) return region;
    TRegion& region = regions_[next_];
    next_ = (next_ + 1) % regions_.size();
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<const void*>(p), &info, sizeof info) != sizeof info) {
      // Outside the user address space: one page counts as unreadable.
      region = {p & ~std::uintptr_t{0xFFF}, (p & ~std::uintptr_t{0xFFF}) + 0x1000, false};
      return region;
    }
    region.Base = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
    region.End = region.Base + info.RegionSize;
    region.Readable = IsReadableMemory(reinterpret_cast<const void*>(p), 1);
    return region;
  }

  std::array<TRegion, 16> regions_{};
  std::size_t next_ = 0;
};

// A call instruction found right before a return address.
struct TCallSite {
  std::uintptr_t Address = 0;
  // A direct call's target, past an import jump; 0 for calls through registers or memory.
  std::uintptr_t Target = 0;
};

bool InRange(std::uint8_t b, std::uint8_t low, std::uint8_t high) { return b >= low && b <= high; }

// GCC loads the method table a few instructions before the call, with stores of arguments in
// between: a load among the 8 bytes before the call qualifies.
bool LoadPrecedes(TReadableMemory& memory, const std::uint8_t* call) {
  const auto from = reinterpret_cast<std::uintptr_t>(call) - 8;
  if (!memory.Readable(from, 8)) return call[-2] == 0x8B || call[-3] == 0x8B;
  return std::find(call - 8, call - 1, std::uint8_t{0x8B}) != call - 1;
}

// Whether the bytes before r end in one of the call forms compilers write; the first form that
// matches decides.
bool MatchCallSite(TReadableMemory& memory, std::uintptr_t r, TCallSite& site) {
  if (r < 16 || !memory.Readable(r - 7, 7)) return false;
  const auto* code = reinterpret_cast<const std::uint8_t*>(r);
  const auto b = [code](int k) { return code[-k]; };
  site = {};
  if (b(5) == 0xE8) {
    std::int32_t displacement;
    std::memcpy(&displacement, code - 4, 4);
    const std::uintptr_t target = r + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(displacement));
    if (!memory.Readable(target, 1)) return false;
    site.Address = r - 5;
    site.Target = reinterpret_cast<std::uintptr_t>(SkipImportJump(reinterpret_cast<const void*>(target)));
    return true;
  }
  std::size_t length = 0;
  if (b(2) == 0xFF && (InRange(b(1), 0xD0, 0xD7) || InRange(b(1), 0x10, 0x13) || InRange(b(1), 0x16, 0x17))) {
    length = 2;  // call reg, call [reg]
  } else if (b(3) == 0xFF && (InRange(b(2), 0x50, 0x53) || InRange(b(2), 0x55, 0x57))) {
    if (LoadPrecedes(memory, code - 3)) length = 3;  // call [reg + disp8]
  } else if (b(6) == 0xFF && (InRange(b(5), 0x90, 0x93) || InRange(b(5), 0x95, 0x97))) {
    std::int32_t displacement;
    std::memcpy(&displacement, code - 4, 4);
    if (displacement >= -16384 && displacement <= 16384) length = 6;  // call [reg + disp32]
  } else if (b(3) == 0xFF && b(2) == 0x14 && b(1) == 0x24) {
    length = 3;  // call [esp]
  } else if (b(4) == 0xFF && b(3) == 0x54 && b(2) == 0x24) {
    length = 4;  // call [esp + disp8]
  } else if (b(7) == 0xFF && b(6) == 0x94 && b(5) == 0x24) {
    length = 7;  // call [esp + disp32]
  } else if (b(6) == 0xFF && b(5) == 0x15) {
    std::uint32_t slot;
    std::memcpy(&slot, code - 4, 4);
    if (memory.Readable(slot, 4)) length = 6;  // call [absolute]
  }
  if (length == 0) return false;
  site.Address = r - length;
  return true;
}

// Any indirect call (FF /2, whatever its operand) that ends right before r: the frame chain
// vouches for its return addresses, so the scan's patterns and conditions (a load just before
// the call, a small displacement) do not apply to them.
bool FollowsIndirectCall(TReadableMemory& memory, std::uintptr_t r, TCallSite& site) {
  constexpr std::size_t kLongest = 7;
  if (r < kLongest || !memory.Readable(r - kLongest, kLongest)) return false;
  for (std::size_t length = 2; length <= kLongest; ++length) {
    const auto* code = reinterpret_cast<const std::uint8_t*>(r - length);
    if (code[0] != 0xFF || ((code[1] >> 3) & 7) != 2) continue;
    const TDecodedInstruction instruction = DecodeInstruction(code, length);
    if (instruction.Decoded && instruction.Length == length) {
      site = {r - length, 0};
      return true;
    }
  }
  return false;
}

// A return address on the frame chain: any call form.
bool FollowsCall(TReadableMemory& memory, std::uintptr_t r, TCallSite& site) {
  return MatchCallSite(memory, r, site) || FollowsIndirectCall(memory, r, site);
}

// The stack a walk reads: a copy, or the calling thread's live memory probed in runs.
class TStackSlots {
public:
  TStackSlots(std::uintptr_t start, std::uintptr_t end, const std::uint8_t* copy)
      : start_(start), end_(end), copy_(copy) {}

  std::uintptr_t Start() const { return start_; }
  std::uintptr_t End() const { return end_; }

  // The next slot of a scan from Start to End; false when it cannot be read.
  bool ScanRead(std::uintptr_t slot, std::uint32_t& value) {
    if (!copy_ && run_ == 0) {
      if (IsReadableMemory(reinterpret_cast<const void*>(slot), 400)) run_ = 400;
      else if (IsReadableMemory(reinterpret_cast<const void*>(slot), 4)) run_ = 4;
      else return false;
    }
    if (!copy_) run_ -= 4;
    return ReadInRange(slot, value);
  }
  // Ends the readable run: the next scan read probes again.
  void EndRun() { run_ = 0; }

  // Any slot within the range.
  bool Read(std::uintptr_t slot, std::uint32_t& value) {
    if (slot < start_ || slot > end_ || (slot & 3)) return false;
    if (!copy_ && !memory_.Readable(slot, 4)) return false;
    return ReadInRange(slot, value);
  }

private:
  bool ReadInRange(std::uintptr_t slot, std::uint32_t& value) const {
    const auto* from = copy_ ? copy_ + (slot - start_) : reinterpret_cast<const std::uint8_t*>(slot);
    std::memcpy(&value, from, 4);
    return true;
  }

  std::uintptr_t start_, end_;
  const std::uint8_t* copy_;
  std::size_t run_ = 0;
  TReadableMemory memory_;
};

// The return addresses on the frame-pointer chain: their slots, ascending, and whether the
// chain ended where a thread's chain ends, at a frame whose saved frame pointer is null. Frames below the range are
// followed without being taken (the walker's own, on a live stack); the chain also ends at a
// frame that is not above the one before it, leaves the range, or whose return address follows
// no call.
struct TFrameChain {
  std::vector<std::uintptr_t> Slots;
  bool Complete = false;
};

TFrameChain FollowChain(TStackSlots& slots, TReadableMemory& memory, std::uintptr_t frame) {
  TFrameChain chain;
  std::uint32_t previous = 0;
  while (frame != 0 && (frame & 3) == 0 && frame > previous) {
    previous = static_cast<std::uint32_t>(frame);
    std::uint32_t next = 0, returnAddress = 0;
    if (frame < slots.Start()) {
      if (!memory.Read(frame, next)) return chain;
    } else {
      if (!slots.Read(frame, next)) return chain;
      // The thread's first frame: its caller's frame pointer is null.
      if (next == 0) {
        chain.Complete = !chain.Slots.empty();
        return chain;
      }
      TCallSite site;
      if (!slots.Read(frame + 4, returnAddress) || !FollowsCall(memory, returnAddress, site)) return chain;
      chain.Slots.push_back(frame + 4);
    }
    frame = next;
  }
  return chain;
}

// One walk: what it appends to and how many entries it has seen and kept.
struct TWalk {
  TVidedoStackList& List;
  const TStackWalkOptions& Options;
  int Added = 0;
  int Seen = 0;
};

TVidedoStackEntry Locate(const TStackWalkOptions& options, std::uintptr_t address, bool isExceptionAddress) {
  TVidedoStackEntry entry;
  if (options.ResolveNames) {
    options.Locate(address, options.ThreadId, entry, isExceptionAddress, options.ThreadKind);
    return entry;
  }
  entry.Kind = kEntryModule;
  entry.Address = address;
  entry.ThreadId = options.ThreadId;
  entry.ThreadKind = options.ThreadKind;
  entry.IsExceptionAddress = isExceptionAddress;
  entry.Module = options.Modules->FindModuleOfAddress(reinterpret_cast<const void*>(address));
  return entry;
}

void AddEntry(TWalk& walk, std::uintptr_t address, bool isExceptionAddress) {
  if (walk.List.Count() > kMaxStackEntries) return;
  TVidedoStackEntry entry = Locate(walk.Options, address, isExceptionAddress);
  if (entry.Kind > 7 || !(walk.Options.AllowedKinds & EntryKindBit(entry.Kind))) return;
  const int skip = walk.Options.SkipEntries;
  const bool keep = skip == -1 || (walk.Seen >= skip && walk.Added < walk.Options.MaxEntries);
  ++walk.Seen;
  if (!keep) return;
  walk.List.Add(std::move(entry));
  ++walk.Added;
}

// Whether the function that starts at target holds the code address: a direct call found between
// two frames of the chain is a live one only when it leads to the frame below it. Names decide
// when both are known; else the distance does.
bool CallReaches(const TStackWalkOptions& options, std::uintptr_t target, std::uintptr_t address) {
  constexpr std::uintptr_t kLongestRoutine = 0x10000;
  if (address < target || address - target >= kLongestRoutine) return false;
  if (!options.ResolveNames) return true;
  TVidedoStackEntry a, b;
  options.Locate(target, options.ThreadId, a, false, options.ThreadKind);
  options.Locate(address, options.ThreadId, b, false, options.ThreadKind);
  if (a.Kind < kEntryProcedure || b.Kind < kEntryProcedure) return true;
  return a.Module == b.Module && a.ClassName == b.ClassName && a.ProcedureName == b.ProcedureName;
}

bool IsNamed(const TVidedoStackEntry& entry) { return entry.Kind >= kEntryProcedure && entry.Kind <= kEntryLine; }

// The next entry after index (up to end) with a name and the module of entry; -1 when none.
int NextNamedInModule(const TVidedoStackList& list, int index, int end, const TVidedoStackEntry& entry) {
  for (int i = index + 1; i < end; ++i)
    if (IsNamed(list.EntryAt(i)) && list.EntryAt(i).Module == entry.Module) return i;
  return -1;
}

// A place found twice in a row (a return address left twice on the stack) shows once: the
// earlier of the two is hidden.
void HideRepeatedPlaces(TVidedoStackList& list, int first) {
  const int end = list.Count();
  for (int i = end - 2; i >= first; --i) {
    TVidedoStackEntry& entry = list.EntryAt(i);
    if (!IsNamed(entry)) continue;
    const int next = NextNamedInModule(list, i, end, entry);
    if (next < 0) continue;
    if (list.EntryAt(next).Address == entry.Address) {
      entry.Kind = kEntryHidden;
      continue;
    }
    const int after = NextNamedInModule(list, next, end, entry);
    if (after >= 0 && list.EntryAt(after).Address == entry.Address) entry.Kind = kEntryHidden;
  }
}

// An entry on the first line of a procedure that the same procedure was seen at a later line
// below it: the entries between are left over from an earlier call and are hidden. Only this
// walk's entries take part, so that the walk of one thread never hides entries of another.
void HideEntriesBeforeProcedureStart(TVidedoStackList& list, int first) {
  for (int n = list.Count() - 1; n > first; --n) {
    const TVidedoStackEntry& entry = list.EntryAt(n);
    if (entry.Kind != kEntryLine || entry.LineOffset != 0) continue;
    int j = n - 1;
    while (j >= first) {
      const TVidedoStackEntry& other = list.EntryAt(j);
      const bool sameThread = other.ThreadId == entry.ThreadId && other.ThreadKind == entry.ThreadKind;
      if (!sameThread || (other.SamePlaceAs(entry) && other.LineOffset != 0)) break;
      --j;
    }
    if (j < first) continue;
    for (int k = j + 1; k < n; ++k) list.EntryAt(k).Kind = kEntryHidden;
  }
}

void Walk(TVidedoStackList& list, std::uintptr_t firstAddress, TStackSlots& slots, std::uintptr_t framePointer,
          const TStackWalkOptions& options) {
  const int first = list.Count();
  TWalk walk{list, options};
  if (firstAddress != 0) AddEntry(walk, firstAddress, true);
  TReadableMemory memory;
  const TFrameChain frames = FollowChain(slots, memory, framePointer);
  const std::vector<std::uintptr_t>& chain = frames.Slots;
  // Below the chain's last return address every live call is on the chain, or is a direct call
  // of a routine without a frame that leads to the frame below; above a chain that ended early
  // the scan alone decides; above a complete one, past the thread's first frame, nothing is live.
  const std::uintptr_t chainEnd = chain.empty() ? slots.Start() : chain.back() + 4;
  const std::uintptr_t scanEnd = frames.Complete ? chain.back() : slots.End();
  std::uintptr_t below = firstAddress;
  std::size_t nextLink = 0;
  for (std::uintptr_t slot = slots.Start(); slot <= scanEnd && slot >= slots.Start(); slot += 4) {
    std::uint32_t value = 0;
    TCallSite site;
    while (nextLink < chain.size() && chain[nextLink] < slot) ++nextLink;
    const bool onChain = nextLink < chain.size() && chain[nextLink] == slot;
    bool found = false;
    try {
      found = slots.ScanRead(slot, value) &&
              (onChain ? FollowsCall(memory, value, site) : MatchCallSite(memory, value, site));
    } catch (...) {
      slots.EndRun();
    }
    if (!found) continue;
    if (slot < chainEnd && !onChain && (site.Target == 0 || below == 0 || !CallReaches(options, site.Target, below)))
      continue;
    if (options.AddCallTargets && site.Target != 0 && memory.Readable(site.Target, 5) &&
        *reinterpret_cast<const std::uint8_t*>(site.Target) != 0xE8)
      AddEntry(walk, site.Target, false);
    AddEntry(walk, site.Address, false);
    below = site.Address;
  }
  HideRepeatedPlaces(list, first);
  HideEntriesBeforeProcedureStart(list, first);
}

std::uintptr_t ScanEnd(std::uintptr_t start, std::uintptr_t end) {
  return end > start && end - start > kMaxScanBytes ? start + kMaxScanBytes : end;
}

}  // namespace

TThreadStackCopy::TThreadStackCopy(std::size_t capacity) : bytes_(capacity & ~std::size_t{3}) {}

bool TThreadStackCopy::CopyFrom(const CONTEXT& context, std::uintptr_t stackTop) {
  size_ = 0;
  const std::uintptr_t esp = context.Esp;
  if (esp == 0 || esp >= stackTop) return false;
  const std::size_t size = std::min<std::size_t>(stackTop - esp, bytes_.size()) & ~std::size_t{3};
  if (!IsReadableMemory(reinterpret_cast<const void*>(esp), size)) return false;
  std::memcpy(bytes_.data(), reinterpret_cast<const void*>(esp), size);
  eip_ = context.Eip;
  ebp_ = context.Ebp;
  start_ = esp;
  size_ = size;
  return true;
}

bool TThreadStackCopy::Take(HANDLE thread, CONTEXT* registers) {
  size_ = 0;
  // Held by itself, the calling thread would never run again.
  if (GetThreadId(thread) == GetCurrentThreadId()) return false;
  // The stack's top from the thread's information block, read before the thread is held.
  struct {
    LONG ExitStatus;
    PVOID TebBaseAddress;
    PVOID UniqueProcess, UniqueThread;
    ULONG_PTR AffinityMask;
    LONG Priority, BasePriority;
  } basic{};
  if (NtQueryInformationThread(thread, ThreadBasicInformation, &basic, sizeof basic, nullptr) < 0) return false;
  std::uint32_t stackTop = 0;
  const auto* teb = static_cast<const std::uint8_t*>(basic.TebBaseAddress);
  if (!IsReadableMemory(teb + 4, 4)) return false;
  std::memcpy(&stackTop, teb + 4, 4);
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  if (SuspendThread(thread) == static_cast<DWORD>(-1)) return false;
  const bool taken = GetThreadContext(thread, &context) && CopyFrom(context, stackTop);
  ResumeThread(thread);
  if (taken && registers) *registers = context;
  return taken;
}

bool TThreadStackCopy::TakeOwn(const CONTEXT& context) {
  return CopyFrom(context, reinterpret_cast<std::uintptr_t>(GetStackTop()));
}

bool TThreadStackCopy::Assign(const std::uint8_t* bytes, std::size_t size, std::uintptr_t start, std::uintptr_t eip,
                              std::uintptr_t framePointer) {
  size_ = 0;
  const std::size_t kept = std::min(size, bytes_.size()) & ~std::size_t{3};
  if (!bytes || !start || kept == 0) return false;
  std::memcpy(bytes_.data(), bytes, kept);
  size_ = kept;
  eip_ = eip;
  ebp_ = framePointer;
  start_ = start;
  return true;
}

void WalkStackInto(TVidedoStackList& list, std::uintptr_t firstAddress, std::uintptr_t stackStart,
                   std::uintptr_t stackEnd, const TStackWalkOptions& options) {
  WalkStackInto(list, firstAddress, stackStart, stackEnd, reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)),
                options);
}

void WalkStackInto(TVidedoStackList& list, std::uintptr_t firstAddress, std::uintptr_t stackStart,
                   std::uintptr_t stackEnd, std::uintptr_t framePointer, const TStackWalkOptions& options) {
  TStackSlots slots(stackStart, ScanEnd(stackStart, stackEnd), nullptr);
  Walk(list, firstAddress, slots, framePointer, options);
}

std::unique_ptr<TVidedoStackList> WalkStack(std::uintptr_t firstAddress, std::uintptr_t stackStart,
                                            std::uintptr_t stackEnd, const TStackWalkOptions& options) {
  auto list = std::make_unique<TVidedoStackList>();
  WalkStackInto(*list, firstAddress, stackStart, stackEnd, options);
  return list;
}

void WalkStackCopyInto(TVidedoStackList& list, std::uintptr_t firstAddress, const TThreadStackCopy& copy,
                       const TStackWalkOptions& options) {
  // A copy that was not taken gives an empty range: only the first address is added.
  const bool taken = copy.Size() >= 4;
  const std::uintptr_t start = taken ? copy.Start() : 4;
  TStackSlots slots(start, taken ? ScanEnd(start, start + copy.Size() - 4) : 0, copy.Bytes());
  Walk(list, firstAddress, slots, copy.Ebp(), options);
}

std::uintptr_t CallSiteBefore(std::uintptr_t returnAddress) {
  TReadableMemory memory;
  TCallSite site;
  return MatchCallSite(memory, returnAddress, site) ? site.Address : 0;
}
