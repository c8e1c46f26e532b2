/*
 * Checks that each form of new and delete, the standard containers and TObject allocations go
 * through the table that SetMemoryManager installs, and how allocation failure is reported.
 * TCountingScope saves the current table in previous, installs wrappers that count each call and
 * then forward to previous, and puts previous back when it ends. Counts must be read before the
 * scope closes, because the tests copy them out first and compare them afterwards.
 */
#include "rtl/MemoryManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "rtl/Object.h"

namespace {
// Keeps the optimiser from removing an allocation it can see freed again.
void Escape(const void* p) { asm volatile("" : : "g"(p) : "memory"); }

// The counting wrappers forward to this table, so it must hold the real entries before any of them
// runs.
TMemoryManager previous;
int getCount = 0, freeCount = 0, objectGetCount = 0;
void* CountingGetMem(std::size_t size) {
  ++getCount;
  return previous.GetMem(size);
}
void CountingFreeMem(void* block) {
  ++freeCount;
  previous.FreeMem(block);
}
void* CountingGetObjectMem(std::size_t size) {
  ++objectGetCount;
  return previous.GetObjectMem(size);
}

class TCountingScope {
public:
  TCountingScope() {
    previous = GetMemoryManager();
    getCount = freeCount = objectGetCount = 0;
    // ReallocMem is passed through uncounted, so only gets, frees and object gets are tallied.
    SetMemoryManager({CountingGetMem, CountingFreeMem, previous.ReallocMem, CountingGetObjectMem});
  }
  ~TCountingScope() { SetMemoryManager(previous); }
};

struct alignas(64) TAligned {
  char bytes[64];
};

class TMarked : public TObject {
public:
  int value = 0;
};
}  // namespace

TEST(MemoryManager, EveryFormOfNewAndDeletePassesThroughTheTable) {
  static const struct {
    const char* form;
    std::function<void()> use;
  } kCases[] = {
      {"new/delete", [] { int* p = new int(1); Escape(p); delete p; }},
      {"new[]/delete[]", [] { int* p = new int[10]; Escape(p); delete[] p; }},
      {"nothrow new", [] { int* p = new (std::nothrow) int(1); Escape(p); delete p; }},
      {"nothrow new[]", [] { int* p = new (std::nothrow) int[3]; Escape(p); delete[] p; }},
      {"aligned new", [] {
         auto* p = new TAligned;
         Escape(p);
         EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
         delete p;
       }},
      {"aligned new[]", [] { auto* p = new TAligned[3]; Escape(p); delete[] p; }},
      {"aligned nothrow", [] { auto* p = new (std::nothrow) TAligned; Escape(p); delete p; }},
      {"explicit operators", [] {
         void* p = ::operator new(16, std::nothrow);
         ::operator delete(p, std::nothrow);
         p = ::operator new(16, std::align_val_t(32));
         ::operator delete(p, 16, std::align_val_t(32));
       }},
      {"std::vector", [] { std::vector<int> v(100, 1); Escape(v.data()); }},
      {"std::string", [] { std::string s(200, 'x'); Escape(s.data()); }},
      {"std::map", [] { std::map<int, int> m{{1, 2}}; Escape(&m); }},
      {"std::make_shared", [] { auto p = std::make_shared<int>(3); Escape(p.get()); }},
  };
  // The counts are copied inside the block because the scope's destructor restores the table; each
  // row must allocate at least once and free exactly as often as it allocated.
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    int seenGets, seenFrees;
    {
      TCountingScope scope;
      kCases[row].use();
      seenGets = getCount;
      seenFrees = freeCount;
    }
    EXPECT_GT(seenGets, 0) << "row " << row << " " << kCases[row].form;
    EXPECT_EQ(seenFrees, seenGets) << "row " << row << " " << kCases[row].form;
  }
}

// TMarked derives from TObject, so its one allocation is expected to come from GetObjectMem and
// none from GetMem, while its release still goes through FreeMem.
TEST(MemoryManager, ObjectsComeFromTheObjectEntry) {
  int seenGets, seenObjects, seenFrees;
  {
    TCountingScope scope;
    auto* object = new TMarked;
    Escape(object);
    delete object;
    seenGets = getCount;
    seenObjects = objectGetCount;
    seenFrees = freeCount;
  }
  EXPECT_EQ(seenObjects, 1);
  EXPECT_EQ(seenGets, 0);
  EXPECT_EQ(seenFrees, 1);
}

TEST(MemoryManager, FailureCallsTheNewHandlerThenThrows) {
  static int handlerCalls = 0;
  previous = GetMemoryManager();
  // Every GetMem now fails by returning null, while the other three entries keep their previous
  // values.
  SetMemoryManager({[](std::size_t) -> void* { return nullptr; }, previous.FreeMem,
                    previous.ReallocMem, previous.GetObjectMem});
  // On the first failure the handler returns, so new tries again; on the second it removes itself,
  // so the next failure throws bad_alloc and handlerCalls ends at 2.
  std::set_new_handler([] {
    if (++handlerCalls == 2) std::set_new_handler(nullptr);
  });
  bool threw = false;
  try {
    Escape(new int);
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  // The handler is already cleared, so the nothrow form returns null instead of throwing.
  void* nothing = ::operator new(8, std::nothrow);
  SetMemoryManager(previous);
  EXPECT_TRUE(threw);
  EXPECT_EQ(handlerCalls, 2);
  EXPECT_EQ(nothing, nullptr);
}
