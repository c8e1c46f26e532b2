#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "crash/capture/snapshot/EModulesList.h"
#include "crash/capture/snapshot/EStackWalk.h"
#include "crash/capture/system/ESystemInfo.h"

namespace {

// Code bytes in a buffer of their own: each case writes the bytes that come before a return
// address and gets that address back.
class TCodeBuffer {
public:
  TCodeBuffer() : base_(static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 0x10000, MEM_COMMIT, PAGE_READWRITE))) {}
  ~TCodeBuffer() { VirtualFree(base_, 0, MEM_RELEASE); }
  TCodeBuffer(const TCodeBuffer&) = delete;
  TCodeBuffer& operator=(const TCodeBuffer&) = delete;

  std::uintptr_t Base() const { return reinterpret_cast<std::uintptr_t>(base_); }
  // Writes the bytes 64 bytes apart from the last ones; the address after them.
  std::uintptr_t Put(const std::vector<std::uint8_t>& bytes) {
    used_ += 64;
    std::memcpy(base_ + used_, bytes.data(), bytes.size());
    return Base() + used_ + bytes.size();
  }

private:
  std::uint8_t* base_;
  std::size_t used_ = 0;
};

std::vector<std::uint8_t> Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

std::vector<std::uint8_t> Join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The code of these cases lies in no module: without names each entry is kept (kind 1).
TStackWalkOptions WithoutNames() {
  TStackWalkOptions options;
  options.ResolveNames = false;
  return options;
}

// A fake stack: one slot per value, scanned as live memory. It lies on the heap, away from
// the frame chain of the walking thread.
std::unique_ptr<TVidedoStackList> WalkSlots(const std::vector<std::uint32_t>& slots,
                                            const TStackWalkOptions& options = WithoutNames()) {
  const auto start = reinterpret_cast<std::uintptr_t>(slots.data());
  return WalkStack(0, start, start + 4 * (slots.size() - 1), options);
}

std::vector<std::uintptr_t> Addresses(const TVidedoStackList& list, bool visibleOnly = true) {
  std::vector<std::uintptr_t> result;
  for (int i = 0; i < list.Count(); ++i)
    if (!visibleOnly || list.EntryAt(i).Kind != kEntryHidden) result.push_back(list.EntryAt(i).Address);
  return result;
}

}  // namespace

// Every call form the scan knows, and the near misses it must pass over.
TEST(EStackWalk, CallFormsBeforeAReturnAddress) {
  TCodeBuffer code;
  void* reserved = VirtualAlloc(nullptr, 0x1000, MEM_RESERVE, PAGE_NOACCESS);
  const auto unreadable = reinterpret_cast<std::uint32_t>(reserved);
  const auto readableSlot = static_cast<std::uint32_t>(code.Base());
  // E8 rel32 to a target: the displacement counts from the return address.
  const auto callTo = [&code](std::uint32_t target) {
    const std::uintptr_t r = code.Put({0x90, 0x90, 0xE8, 0, 0, 0, 0});
    const auto displacement = Le32(static_cast<std::uint32_t>(target - r));
    std::memcpy(reinterpret_cast<void*>(r - 4), displacement.data(), 4);
    return r;
  };
  const struct {
    const char* name;
    std::uintptr_t r;
    std::uintptr_t callLength;  // 0: not a call site
  } kCases[] = {
      {"call rel32 to readable code", callTo(readableSlot), 5},
      {"call rel32 to unreadable memory", callTo(unreadable), 0},
      {"call ebx", code.Put({0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0xD3}), 2},
      {"call [ebx]", code.Put({0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0x13}), 2},
      {"call [esi]", code.Put({0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0x16}), 2},
      {"call [reg+8] right after a load", code.Put({0x90, 0x90, 0x8B, 0x10, 0xFF, 0x52, 0x08}), 3},
      // GCC: mov (%eax),%edx; mov %eax,(%esp); call *0x8(%edx)
      {"call [reg+8] with a store between", code.Put({0x8B, 0x10, 0x89, 0x04, 0x24, 0xFF, 0x52, 0x08}), 3},
      {"call [reg+8] without a load", code.Put({0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0x52, 0x08}), 0},
      {"call [reg+disp32] 0x100", code.Put(Join({0x90, 0xFF, 0x92}, Le32(0x100))), 6},
      {"call [reg+disp32] 20000", code.Put(Join({0x90, 0xFF, 0x92}, Le32(20000))), 0},
      {"call [esp]", code.Put({0x90, 0x90, 0x90, 0x90, 0xFF, 0x14, 0x24}), 3},
      {"call [esp+8]", code.Put({0x90, 0x90, 0x90, 0xFF, 0x54, 0x24, 0x08}), 4},
      {"call [esp+disp32]", code.Put(Join({0xFF, 0x94, 0x24}, Le32(0x100))), 7},
      {"call [readable absolute]", code.Put(Join({0x90, 0xFF, 0x15}, Le32(readableSlot))), 6},
      {"call [unreadable absolute]", code.Put(Join({0x90, 0xFF, 0x15}, Le32(unreadable))), 0},
      {"no call", code.Put({0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90}), 0},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    const auto list = WalkSlots({0, static_cast<std::uint32_t>(c.r), 0});
    const std::vector<std::uintptr_t> expected =
        c.callLength ? std::vector<std::uintptr_t>{c.r - c.callLength} : std::vector<std::uintptr_t>{};
    EXPECT_EQ(Addresses(*list), expected) << "row " << row << ": " << c.name;
  }
  VirtualFree(reserved, 0, MEM_RELEASE);
}

TEST(EStackWalk, CallTargetsAreAddedBeforeTheCall) {
  TCodeBuffer code;
  const std::uintptr_t target = code.Put({0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90}) - 7;
  const std::uintptr_t r = code.Put({0x90, 0x90, 0xE8, 0, 0, 0, 0});
  const auto displacement = Le32(static_cast<std::uint32_t>(target - r));
  std::memcpy(reinterpret_cast<void*>(r - 4), displacement.data(), 4);
  TStackWalkOptions options = WithoutNames();
  options.AddCallTargets = true;
  EXPECT_EQ(Addresses(*WalkSlots({static_cast<std::uint32_t>(r)}, options)),
            (std::vector<std::uintptr_t>{target, r - 5}));
}

// A range of 1 MB is scanned over its first 102,400 bytes only; a list stops growing after
// 1,025 entries.
TEST(EStackWalk, ScanAndListLimits) {
  TCodeBuffer code;
  const auto r = static_cast<std::uint32_t>(code.Put({0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0xD0}));
  std::vector<std::uint32_t> stack(1024 * 1024 / 4);
  stack[kMaxScanBytes / 4] = r;      // the last slot scanned
  stack[kMaxScanBytes / 4 + 1] = r;  // one past it
  EXPECT_EQ(WalkSlots(stack)->Count(), 1);

  std::vector<std::uint32_t> full(2000, r);
  EXPECT_EQ(WalkSlots(full)->Count(), kMaxStackEntries + 1);
}

namespace {

// Names for the clean-up cases: each return address of a case stands for one place.
struct TFakePlace {
  std::uint8_t Kind;
  const char* Procedure;
  std::int32_t LineOffset;
};
std::map<std::uintptr_t, TFakePlace> FakePlaces;
const auto FakeModule = std::make_shared<TVidedoModuleInfo>();

void FakeLocate(std::uintptr_t address, std::int32_t threadId, TVidedoStackEntry& entry, bool isExceptionAddress,
                std::uint8_t threadKind) {
  entry = {};
  entry.Address = address;
  entry.ThreadId = threadId;
  entry.ThreadKind = threadKind;
  entry.IsExceptionAddress = isExceptionAddress;
  entry.Module = FakeModule;
  entry.Kind = kEntryModule;
  const auto found = FakePlaces.find(address);
  if (found == FakePlaces.end()) return;
  entry.Kind = found->second.Kind;
  entry.UnitName = "Unit.cpp";
  entry.ProcedureName = found->second.Procedure;
  entry.Line = 100 + found->second.LineOffset;
  entry.LineOffset = found->second.LineOffset;
}

}  // namespace

TEST(EStackWalk, CleanUpOfAWalk) {
  TCodeBuffer code;
  std::vector<std::uint32_t> r;
  for (int i = 0; i < 4; ++i)
    r.push_back(static_cast<std::uint32_t>(code.Put({0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0xD0})));
  TStackWalkOptions options;
  options.Locate = FakeLocate;
  const auto call = [&r](int i) { return std::uintptr_t{r[i]} - 2; };
  const struct {
    const char* name;
    std::map<std::uintptr_t, TFakePlace> places;
    std::vector<int> slots;    // indexes into r
    std::vector<bool> hidden;  // per entry
  } kCases[] = {
      {"the same place twice in a row: the first is hidden",
       {{call(0), {kEntryLine, "A", 2}}, {call(1), {kEntryLine, "B", 2}}},
       {0, 0, 1},
       {true, false, false}},
      {"the same place with one other between: the first is hidden",
       {{call(0), {kEntryLine, "A", 2}}, {call(1), {kEntryLine, "B", 2}}},
       {0, 1, 0},
       {true, false, false}},
      {"entries of the module only are never compared", {}, {0, 0}, {false, false}},
      {"a procedure's first line above a later line of it hides what lies between",
       {{call(0), {kEntryLine, "P", 3}}, {call(1), {kEntryLine, "Q", 2}}, {call(2), {kEntryLine, "P", 0}}},
       {0, 1, 2},
       {false, true, false}},
      {"a first line with other procedures only below it hides nothing",
       {{call(0), {kEntryLine, "R", 3}}, {call(1), {kEntryLine, "Q", 2}}, {call(2), {kEntryLine, "P", 0}}},
       {0, 1, 2},
       {false, false, false}},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    FakePlaces = c.places;
    std::vector<std::uint32_t> stack;
    for (int i : c.slots) stack.push_back(r[i]);
    const auto list = WalkSlots(stack, options);
    ASSERT_EQ(list->Count(), static_cast<int>(c.hidden.size())) << "row " << row << ": " << c.name;
    for (int i = 0; i < list->Count(); ++i)
      EXPECT_EQ(list->EntryAt(i).Kind == kEntryHidden, c.hidden[i])
          << "row " << row << ", entry " << i << ": " << c.name;
  }
  FakePlaces.clear();
}

// Kinds outside the allowed set are dropped; with SkipEntries, the first candidates are passed
// over and at most MaxEntries kept.
TEST(EStackWalk, AllowedKindsSkipAndMaximum) {
  TCodeBuffer code;
  std::vector<std::uint32_t> stack;
  for (int i = 0; i < 6; ++i)
    stack.push_back(static_cast<std::uint32_t>(code.Put({0x90, 0x90, 0x90, 0x90, 0x90, 0xFF, 0xD0})));
  FakePlaces.clear();
  for (int i = 0; i < 6; ++i)
    FakePlaces[stack[i] - 2u] = {static_cast<std::uint8_t>(i % 2 ? kEntryProcedure : kEntryLine), "P", i + 1};
  const auto procedure = [&stack](int i) { return std::uintptr_t{stack[i]} - 2; };
  TStackWalkOptions options;
  options.Locate = FakeLocate;
  options.AllowedKinds = EntryKindBit(kEntryLine);
  EXPECT_EQ(Addresses(*WalkSlots(stack, options)),
            (std::vector<std::uintptr_t>{procedure(0), procedure(2), procedure(4)}));
  options.AllowedKinds = 0xFF;
  options.SkipEntries = 2;
  options.MaxEntries = 3;
  EXPECT_EQ(Addresses(*WalkSlots(stack, options)),
            (std::vector<std::uintptr_t>{procedure(2), procedure(3), procedure(4)}));
  FakePlaces.clear();
}

namespace {

// Return addresses of the live calls (deepest first) and of an earlier call, recorded by the
// routines below.
std::uintptr_t InnerReturn = 0, FramelessReturn = 0, OuterReturn = 0;
std::uintptr_t StaleReturn = 0;
bool StaleOnStack = false;
std::unique_ptr<TVidedoStackList> Walked;

bool StackHolds(std::uintptr_t value) {
  std::uintptr_t esp;
  __asm__ volatile("movl %%esp, %0" : "=r"(esp));
  const auto top = reinterpret_cast<std::uintptr_t>(GetStackTop());
  for (std::uintptr_t p = esp; p < top; p += 4)
    if (*reinterpret_cast<const std::uint32_t*>(p) == value) return true;
  return false;
}

__attribute__((noinline)) void LeaveStaleReturn(volatile std::uint32_t* buffer) {
  StaleReturn = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  buffer[0] = 1;
}

// A call that returns before the walk: its return address stays in memory that Inner's locals
// take over without writing.
__attribute__((noinline)) void Earlier() {
  volatile std::uint32_t buffer[16];
  LeaveStaleReturn(buffer);
}

__attribute__((noinline)) void Inner() {
  InnerReturn = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::uint32_t untouched[64];
  __asm__ volatile("" ::"r"(untouched) : "memory");
  StaleOnStack = StackHolds(StaleReturn);
  std::uintptr_t esp;
  __asm__ volatile("movl %%esp, %0" : "=r"(esp));
  Walked = WalkStack(0, esp, reinterpret_cast<std::uintptr_t>(GetStackTop()), {});
}

// Without a frame of its own: its caller's return address is found by the scan, not the chain.
__attribute__((noinline, optimize("omit-frame-pointer"))) void Frameless() {
  FramelessReturn = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  Inner();
  __asm__ volatile("" ::: "memory");
}

__attribute__((noinline)) void Outer() {
  Earlier();
  Frameless();
  OuterReturn = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
}

// Whether each return address has an entry at the call before it, in order, and nothing else
// lies between the first and the last of them.
::testing::AssertionResult ExactlyTheCalls(const TVidedoStackList& list, const std::vector<std::uintptr_t>& returns) {
  const std::vector<std::uintptr_t> walked = Addresses(list);
  std::size_t at = 0;
  for (std::size_t i = 0; i < walked.size() && at < returns.size(); ++i) {
    const bool isCall = walked[i] < returns[at] && returns[at] - walked[i] <= 7;
    if (isCall) ++at;
    else if (at > 0)
      return ::testing::AssertionFailure()
             << "entry " << i << " (" << std::hex << walked[i] << ") lies between the calls";
  }
  if (at < returns.size())
    return ::testing::AssertionFailure() << "no entry for the call before " << std::hex << returns[at];
  return ::testing::AssertionSuccess();
}

}  // namespace

// The live stack: the frame chain, a direct call from a routine without a frame, and a return
// address left over from an earlier call that must not show.
TEST(EStackWalk, LiveStackShowsTheLiveCallsOnly) {
  Outer();
  ASSERT_NE(Walked, nullptr);
  ASSERT_TRUE(StaleOnStack) << "the earlier call's return address was overwritten: the case shows nothing";
  for (std::uintptr_t a : Addresses(*Walked))
    EXPECT_FALSE(a < StaleReturn && StaleReturn - a <= 7) << "stale call shown";
  EXPECT_TRUE(ExactlyTheCalls(*Walked, {InnerReturn, FramelessReturn, OuterReturn}));
  Walked.reset();
}

namespace {

std::uintptr_t TargetReturn = 0, CallerReturn = 0;
std::unique_ptr<TVidedoStackList> TableWalk;

__attribute__((noipa)) void WalkFromTableTarget() {
  TargetReturn = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::uintptr_t esp;
  __asm__ volatile("movl %%esp, %0" : "=r"(esp));
  TableWalk = WalkStack(0, esp, reinterpret_cast<std::uintptr_t>(GetStackTop()), {});
}

void (*MethodTable[3])() = {nullptr, nullptr, WalkFromTableTarget};
void (**MethodTablePointer)() = MethodTable;

// A call through a method table whose load lies further back than the scan's patterns look,
// with no 8B byte near: only the frame chain vouches for its return address.
__attribute__((noipa)) void CallThroughFarLoad() {
  CallerReturn = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  __asm__ volatile(
      "movl %0, %%eax\n\t"
      ".fill 10, 1, 0x90\n\t"
      "call *8(%%eax)\n\t"
      :
      : "m"(MethodTablePointer)
      : "eax", "ecx", "edx", "memory");
}

}  // namespace

TEST(EStackWalk, AnyCallFormOnTheFrameChain) {
  CallThroughFarLoad();
  ASSERT_NE(TableWalk, nullptr);
  EXPECT_TRUE(ExactlyTheCalls(*TableWalk, {TargetReturn, CallerReturn}));
  TableWalk.reset();
}

namespace {

HANDLE Parked = nullptr;
HANDLE Release = nullptr;
std::vector<std::uintptr_t> ThreadReturns;

__attribute__((noinline)) void ParkDeep() {
  ThreadReturns.push_back(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
  std::uint32_t untouched[64];
  __asm__ volatile("" ::"r"(untouched) : "memory");
  SetEvent(Parked);
  WaitForSingleObject(Release, INFINITE);
  __asm__ volatile("" ::: "memory");
}

__attribute__((noinline)) void Park() {
  Earlier();
  ParkDeep();
  ThreadReturns.push_back(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}

DWORD WINAPI ParkThread(void*) {
  Park();
  return 0;
}

DWORD WINAPI EndAtOnce(void*) { return 0; }

}  // namespace

// Another thread, parked a few calls deep above the return address of an earlier call, walked
// while it waits: in a copy of its stack and live from this thread, the frame chain starting at
// its frame pointer. Both show its calls only, and the thread runs on afterwards.
TEST(EStackWalk, AnotherThreadsStack) {
  Parked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ThreadReturns.clear();
  HANDLE thread = CreateThread(nullptr, 0, ParkThread, nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(Parked, 10000), WAIT_OBJECT_0);
  TThreadStackCopy copy;
  ASSERT_TRUE(copy.Take(thread));
  EXPECT_GT(copy.Size(), 64u);
  TVidedoStackList copied, live;
  WalkStackCopyInto(copied, copy.Eip(), copy, {});
  WalkStackInto(live, copy.Eip(), copy.Start(), copy.Start() + copy.Size() - 4, copy.Ebp(), {});
  bool staleOnStack = false;
  for (std::size_t at = 0; at + 4 <= copy.Size(); at += 4)
    staleOnStack |= *reinterpret_cast<const std::uint32_t*>(copy.Bytes() + at) == StaleReturn;
  SetEvent(Release);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  ASSERT_EQ(ThreadReturns.size(), 2u);
  ASSERT_TRUE(staleOnStack) << "the earlier call's return address was overwritten: the case shows nothing";
  for (const TVidedoStackList* list : {&copied, &live}) {
    const char* name = list == &copied ? "copy" : "live";
    ASSERT_GE(list->Count(), 1) << name;
    EXPECT_TRUE(list->EntryAt(0).IsExceptionAddress) << name;
    EXPECT_EQ(list->EntryAt(0).Address, copy.Eip()) << name;
    for (std::uintptr_t a : Addresses(*list))
      EXPECT_FALSE(a < StaleReturn && StaleReturn - a <= 7) << name << ": stale call shown";
    EXPECT_TRUE(ExactlyTheCalls(*list, ThreadReturns)) << name;
  }
  CloseHandle(thread);
  CloseHandle(Parked);
  CloseHandle(Release);
}

TEST(EStackWalk, CopyOfTheCallingThreadIsRefused) {
  TThreadStackCopy copy;
  EXPECT_FALSE(copy.Take(GetCurrentThread()));
}

TEST(EStackWalk, CopyOfAThreadThatEndedFails) {
  HANDLE thread = CreateThread(nullptr, 0, EndAtOnce, nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  TThreadStackCopy copy;
  EXPECT_FALSE(copy.Take(thread));
  TVidedoStackList list;
  WalkStackCopyInto(list, 0x1234, copy, {});
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.EntryAt(0).Address, 0x1234u);
  CloseHandle(thread);
}
