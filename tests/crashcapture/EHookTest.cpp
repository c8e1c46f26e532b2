/*
 * Tests the hook facility. HookProcedure rewrites a routine's entry to jump to a replacement and
 * returns a trampoline that runs the moved entry instructions and then the rest of the routine.
 * UnhookProcedure restores the bytes, while the trampoline stays callable. EHookInit and EHookDone
 * bracket all use: EHookDone undoes the patches still in place, and afterwards hooking throws and
 * ReplaceMethodSlot returns null. The fx_ routines are fixtures whose entries hold branches the
 * trampoline must relocate. The tests also cover the C++ run-time's throw routines, single
 * method-table slots, import entries and the GUI layer's registered patch targets.
 */
#include "crash/capture/handler/EHook.h"

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "rtl/PatchTargets.h"
#include "ui/Application.h"

// regparm(1) passes the int argument in EAX, so fixtures, replacements and trampolines share one
// convention and a replacement can forward its argument unchanged.
#define REGPARM __attribute__((regparm(1)))

extern "C" {
REGPARM int fx_short_jcc(int);
REGPARM int fx_jecxz(int);
REGPARM int fx_near_call(int);
REGPARM int fx_near_jcc(int);
REGPARM int fx_tail_jump(int);
REGPARM int fx_tiny(int);
REGPARM int fx_short_jump_first(int);
REGPARM int fx_loop_head(int);
REGPARM int fx_undecodable(int);
}

namespace {

using TFixture = REGPARM int (*)(int);
// Shared with AddTenThousand, which calls through it, so it must hold the current trampoline
// before the hooked routine runs.
TFixture trampoline = nullptr;
// Adding 10000 shows both the replacement and the trampoline ran: short jcc with 5 gives 6 through
// the trampoline and 10006 through the hooked entry.
REGPARM int AddTenThousand(int x) { return trampoline(x) + 10000; }
REGPARM int Other(int x) { return x; }

class EHookTest : public ::testing::Test {
protected:
  // Every test runs between EHookInit and EHookDone; a test that calls EHookDone itself calls
  // EHookInit again so that TearDown stays paired.
  void SetUp() override { EHookInit(); }
  void TearDown() override { EHookDone(); }
};

void* Address(TFixture f) { return reinterpret_cast<void*>(f); }

}  // namespace

// Each routine runs through its trampoline: branches leaving the copied bytes keep their
// targets, also when the jump goes through a slot after the return jump.
TEST_F(EHookTest, TrampolinesRunTheMovedInstructions) {
  const struct {
    const char* name;
    TFixture routine;
    int argument, expected;
  } cases[] = {
      {"short jcc taken", fx_short_jcc, 0, 100},   {"short jcc not taken", fx_short_jcc, 5, 6},
      {"jecxz taken", fx_jecxz, 0, 200},           {"jecxz not taken", fx_jecxz, 5, 7},
      {"near call", fx_near_call, 5, 1005},        {"0F 84 taken", fx_near_jcc, 0, 300},
      {"0F 84 not taken", fx_near_jcc, 5, 8},      {"jump elsewhere", fx_tail_jump, 5, 1000},
  };
  for (const auto& c : cases) {
    trampoline = reinterpret_cast<TFixture>(HookProcedure(Address(c.routine), reinterpret_cast<void*>(AddTenThousand), c.name));
    ASSERT_NE(trampoline, nullptr) << c.name;
    EXPECT_EQ(c.routine(c.argument), c.expected + 10000) << c.name;
    EXPECT_EQ(trampoline(c.argument), c.expected) << c.name;
    EXPECT_TRUE(UnhookProcedure(Address(c.routine))) << c.name;
    EXPECT_EQ(c.routine(c.argument), c.expected) << c.name;
    // The trampoline outlives its patch: a thread may still be in it.
    EXPECT_EQ(trampoline(c.argument), c.expected) << c.name;
  }
}

// Routines that cannot be moved whole are refused and left as they were.
TEST_F(EHookTest, RefusesRoutinesThatCannotBeMoved) {
  const struct {
    const char* name;
    TFixture routine;
  } cases[] = {
      {"shorter than the jump", fx_tiny},
      {"short jump first", fx_short_jump_first},
      {"loop head at the entry", fx_loop_head},
      {"undecodable byte", fx_undecodable},
  };
  for (const auto& c : cases) {
    std::uint8_t before[8];
    // The first eight entry bytes are saved to show a refused hook writes nothing.
    std::memcpy(before, Address(c.routine), sizeof before);
    try {
      HookProcedure(Address(c.routine), reinterpret_cast<void*>(Other), c.name);
      ADD_FAILURE() << c.name << " was hooked";
    } catch (const EHookingError& e) {
      EXPECT_EQ(e.Message(), std::string("Cannot hook the procedure \"") + c.name + "\".");
    }
    EXPECT_EQ(std::memcmp(before, Address(c.routine), sizeof before), 0) << c.name;
  }
  EXPECT_EQ(fx_tiny(5), 0);
  EXPECT_EQ(fx_short_jump_first(5), 7);
}

TEST_F(EHookTest, HookingTwiceGivesTheFirstTrampolineOrIsRefused) {
  void* first = HookProcedure(Address(fx_short_jcc), reinterpret_cast<void*>(AddTenThousand), "first");
  trampoline = reinterpret_cast<TFixture>(first);
  std::uint8_t patched[8];
  std::memcpy(patched, Address(fx_short_jcc), sizeof patched);
  // Hooking again with the same replacement returns the first trampoline and leaves the patched
  // bytes as they were.
  EXPECT_EQ(HookProcedure(Address(fx_short_jcc), reinterpret_cast<void*>(AddTenThousand), "again"), first);
  EXPECT_EQ(std::memcmp(patched, Address(fx_short_jcc), sizeof patched), 0);
  // Another replacement would never run: the second caller is told so.
  EXPECT_THROW(HookProcedure(Address(fx_short_jcc), reinterpret_cast<void*>(Other), "other"), EHookingError);
  // Not-taken short jcc with 1 gives 2 through the trampoline, plus 10000.
  EXPECT_EQ(fx_short_jcc(1), 10002);
  // Undone through the trampoline as well.
  EXPECT_TRUE(UnhookProcedure(first));
  // UnhookProcedure accepts the trampoline address too; a second undo finds nothing and returns
  // false.
  EXPECT_FALSE(UnhookProcedure(first));
  EXPECT_EQ(fx_short_jcc(1), 2);
}

TEST_F(EHookTest, NullRoutineAndNoLists) {
  try {
    HookProcedure(nullptr, reinterpret_cast<void*>(Other), "Nothing");
    ADD_FAILURE();
  } catch (const EProcNull& e) {
    EXPECT_EQ(e.Message(), "Cannot hook a null procedure (\"Nothing\").");
  }
  // After EHookDone there are no lists, so the slot call returns null and hooking throws.
  // EHookInit follows for TearDown.
  EHookDone();
  EXPECT_EQ(ReplaceMethodSlot(nullptr, 0, nullptr), nullptr);
  EXPECT_THROW(HookProcedure(Address(fx_short_jcc), reinterpret_cast<void*>(Other), "x"), EHookingError);
  EHookInit();
}

// EHookDone undoes the patches left in place.
TEST(EHookDoneTest, UndoesEveryPatch) {
  // A plain TEST with no fixture, so the test pairs EHookInit and EHookDone itself.
  EHookInit();
  trampoline = reinterpret_cast<TFixture>(HookProcedure(Address(fx_near_call), reinterpret_cast<void*>(AddTenThousand), "a"));
  HookProcedure(Address(fx_near_jcc), reinterpret_cast<void*>(Other), "b");
  EXPECT_EQ(fx_near_call(1), 11001);
  EHookDone();
  EXPECT_EQ(fx_near_call(1), 1001);
  // Hooked with Other, which never calls the trampoline, this would give 1. Unhooked, the
  // not-taken path gives 1+3 = 4.
  EXPECT_EQ(fx_near_jcc(1), 4);
}

// Patching and unpatching while other threads call the routine all the time: none of them
// ever runs a half-written instruction.
TEST_F(EHookTest, PatchesWhileOtherThreadsRunTheRoutine) {
  // Every trampoline of the routine stays callable: the replacement keeps the first.
  trampoline = reinterpret_cast<TFixture>(HookProcedure(Address(fx_near_jcc), reinterpret_cast<void*>(AddTenThousand), "n"));
  // Three threads call fx_near_jcc(4) in a loop. Each result must be 7 unhooked or 10007 hooked;
  // any other value counts as wrong.
  std::atomic<bool> stop{false};
  std::atomic<long> wrong{0}, calls{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      while (!stop) {
        const int r = fx_near_jcc(4);
        if (r != 7 && r != 10007) ++wrong;
        ++calls;
      }
    });
  // Fifty rounds of unhook and rehook race the callers. TearDown's EHookDone undoes the last hook
  // after the threads have joined.
  for (int round = 0; round < 50; ++round) {
    UnhookProcedure(Address(fx_near_jcc));
    HookProcedure(Address(fx_near_jcc), reinterpret_cast<void*>(AddTenThousand), "n");
  }
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  // Shows the threads really ran while the patch was being rewritten.
  EXPECT_GT(calls, 0);
}

// --- the C++ run-time's routines that the facility patches ---

namespace {

std::atomic<int> throws{0}, rethrows{0}, beginCatches{0}, frees{0};
void* throwTrampoline;
void* rethrowTrampoline;
void* beginCatchTrampoline;
void* freeTrampoline;

// Each counting replacement bumps its counter and forwards through its trampoline, so exceptions
// still work while hooked.
extern "C" void CountThrow(void* object, std::type_info* type, void (*destructor)(void*)) {
  ++throws;
  reinterpret_cast<void (*)(void*, std::type_info*, void (*)(void*))>(throwTrampoline)(object, type, destructor);
}
extern "C" void CountRethrow() {
  ++rethrows;
  reinterpret_cast<void (*)()>(rethrowTrampoline)();
}
extern "C" void* CountBeginCatch(void* exception) {
  ++beginCatches;
  return reinterpret_cast<void* (*)(void*)>(beginCatchTrampoline)(exception);
}
extern "C" void CountFree(void* object) {
  ++frees;
  reinterpret_cast<void (*)(void*)>(freeTrampoline)(object);
}

}  // namespace

TEST_F(EHookTest, RuntimeThrowRoutinesRunThroughTheirTrampolines) {
  throwTrampoline = HookProcedure(reinterpret_cast<void*>(&__cxxabiv1::__cxa_throw), reinterpret_cast<void*>(CountThrow), "__cxa_throw");
  rethrowTrampoline = HookProcedure(reinterpret_cast<void*>(&__cxxabiv1::__cxa_rethrow), reinterpret_cast<void*>(CountRethrow), "__cxa_rethrow");
  beginCatchTrampoline = HookProcedure(reinterpret_cast<void*>(&__cxxabiv1::__cxa_begin_catch), reinterpret_cast<void*>(CountBeginCatch), "__cxa_begin_catch");
  freeTrampoline = HookProcedure(reinterpret_cast<void*>(&__cxxabiv1::__cxa_free_exception), reinterpret_cast<void*>(CountFree), "__cxa_free_exception");
  int caught = 0;
  try {
    try {
      throw 42;
    } catch (int) {
      throw;
    }
  } catch (int value) {
    caught = value;
  }
  // The counts are read, and all four hooks undone, before any assertion, so nothing done
  // afterwards reaches the counters.
  const int t = throws, r = rethrows, b = beginCatches, f = frees;
  EXPECT_TRUE(UnhookProcedure(throwTrampoline));
  EXPECT_TRUE(UnhookProcedure(rethrowTrampoline));
  EXPECT_TRUE(UnhookProcedure(beginCatchTrampoline));
  EXPECT_TRUE(UnhookProcedure(freeTrampoline));
  EXPECT_EQ(caught, 42);
  // throw 42 gives one throw and the inner catch one begin-catch; throw; gives one rethrow and the
  // outer catch a second begin-catch. The test expects one free.
  EXPECT_EQ(t, 1);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(f, 1);
}

// --- method slots ---

namespace {

struct TShape {
  virtual ~TShape() = default;
  virtual int Corners() const = 0;
};
struct TSquare : TShape {
  int Corners() const override { return 4; }
};
struct TTriangle : TShape {
  int Corners() const override { return 3; }
};
// After the two destructor slots.
constexpr int kCornersSlot = 2;

// thiscall matches the convention of the method it replaces in the slot; with a non-null self it
// returns 101.
int __attribute__((thiscall)) ManyCorners(const TShape* self) { return 100 + (self != nullptr); }

// Reads the method-table pointer stored at the start of the object.
void* MethodTable(const TShape& shape) { return *reinterpret_cast<void* const*>(&shape); }
// Through the method table: the compiler may not call the known override directly.
__attribute__((noipa)) int CornersOf(const TShape& shape) { return shape.Corners(); }

}  // namespace

TEST_F(EHookTest, MethodSlotReplacedForOneClassOnly) {
  TSquare square;
  TTriangle triangle;
  const TShape& s = square;
  const TShape& t = triangle;
  // Only TSquare's table is patched, so the triangle still answers 3.
  void* old = ReplaceMethodSlot(MethodTable(square), kCornersSlot, reinterpret_cast<void*>(ManyCorners));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(CornersOf(s), 101);
  EXPECT_EQ(CornersOf(t), 3);
  // The slot holds the replacement already: the routine saved the first time comes back.
  EXPECT_EQ(ReplaceMethodSlot(MethodTable(square), kCornersSlot, reinterpret_cast<void*>(ManyCorners)), old);
  // The saved routine is the original override and still returns 4.
  EXPECT_EQ(reinterpret_cast<int(__attribute__((thiscall)) *)(const TShape*)>(old)(&s), 4);
  // The first restore succeeds; the second finds nothing saved and returns false.
  EXPECT_TRUE(RestoreMethodSlot(MethodTable(square), kCornersSlot));
  EXPECT_FALSE(RestoreMethodSlot(MethodTable(square), kCornersSlot));
  EXPECT_EQ(CornersOf(s), 4);
}

// --- import hooks ---

namespace {

// WINAPI gives it the same calling convention as GetCurrentProcessId, so it can take that import's
// place.
DWORD WINAPI FixedProcessId() { return 4242; }
// Each call goes through the import entry: the compiler may not merge them.
__attribute__((noipa)) DWORD ProcessIdThroughImport() { return GetCurrentProcessId(); }

}  // namespace

TEST_F(EHookTest, ImportHookInTheLoadedModules) {
  void* old = nullptr;
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  // The list also names a module that is not loaded, and the call is still expected to succeed.
  const std::vector<std::string> modules = {exe, "not-loaded.dll"};
  const DWORD real = ProcessIdThroughImport();
  ASSERT_TRUE(HookImportInModules(modules, "kernel32.dll", false, old, reinterpret_cast<void*>(FixedProcessId),
                                  "GetCurrentProcessId"));
  // old receives the address kernel32 exports for the routine.
  EXPECT_EQ(old, reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetCurrentProcessId")));
  EXPECT_EQ(ProcessIdThroughImport(), 4242u);
  // EHookDone restores the import entry; EHookInit follows for TearDown.
  EHookDone();
  EXPECT_EQ(ProcessIdThroughImport(), real);
  EHookInit();
}

TEST_F(EHookTest, ImportHookOfALibraryTheModuleDoesNotImport) {
  void* tick = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTickCount"));
  // With the fifth argument true, a library the module does not import yields null; with false,
  // the same request throws EHookingError.
  EXPECT_EQ(HookImport(GetModuleHandleA(nullptr), "nosuch.dll", tick, false, true, "nosuch.GetTickCount",
                       reinterpret_cast<void*>(FixedProcessId)),
            nullptr);
  try {
    HookImport(GetModuleHandleA(nullptr), "nosuch.dll", tick, false, false, "nosuch.GetTickCount",
               reinterpret_cast<void*>(FixedProcessId));
    ADD_FAILURE();
  } catch (const EHookingError& e) {
    EXPECT_EQ(e.Message(), "Cannot hook the procedure \"nosuch.GetTickCount\".");
  }
  // A null target throws EProcNull.
  EXPECT_THROW(HookImport(GetModuleHandleA(nullptr), "kernel32.dll", nullptr, false, true, "x", tick), EProcNull);
}

// --- the GUI layer's patch targets ---

namespace {

using THandleException = void(__attribute__((thiscall)) *)(TApplication*, TComponent*, const std::exception_ptr&);
void* handleTrampoline;
int handleCalls = 0;
std::string shownMessage;

// Counts the call and forwards to the original HandleException through its trampoline.
void __attribute__((thiscall)) CountHandleException(TApplication* self, TComponent* sender, const std::exception_ptr& error) {
  ++handleCalls;
  reinterpret_cast<THandleException>(handleTrampoline)(self, sender, error);
}
// Stands for the facility's dialog: the original would show a message box.
void __attribute__((thiscall)) RecordShowException(TApplication*, const Exception& error) { shownMessage = error.Message(); }

}  // namespace

TEST_F(EHookTest, ApplicationTargetsTakeThiscallReplacements) {
  // Registered with the static data, before any application object exists.
  void* handle = PatchTargets::Find(TPatchTargetId::ApplicationHandleException);
  void* show = PatchTargets::Find(TPatchTargetId::ApplicationShowException);
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(show, nullptr);
  TApplication application;
  std::string handledMessage;
  application.OnException = [&](TComponent*, const Exception& e) { handledMessage = e.Message(); };
  handleTrampoline = HookProcedure(handle, reinterpret_cast<void*>(CountHandleException), "TApplication.HandleException");
  HookProcedure(show, reinterpret_cast<void*>(RecordShowException), "TApplication.ShowException");

  // With OnException set, the error reaches the event handler through the hooked HandleException.
  application.HandleException(nullptr, std::make_exception_ptr(Exception("um")));
  EXPECT_EQ(handleCalls, 1);
  EXPECT_EQ(handledMessage, "um");
  application.OnException = nullptr;
  // With no handler set, the error reaches the replaced ShowException, which records the message.
  application.HandleException(nullptr, std::make_exception_ptr(Exception("dois")));
  EXPECT_EQ(handleCalls, 2);
  EXPECT_EQ(shownMessage, "dois");

  EXPECT_TRUE(UnhookProcedure(handle));
  EXPECT_TRUE(UnhookProcedure(show));
  application.OnException = [&](TComponent*, const Exception& e) { handledMessage = e.Message(); };
  application.HandleException(nullptr, std::make_exception_ptr(Exception("três")));
  // After unhooking, calls go straight to the original, so the count stays at 2.
  EXPECT_EQ(handleCalls, 2);
  EXPECT_EQ(handledMessage, "três");
}
