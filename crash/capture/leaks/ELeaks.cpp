#include "crash/capture/leaks/ELeaks.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "crash/capture/debuginfo/EDebugData.h"
#include "crash/capture/system/EHookWrite.h"
#include "crash/capture/system/EObjects.h"
#include "crash/capture/base/EOptionsStream.h"
#include "crash/capture/snapshot/EStackWalk.h"
#include "crash/capture/system/ESysUtils.h"
#include "crash/capture/system/ESystemInfo.h"
#include "rtl/MemoryManager.h"
#include "rtl/Object.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

enum : std::uint8_t { kAllocated = 0, kFreed = 1 };

struct TBlockHeader {
  TBlockHeader* Prev;
  TBlockHeader* Next;
  std::uint8_t State;
  std::uint8_t ObjectMark;
  std::uint8_t Unused1[2];
  std::uint32_t Size;
  std::uintptr_t StackCopy[kLeakStackDepth];
  std::uintptr_t FrameChain[kLeakStackDepth];
  // The block's place in the order of allocations (LeakAllocationMark).
  std::uint32_t Sequence;
  std::uint32_t Check;
};
static_assert(sizeof(TBlockHeader) == BlockOverHead);
constexpr std::size_t kOverhead = BlockOverHead + BlockOverFoot;

TMemoryManager Previous;
TLeakCallbacks Callbacks;
std::uint8_t Options = 0;
std::atomic<bool> Active{false};
TBlockHeader* First = nullptr;
TBlockHeader* Last = nullptr;
std::atomic<std::uint8_t> ListLock{0};
std::atomic<std::uint32_t> Allocations{0};
// The thread that holds the list lock for a report: what it allocates meanwhile (a class name)
// goes past the detector, which could not link it in without that lock.
std::atomic<DWORD> ReportingThread{0};

bool IsReportingThread() {
  const DWORD thread = ReportingThread.load(std::memory_order_relaxed);
  return thread && thread == GetCurrentThreadId();
}

// Return addresses inside the allocation routines themselves (rtl's operator new forms and the
// detector's own frames), learnt at start-up: a block's stacks begin past them, at the call
// that asked for memory.
constexpr int kMaxMachinery = 32;
std::uintptr_t Machinery[kMaxMachinery];
int MachineryCount = 0;
std::uintptr_t ProbeFrame = 0;  // not 0 while start-up learns them

// The one-byte spin lock: a yield, then 10 ms naps, so that a waiter never burns a core.
void Lock() {
  std::uint8_t expected = 0;
  while (!ListLock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
    expected = 0;
    Sleep(0);
    if (ListLock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
    expected = 0;
    Sleep(10);
  }
}
void Unlock() { ListLock.store(0, std::memory_order_release); }

class TListLock {
public:
  TListLock() { Lock(); }
  TListLock(const TListLock&) = delete;
  TListLock& operator=(const TListLock&) = delete;
  ~TListLock() { Unlock(); }
};

void Append(TBlockHeader* block) {
  TListLock lock;
  block->Prev = Last;
  block->Next = nullptr;
  if (Last) Last->Next = block;
  else First = block;
  Last = block;
}

void Unlink(TBlockHeader* block) {
  TListLock lock;
  if (block->Prev) block->Prev->Next = block->Next;
  else if (First == block) First = block->Next;
  if (block->Next) block->Next->Prev = block->Prev;
  else if (Last == block) Last = block->Prev;
  block->Prev = block->Next = nullptr;
}

bool IsMachinery(std::uintptr_t address) {
  for (int i = 0; i < MachineryCount; ++i)
    if (Machinery[i] == address) return true;
  return false;
}

void NoteMachinery(std::uintptr_t address) {
  if (MachineryCount < kMaxMachinery && !IsMachinery(address)) Machinery[MachineryCount++] = address;
}

// Follows the saved frame pointers (every target builds with them) from this routine's frame;
// each frame holds the return address beside its link. The walk ends when a link does not lead
// up the stack or reaches its top. The allocation routines' own frames are skipped, and the
// stack copy starts where the first frame outside them lies.
__attribute__((noinline)) void CaptureStacks(TBlockHeader* block) {
  const auto top = reinterpret_cast<std::uintptr_t>(GetStackTop());
  auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  std::uintptr_t copyFrom = 0;
  int count = 0;
  while (count < kLeakStackDepth && frame && frame + 2 * sizeof(std::uintptr_t) <= top) {
    const auto* slots = reinterpret_cast<const std::uintptr_t*>(frame);
    const std::uintptr_t next = slots[0], ret = slots[1];
    if (ProbeFrame && next < ProbeFrame) NoteMachinery(ret);
    else if (count > 0 || !IsMachinery(ret)) {
      if (!copyFrom) copyFrom = frame;
      block->FrameChain[count++] = ret;
    }
    if (next <= frame || next >= top) break;
    frame = next;
  }
  std::fill(block->FrameChain + count, block->FrameChain + kLeakStackDepth, 0);
  const std::size_t copied =
      copyFrom && copyFrom < top ? std::min<std::uintptr_t>(sizeof block->StackCopy, top - copyFrom) : 0;
  if (copied) std::memcpy(block->StackCopy, reinterpret_cast<const void*>(copyFrom), copied);
  std::memset(reinterpret_cast<std::uint8_t*>(block->StackCopy) + copied, 0, sizeof block->StackCopy - copied);
}

void PutFooter(void* at) { std::memcpy(at, &kLeakCheckWord, sizeof kLeakCheckWord); }

void* Register(void* raw, std::size_t size, bool object) {
  if (!raw) return nullptr;
  auto* block = static_cast<TBlockHeader*>(raw);
  block->State = kAllocated;
  block->ObjectMark = object;
  block->Size = static_cast<std::uint32_t>(size);
  block->Sequence = ++Allocations;
  CaptureStacks(block);
  block->Check = kLeakCheckWord;
  auto* data = reinterpret_cast<std::uint8_t*>(block) + BlockOverHead;
  PutFooter(data + size);
  Append(block);
  return data;
}

// The header of one of our blocks, or nullptr for a foreign one. The check word just below the
// data can lie on the page before it: that page is tested first.
TBlockHeader* HeaderOf(void* data) {
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  if (address < BlockOverHead) return nullptr;
  const auto* check = reinterpret_cast<const std::uint32_t*>(address - sizeof(std::uint32_t));
  if ((address & 0xFFF) < sizeof(std::uint32_t) && !IsReadableMemory(check, sizeof *check)) return nullptr;
  if (*check != kLeakCheckWord) return nullptr;
  return reinterpret_cast<TBlockHeader*>(address - BlockOverHead);
}

void Report(void (*callback)()) {
  if (!(Options & kLeaksReportOverruns) || !callback) return;
  try {
    callback();
  } catch (...) {
    // A free passes nothing on.
  }
}

// Takes the block out of the list, once: of two threads freeing it together one wins, the
// other sees a second free. False for a second free.
bool Release(TBlockHeader* block, bool& overrun) {
  std::atomic_ref<std::uint8_t> state(block->State);
  std::uint8_t seen = state.load();
  do {
    if (seen == kFreed) return false;
  } while (!state.compare_exchange_weak(seen, kFreed));
  std::uint32_t footer;
  std::memcpy(&footer, reinterpret_cast<std::uint8_t*>(block) + BlockOverHead + block->Size, sizeof footer);
  overrun = footer != kLeakCheckWord;
  Unlink(block);
  return true;
}

bool CheckedRelease(TBlockHeader* block) {
  bool overrun = false;
  if (!Release(block, overrun)) {
    Report(Callbacks.MultiFree);
    return false;
  }
  if (overrun) Report(Callbacks.Overrun);
  return true;
}

// A new block starts zeroed: what its owner leaves unwritten (a string's spare room) would
// otherwise keep the addresses the memory held before, and the report's search for what static
// data still reaches would take such a stale address for a reference to the block that now lies
// there, and leave a real leak out.
void* Cleared(void* data, std::size_t size) {
  if (data) std::memset(data, 0, size);
  return data;
}

void* LeakGetMem(std::size_t size) {
  if (size > SIZE_MAX - kOverhead) return nullptr;
  if (!Active.load(std::memory_order_relaxed) || IsReportingThread()) return Previous.GetMem(size);
  return Cleared(Register(Previous.GetMem(size + kOverhead), size, false), size);
}

void* LeakGetObjectMem(std::size_t size) {
  if (size > SIZE_MAX - kOverhead) return nullptr;
  if (!Active.load(std::memory_order_relaxed) || IsReportingThread()) return Previous.GetObjectMem(size);
  return Cleared(Register(Previous.GetObjectMem(size + kOverhead), size, true), size);
}

// Stays installed after the report too: a block that still carries a header must never reach
// the manager below as it is.
void LeakFreeMem(void* data) {
  TBlockHeader* block = HeaderOf(data);
  if (!block) return Previous.FreeMem(data);
  // A second free never reaches the manager below.
  if (CheckedRelease(block)) Previous.FreeMem(block);
}

void* LeakReallocMem(void* data, std::size_t size) {
  TBlockHeader* block = HeaderOf(data);
  if (!block) return Previous.ReallocMem(data, size);
  if (size > SIZE_MAX - kOverhead) return nullptr;
  if (!Active.load(std::memory_order_relaxed)) {
    // After the report new blocks go without a header: the data moves into one.
    void* moved = Previous.GetMem(size);
    if (!moved) return nullptr;
    std::memcpy(moved, data, std::min<std::size_t>(size, block->Size));
    LeakFreeMem(data);
    return moved;
  }
  if (!CheckedRelease(block)) return nullptr;
  void* raw = Previous.ReallocMem(block, size + kOverhead);
  if (!raw) {
    // The caller still owns the old block: back into the list, alive.
    block->State = kAllocated;
    Append(block);
    return nullptr;
  }
  return Register(raw, size, false);
}

// ---------------------------------------------------------------------------------------------
// Shut-down

// One byte per 4 KiB page of the address space: 0 not tested, 1 readable, 2 not. Taken from
// the system directly, so that it is no leak of its own.
std::uint8_t* PageCache = nullptr;

bool IsReadable(const void* address, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  if (!PageCache || size == 0 || (start >> 12) != ((start + size - 1) >> 12)) return IsReadableMemory(address, size);
  std::uint8_t& known = PageCache[start >> 12];
  if (!known) known = IsReadableMemory(reinterpret_cast<const void*>(start & ~std::uintptr_t{0xFFF}), 0x1000) ? 1 : 2;
  return known == 1;
}

// Memory straight from the system: the report must not allocate from the list it reads.
template <typename T>
class TSystemArray {
public:
  explicit TSystemArray(std::size_t count) { Reset(count); }
  TSystemArray(const TSystemArray&) = delete;
  TSystemArray& operator=(const TSystemArray&) = delete;
  ~TSystemArray() { Reset(0); }
  void Reset(std::size_t count) {
    if (items_) VirtualFree(items_, 0, MEM_RELEASE);
    items_ = count ? static_cast<T*>(VirtualAlloc(nullptr, count * sizeof(T), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))
                   : nullptr;
  }
  T* Get() const { return items_; }
  T& operator[](std::size_t i) const { return items_[i]; }

private:
  T* items_ = nullptr;
};

// Return addresses and the call sites before them, found once each: the blocks of one place
// share their stacks.
class TCallSites {
public:
  TCallSites() : memo_(kSlots) {}

  std::uintptr_t Before(std::uintptr_t ret) {
    if (!memo_.Get()) return CallSiteBefore(ret);
    for (std::size_t slot = (ret * 2654435761u) & (kSlots - 1), probes = 0; probes < 16;
         slot = (slot + 1) & (kSlots - 1), ++probes) {
      TEntry& entry = memo_[slot];
      if (entry.Return == ret) return entry.Site;
      if (!entry.Return) {
        entry = {ret, CallSiteBefore(ret)};
        return entry.Site;
      }
    }
    return CallSiteBefore(ret);
  }

  // Keeps the entries that follow a call instruction, moved back to that call, in their order.
  void Purge(std::uintptr_t (&stack)[kLeakStackDepth]) {
    int kept = 0;
    for (std::uintptr_t ret : stack)
      if (const std::uintptr_t site = ret ? Before(ret) : 0) stack[kept++] = site;
    std::fill(stack + kept, stack + kLeakStackDepth, 0);
  }

private:
  struct TEntry {
    std::uintptr_t Return, Site;
  };
  static constexpr std::size_t kSlots = 1 << 16;
  TSystemArray<TEntry> memo_;
};

// One block a report looks at, and its call sites. The sites are worked out on a copy: the
// block keeps its return addresses for a later report.
struct TBlockRecord {
  TBlockHeader* Block;
  std::uintptr_t Stack[kLeakStackDepth];
};

// The frame chain is what the report shows: GCC keeps frame pointers everywhere, while the raw
// copy also holds stale return addresses of calls that already returned. The copy stands in
// when the chain holds no call site.
void CallSitesOf(const TBlockHeader& block, TCallSites& sites, std::uintptr_t (&stack)[kLeakStackDepth]) {
  std::memcpy(stack, block.FrameChain, sizeof stack);
  sites.Purge(stack);
  if (stack[0]) return;
  std::memcpy(stack, block.StackCopy, sizeof stack);
  sites.Purge(stack);
}

struct TGroup {
  const TBlockRecord* Head;
  std::uint32_t BlockSize;  // what the grouping compares
  std::uint32_t Total;      // the running total it reports
  std::uint32_t Count;
  std::int32_t Parent;  // the object group a child leak joins, or -1
  bool Object;
  char Name[65];
};

void NameGroup(TGroup& group) {
  std::strcpy(group.Name, "Data");
  if (!group.Object) return;
  const void* data = reinterpret_cast<const std::uint8_t*>(group.Head->Block) + BlockOverHead;
  const std::type_info* type = IsReadable(data, sizeof(void*)) ? ObjectClass(data) : nullptr;
  if (!type) {
    group.Object = false;  // never constructed, or already torn down
    return;
  }
  const std::string name = ClassNameOf(*type);
  std::snprintf(group.Name, sizeof group.Name, "%s", name.c_str());
}

// A child leak: somewhere in its stack, the call of a constructor a few bytes after the
// object's own allocation call, followed by the same caller.
bool IsChildOf(const std::uintptr_t* child, const std::uintptr_t* object) {
  if (!object[0] || !object[1]) return false;
  // Position 0 too: an inlined constructor allocates in the frame of the object's own caller.
  for (int i = 0; i + 1 < kLeakStackDepth && child[i]; ++i)
    if (child[i] > object[0] && child[i] - object[0] < 64 && child[i + 1] == object[1]) return true;
  return false;
}

// Groups the blocks by their first call site and block size, in list order; answers the number
// of groups.
std::size_t CountAllLeaks(const TSystemArray<TGroup>& groups, const TSystemArray<TBlockRecord>& records,
                          std::size_t blocks) {
  // Open addressing over (first entry, size); twice the blocks, a power of two.
  std::size_t slots = 1;
  while (slots < 2 * blocks) slots <<= 1;
  TSystemArray<std::int32_t> table(slots);
  if (!table.Get()) return 0;
  std::fill(table.Get(), table.Get() + slots, -1);
  std::size_t count = 0;
  for (std::size_t i = 0; i < blocks; ++i) {
    const TBlockRecord& record = records[i];
    const std::uint32_t size = record.Block->Size;
    const std::uintptr_t site = record.Stack[0];
    std::size_t slot = (site * 2654435761u ^ size * 40503u) & (slots - 1);
    for (;; slot = (slot + 1) & (slots - 1)) {
      const std::int32_t at = table[slot];
      if (at < 0) {
        table[slot] = static_cast<std::int32_t>(count);
        groups[count++] = {&record, size, size, 1, -1, record.Block->ObjectMark != 0, {}};
        break;
      }
      TGroup& group = groups[static_cast<std::size_t>(at)];
      if (group.Head->Stack[0] == site && group.BlockSize == size) {
        group.Total += size;
        ++group.Count;
        break;
      }
    }
  }
  return count;
}

// Child leaks join the earliest object group they belong to; a child's own children are
// gathered first, since they come later in the list.
void RemoveLeaksSons(const TSystemArray<TGroup>& groups, std::size_t count) {
  // Only object groups can be parents: their indices, in list order.
  TSystemArray<std::uint32_t> objects(count);
  if (!objects.Get()) return;
  std::size_t objectCount = 0;
  for (std::size_t child = 0; child < count; ++child) {
    for (std::size_t i = 0; i < objectCount; ++i) {
      const std::uint32_t object = objects[i];
      if (IsChildOf(groups[child].Head->Stack, groups[object].Head->Stack)) {
        groups[child].Parent = static_cast<std::int32_t>(object);
        break;
      }
    }
    if (groups[child].Object) objects[objectCount++] = static_cast<std::uint32_t>(child);
  }
  // Parents come before their children: from the end, a child holds its own children's share
  // before it passes its total on.
  for (std::size_t i = count; i-- > 0;)
    if (groups[i].Parent >= 0) {
      TGroup& parent = groups[static_cast<std::size_t>(groups[i].Parent)];
      parent.Total += groups[i].Total;
      parent.Count += groups[i].Count;
    }
}

struct TReportedGroup {
  char Name[65];
  std::uint32_t Total, Count;
  std::uintptr_t Stack[kLeakStackDepth];
};

void ShowError(const char* text) {
  MessageBoxA(nullptr, text, "Error", MB_OK | MB_ICONWARNING | MB_TASKMODAL | MB_TOPMOST);
}

struct TRange {
  std::uintptr_t Start, End;
};

// Where an image's import tables keep names and hints: the descriptors, the lookup tables, the
// hint/name entries and the library names, in address order. The address tables are not among
// them.
class TImportTables {
public:
  TImportTables(std::uintptr_t base, const IMAGE_NT_HEADERS& nt) : base_(base) {
    if (nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) return;
    const DWORD directory = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    if (!directory) return;
    descriptors_ = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory);
    Walk(false);
    ranges_.Reset(count_);
    if (!ranges_.Get()) return;
    count_ = 0;
    Walk(true);
    std::sort(ranges_.Get(), ranges_.Get() + count_,
              [](const TRange& a, const TRange& b) { return a.Start < b.Start; });
  }
  TImportTables(const TImportTables&) = delete;
  TImportTables& operator=(const TImportTables&) = delete;

  std::size_t Count() const { return ranges_.Get() ? count_ : 0; }
  const TRange& operator[](std::size_t i) const { return ranges_[i]; }

private:
  // Counts the ranges, or (keep) writes them.
  void Walk(bool keep) {
    const auto add = [&](std::uintptr_t start, std::uintptr_t end) {
      if (keep) ranges_[count_] = {start, end};
      ++count_;
    };
    const IMAGE_IMPORT_DESCRIPTOR* descriptor = descriptors_;
    for (; descriptor->Name; ++descriptor) {
      const auto* library = reinterpret_cast<const char*>(base_ + descriptor->Name);
      add(reinterpret_cast<std::uintptr_t>(library), reinterpret_cast<std::uintptr_t>(library) + lstrlenA(library) + 1);
      if (!descriptor->OriginalFirstThunk) continue;
      const auto* lookup = reinterpret_cast<const IMAGE_THUNK_DATA*>(base_ + descriptor->OriginalFirstThunk);
      const IMAGE_THUNK_DATA* entry = lookup;
      for (; entry->u1.AddressOfData; ++entry) {
        if (IMAGE_SNAP_BY_ORDINAL(entry->u1.Ordinal)) continue;
        const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base_ + entry->u1.AddressOfData);
        const auto name = reinterpret_cast<std::uintptr_t>(byName->Name);
        add(reinterpret_cast<std::uintptr_t>(byName), name + lstrlenA(byName->Name) + 1);
      }
      add(reinterpret_cast<std::uintptr_t>(lookup), reinterpret_cast<std::uintptr_t>(entry + 1));
    }
    add(reinterpret_cast<std::uintptr_t>(descriptors_), reinterpret_cast<std::uintptr_t>(descriptor + 1));
  }

  std::uintptr_t base_;
  const IMAGE_IMPORT_DESCRIPTOR* descriptors_ = nullptr;
  TSystemArray<TRange> ranges_{0};
  std::size_t count_ = 0;
};

// The blocks that the program's static data still reaches, directly or through other blocks.
// Before the static destructors have run, those belong to the static data, not to a leak: a
// leak is a block nothing reaches any more. Found under the list lock, in memory of its own.
class THeldBlocks {
public:
  THeldBlocks() = default;
  THeldBlocks(const THeldBlocks&) = delete;
  THeldBlocks& operator=(const THeldBlocks&) = delete;

  void Find() {
    std::size_t live = 0;
    for (TBlockHeader* block = First; block; block = block->Next)
      if (block->State == kAllocated) ++live;
    spans_.Reset(live);
    pending_.Reset(live);
    if (!spans_.Get() || !pending_.Get()) return;
    for (TBlockHeader* block = First; block; block = block->Next)
      if (block->State == kAllocated) {
        const auto start = reinterpret_cast<std::uintptr_t>(block) + BlockOverHead;
        spans_[count_++] = {start, start + block->Size, false};
      }
    std::sort(spans_.Get(), spans_.Get() + count_, [](const TSpan& a, const TSpan& b) { return a.Start < b.Start; });
    ScanStaticData();
    while (pendingCount_ > 0) {
      const TSpan& span = spans_[pending_[--pendingCount_]];
      Scan(span.Start, span.End);
    }
  }

  bool Holds(const TBlockHeader& block) const {
    const TSpan* span = SpanOf(reinterpret_cast<std::uintptr_t>(&block) + BlockOverHead);
    return span && span->Held;
  }

private:
  struct TSpan {
    std::uintptr_t Start, End;
    bool Held;
  };

  const TSpan* SpanOf(std::uintptr_t address) const {
    const TSpan* begin = spans_.Get();
    const TSpan* after = std::upper_bound(begin, begin + count_, address,
                                          [](std::uintptr_t value, const TSpan& span) { return value < span.Start; });
    if (after == begin) return nullptr;
    const TSpan* span = after - 1;
    return address < span->End ? span : nullptr;
  }

  void Scan(std::uintptr_t from, std::uintptr_t to) {
    for (std::uintptr_t at = (from + 3) & ~std::uintptr_t{3}; at + sizeof(std::uintptr_t) <= to;
         at += sizeof(std::uintptr_t)) {
      auto* span = const_cast<TSpan*>(SpanOf(*reinterpret_cast<const std::uintptr_t*>(at)));
      if (!span || span->Held) continue;
      span->Held = true;
      pending_[pendingCount_++] = static_cast<std::uint32_t>(span - spans_.Get());
    }
  }

  // The writable sections of the program's image: its static data. Some linkers mark the
  // resources and the import tables writable too; their bytes (bitmaps, the compiled-in data
  // block, the names and hints of the imported routines) are no pointers, and a run of them that
  // reads as an address inside a leaked block would hide that leak. The import address table,
  // which the loader and the hooks fill with addresses, is static data.
  void ScanStaticData() {
    const auto base = reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const DWORD resources = nt->OptionalHeader.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_RESOURCE
                                ? nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE].VirtualAddress
                                : 0;
    TImportTables imports(base, *nt);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
      if (!(section->Characteristics & IMAGE_SCN_MEM_WRITE)) continue;
      if (resources && resources >= section->VirtualAddress &&
          resources - section->VirtualAddress < section->Misc.VirtualSize)
        continue;
      const std::uintptr_t start = base + section->VirtualAddress;
      const std::uintptr_t end = start + section->Misc.VirtualSize;
      if (!IsReadableMemory(reinterpret_cast<const void*>(start), end - start)) continue;
      std::uintptr_t at = start;
      for (std::size_t r = 0; r < imports.Count(); ++r) {
        const TRange& names = imports[r];
        if (names.End <= at || names.Start >= end) continue;
        if (names.Start > at) Scan(at, names.Start);
        at = std::max(at, names.End);
      }
      if (at < end) Scan(at, end);
    }
  }

  TSystemArray<TSpan> spans_{0};
  TSystemArray<std::uint32_t> pending_{0};
  std::size_t count_ = 0, pendingCount_ = 0;
};

// Which blocks a report looks at: every live one, or (`since` not 0) those made after that mark.
// The count wraps: "after" is within half its range.
bool InReport(const TBlockHeader& block, std::uint32_t since) {
  return block.State == kAllocated && (!since || static_cast<std::int32_t>(block.Sequence - since) > 0);
}

// Builds the groups of the blocks the report looks at under the lock and copies what the report
// needs into memory of its own; answers how many there are. `early`: the static destructors
// have not run yet, so that what the static data reaches is left out.
std::size_t CollectLeaks(TSystemArray<TReportedGroup>& reported, const char*& step, std::uint32_t since, bool early) {
  TListLock lock;
  struct TReporting {
    TReporting() { ReportingThread = GetCurrentThreadId(); }
    TReporting(const TReporting&) = delete;
    TReporting& operator=(const TReporting&) = delete;
    ~TReporting() { ReportingThread = 0; }
  } reporting;
  if (First && !IsReadable(First, sizeof(TBlockHeader))) {
    if (IsDebuggerPresent())
      ShowError(
          "The application contains some memory leaks but it's impossible to show them because another "
          "Memory Manager has already freed them.\r\nUse a memory manager that leaves its blocks alone.");
    return 0;
  }
  THeldBlocks held;
  if (early) {
    step = "HeldByStaticData";
    held.Find();
  }
  const auto leaked = [&](const TBlockHeader& block) { return InReport(block, since) && !held.Holds(block); };
  std::size_t blocks = 0;
  for (TBlockHeader* block = First; block; block = block->Next)
    if (leaked(*block)) ++blocks;
  if (!blocks) return 0;
  TSystemArray<TBlockRecord> records(blocks);
  TSystemArray<TGroup> groups(blocks);
  if (!records.Get() || !groups.Get()) return 0;

  step = "PurgeCallStacks";
  TCallSites sites;
  std::size_t at = 0;
  for (TBlockHeader* block = First; block; block = block->Next) {
    if (!leaked(*block)) continue;
    records[at].Block = block;
    CallSitesOf(*block, sites, records[at].Stack);
    ++at;
  }
  // Grouped before the cap: 2,000 leaks from one place are one group of 2,000.
  step = "CountAllLeaks";
  // A block another thread frees meanwhile leaves the list only once the lock is free, but no
  // longer counts: `at`, not `blocks`.
  const std::size_t count = CountAllLeaks(groups, records, at);
  step = "PurgeInvalidLeaks";
  for (std::size_t i = 0; i < count; ++i) NameGroup(groups[i]);
  if (Options & kLeaksRemoveSons) {
    step = "RemoveLeaksSons";
    RemoveLeaksSons(groups, count);
  }
  step = "RemoveExtraLeaks";
  std::size_t kept = 0;
  reported.Reset(std::min<std::size_t>(count, kMaxLeakGroups));
  if (!reported.Get()) return 0;
  for (std::size_t i = 0; i < count && kept < kMaxLeakGroups; ++i) {
    const TGroup& group = groups[i];
    if (group.Parent >= 0) continue;
    TReportedGroup& out = reported[kept++];
    std::memcpy(out.Name, group.Name, sizeof out.Name);
    out.Total = group.Total;
    out.Count = group.Count;
    std::memcpy(out.Stack, group.Head->Stack, sizeof out.Stack);
  }
  return kept;
}

void HandleAnyLeak(const TSystemArray<TReportedGroup>& reported, std::size_t count, const TLeakCallbacks& callbacks) {
  bool begun = false;
  for (std::size_t i = 0; i < count; ++i) {
    const TReportedGroup& group = reported[i];
    if (!group.Stack[0]) continue;
    try {
      if (!begun && callbacks.LeaksBegin) callbacks.LeaksBegin();
      begun = true;
      if (callbacks.OneLeak) callbacks.OneLeak(group.Name, group.Total, group.Count, group.Stack);
    } catch (...) {
      // This block only; a failed begin is tried again with the next.
    }
  }
  if (begun && callbacks.LeaksEnd) callbacks.LeaksEnd(nullptr);
}

void FreeAllLeaks() {
  TListLock lock;
  while (TBlockHeader* block = First) {
    First = block->Next;
    if (First) First->Prev = nullptr;
    std::atomic_ref<std::uint8_t>(block->State).store(kFreed);
    Previous.FreeMem(block);
  }
  Last = nullptr;
}

// The report of the blocks made after `since` (0: all); at the end (not `early`) the leaked
// blocks may be freed afterwards.
void RunReport(std::uint32_t since, bool early, const TLeakCallbacks& callbacks) {
  const char* step = "Initialize the Memory Pages Cache";
  try {
    TSystemArray<std::uint8_t> cache(std::size_t{1} << 20);
    PageCache = cache.Get();
    step = "Lock AllocatedList_Lock";
    TSystemArray<TReportedGroup> reported(0);
    const std::size_t count = CollectLeaks(reported, step, since, early);
    // The lock is free again: threads still running may allocate and free during the report.
    step = "HandleAnyLeak";
    HandleAnyLeak(reported, count, callbacks);
    // Threads still running may use blocks the list holds: freeing those would hand them
    // freed memory, so the blocks are left to the process's end then.
    if (!early && (Options & kLeaksFreeAll) && OtherThreadIds().empty()) {
      step = "FreeAllLeaks";
      FreeAllLeaks();
    }
    step = "Free The Memory Pages Cache";
    PageCache = nullptr;
  } catch (...) {
    PageCache = nullptr;
    const std::string text = std::string("Error in ELeaks \"") + step + "\" section.";
    ShowError(text.c_str());
  }
}

// Allocates once through every form the run-time has, from a frame of its own, to learn the
// return addresses inside the allocation routines.
__attribute__((noinline)) void LearnMachinery() {
  ProbeFrame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  struct TProbe : TObject {};
  struct alignas(64) TAligned {
    char Byte;
  };
  // Kept through a volatile slot: the compiler may drop a new whose block nobody uses.
  static TProbe* volatile object;
  static char* volatile bytes;
  static TAligned* volatile aligned;
  object = new TProbe;
  delete object;
  bytes = new char;
  delete bytes;
  bytes = new char[2];
  delete[] bytes;
  bytes = new (std::nothrow) char;
  delete bytes;
  bytes = new (std::nothrow) char[2];
  delete[] bytes;
  aligned = new TAligned;
  delete aligned;
  aligned = new TAligned[2];
  delete[] aligned;
  ProbeFrame = 0;
}

// The detector's options in the module's compiled-in block, and whether they give way to the
// program's.
std::uint8_t ReadModuleOptions(HMODULE module, bool& useMain) {
  useMain = false;
  HRSRC resource = FindResourceA(module, "VDDATA", MAKEINTRESOURCEA(10));  // RT_RCDATA
  HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return 0;
  return LeakOptionsOfHeader(static_cast<const std::uint8_t*>(data), SizeofResource(module, resource), useMain);
}

// Those of the module that holds the detector; a library's that ask for the program's options
// give the program's.
std::uint8_t ReadOptions() {
  const auto own = reinterpret_cast<HMODULE>(&__ImageBase);
  const HMODULE program = GetModuleHandleA(nullptr);
  bool useMain = false;
  const std::uint8_t options = ReadModuleOptions(own, useMain);
  return own != program && useMain ? ReadModuleOptions(program, useMain) : options;
}

// Installed before any other constructor of the program runs; its destructor, registered
// first, runs after every other static destructor.
struct TLeakDetectorLifetime {
  TLeakDetectorLifetime() {
    try {
      Options = ReadOptions();
      if (!(Options & kLeaksEnabled)) return;
      Previous = GetMemoryManager();
      Active = true;
      SetMemoryManager({LeakGetMem, LeakFreeMem, LeakReallocMem, LeakGetObjectMem});
      LearnMachinery();
    } catch (...) {
      ShowError("Error in ELeaks Initialization.");
    }
  }
  ~TLeakDetectorLifetime() {
    try {
      if (Active.exchange(false)) RunReport(0, false, Callbacks);
      if (Callbacks.AfterFinalization) Callbacks.AfterFinalization();
    } catch (...) {
      ShowError("Error in ELeaks Finalization.");
    }
  }
};
TLeakDetectorLifetime LeakDetectorLifetime __attribute__((init_priority(101)));

}  // namespace

std::uint8_t LeakOptionsOfHeader(const std::uint8_t* data, std::size_t size, bool& useMainOptions) {
  useMainOptions = false;
  if (!data || size < 16) return 0;
  std::uint32_t magic;
  std::uint16_t version;
  std::memcpy(&magic, data, sizeof magic);
  std::memcpy(&version, data + 4, sizeof version);
  if (magic != kDataBlockMarker && magic != kDataBlockMarkerOld) return 0;
  if (NormalizeOptionsVersion(version) < 6000) return 0;
  useMainOptions = data[15] != 0;
  return data[14];
}

bool LeaksActive() { return Active.load(); }

std::uint32_t LeakAllocationMark() { return Allocations.load(); }

bool ReportLeaksSince(std::uint32_t mark, const TLeakCallbacks& callbacks) {
  if (!Active.load()) return false;
  RunReport(mark, true, callbacks);
  return true;
}
void SetLeakCallbacks(const TLeakCallbacks& callbacks) { Callbacks = callbacks; }
TLeakCallbacks LeakCallbacks() { return Callbacks; }
