// A program that leaks, overruns and frees twice in known ways, one scenario per run (the
// first argument). Its callbacks print what the detector hands over, one line each:
//   LEAK name total count site... (call sites in hex, most recent first)
//   OVERRUN, MULTIFREE, BEGIN, END, AFTER
//   FREED or KEPT (after the report: whether the scenario's watched leak went back to the heap)
// check_leaks.py holds the lines to the scenario and the sites to addr2line. Lines marked
// "site:NAME" are the calls the report must name.
#include <malloc.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crash/capture/leaks/ELeaks.h"
#include "rtl/Exception.h"
#include "rtl/MemoryManager.h"
#include "rtl/Object.h"
#include "rtl/StringList.h"

namespace {

void Print(const char* text) {
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

void OnOverrun() { Print("OVERRUN\n"); }
void OnMultiFree() { Print("MULTIFREE\n"); }
void OnBegin() { Print("BEGIN\n"); }
void OnEnd(void*) { Print("END\n"); }
// Threads of the busy scenario: they run through the report and stop once it is over, since
// Wine's own process end can hang while threads still allocate (with or without the detector).
std::atomic<bool> StopBusy{false};
std::atomic<int> BusyRunning{0};

// A leaked block the scenario watches: once the report is over, the options (leaks freed at the
// end) hand it back to the C run-time's heap, unless threads still run that may use it.
void* Watched = nullptr;

void OnAfter() {
  Print("AFTER\n");
  if (Watched) {
    const auto* start = static_cast<const char*>(Watched) - BlockOverHead;
    Print(HeapValidate(reinterpret_cast<HANDLE>(_get_heap_handle()), 0, start) ? "KEPT\n" : "FREED\n");
  }
  StopBusy = true;
  while (BusyRunning > 0) Sleep(1);
}
void OnLeak(const char* name, std::uint32_t total, std::uint32_t count, const std::uintptr_t* stack) {
  char line[1024];
  int used = std::snprintf(line, sizeof line, "LEAK %s %u %u", name, total, count);
  for (int i = 0; i < kLeakStackDepth && stack[i] && used < 900; ++i)
    used += std::snprintf(line + used, sizeof line - used, " %08x", static_cast<unsigned>(stack[i]));
  std::snprintf(line + used, sizeof line - used, "\n");
  Print(line);
}

class TLeakyThing : public TObject {
public:
  char Payload[40] = {};
};

// Its constructor allocates a buffer of its own: a child leak of the object.
class TOwner : public TObject {
public:
  TOwner() : Buffer(new char[100]) {}  // site:child
  char* Buffer;
};

// An object whose constructor makes an object that makes a buffer: all three in one group.
class TNested : public TObject {
public:
  TNested() : Inner(new TOwner) {}
  TOwner* Inner;
};

template <typename T>
T* volatile Keep;  // holds a block so that the compiler cannot drop its allocation

__attribute__((noinline)) void LeakObject() {
  Keep<TLeakyThing> = new TLeakyThing;  // site:object
  Watched = Keep<TLeakyThing>;
}

__attribute__((noinline)) void LeakTen() {
  for (int i = 0; i < 10; ++i) Keep<char> = new char[16];  // site:ten
}

__attribute__((noinline)) void LeakString() {
  Keep<std::string> = new std::string(200, 'x');  // site:string
}

__attribute__((noinline)) void LeakOwner() {
  Keep<TOwner> = new TOwner;  // site:owner
}

__attribute__((noinline)) void LeakNested() {
  Keep<TNested> = new TNested;  // site:nested
}

__attribute__((noinline)) void LeakMany() {
  for (int i = 0; i < 2000; ++i) Keep<char> = new char[8];  // site:many
}

volatile int SiteMark;

// One function, and so one call site, per N: the constant keeps the copies apart.
template <int N>
__attribute__((noinline)) void LeakAtSite() {
  Keep<char> = new char[4];
  SiteMark = N;
}
template <int... N>
void LeakAtSites(std::integer_sequence<int, N...>) {
  (LeakAtSite<N>(), ...);
}

// Allocates, frees and throws like the program does, and leaves nothing behind.
void NoLeaks() {
  TStringList list;
  for (int i = 0; i < 100; ++i) list.Add(std::string(i, 'a'));
  try {
    throw Exception("thrown and caught");
  } catch (const Exception&) {
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) delete new std::string(64, 'q');
    });
  for (auto& thread : threads) thread.join();
  delete new TLeakyThing;
}

// Through the volatile slot, so that the compiler keeps every step.
__attribute__((noinline)) void Overrun() {
  Keep<char> = new char[10];
  Keep<char>[10] = 'x';
  delete[] Keep<char>;
}

__attribute__((noinline)) void DoubleFree() {
  Keep<char> = new char[10];
  delete[] Keep<char>;
  delete[] Keep<char>;
}

// Two threads free the same block at once, many times: each block is freed once.
void DoubleFreeThreads() {
  for (int round = 0; round < 200; ++round) {
    Keep<char> = new char[32];
    char* block = Keep<char>;
    std::atomic<int> ready{0};
    auto freeIt = [&] {
      ++ready;
      while (ready < 2) {
      }
      delete[] block;
    };
    std::thread a(freeIt), b(freeIt);
    a.join();
    b.join();
  }
}

void ForeignBlock() {
  // A block of the C run-time that never passed the detector.
  void* block = std::malloc(40);
  GetMemoryManager().FreeMem(block);
}

__attribute__((noinline)) void FailedResize() {
  char* block = new char[12];  // site:resize
  std::strcpy(block, "kept");
  void* resized = GetMemoryManager().ReallocMem(block, 0x7FFFFF00);
  if (resized || std::strcmp(block, "kept") != 0) Print("RESIZE-BROKE\n");
  Keep<char> = block;
}

// Threads that allocate and free through the report and past it.
void BusyThreads() {
  for (int t = 0; t < 4; ++t) {
    ++BusyRunning;
    std::thread([] {
      while (!StopBusy) {
        std::string* s = new std::string(100, 'b');
        delete s;
      }
      --BusyRunning;
    }).detach();
  }
  for (int i = 0; i < 50; ++i) Keep<char> = new char[24];  // site:busy
  Watched = Keep<char>;
}

}  // namespace

int main(int argc, char** argv) {
  TLeakCallbacks callbacks;
  callbacks.Overrun = OnOverrun;
  callbacks.MultiFree = OnMultiFree;
  callbacks.LeaksBegin = OnBegin;
  callbacks.OneLeak = OnLeak;
  callbacks.LeaksEnd = OnEnd;
  callbacks.AfterFinalization = OnAfter;
  SetLeakCallbacks(callbacks);
  if (!LeaksActive()) {
    Print("INACTIVE\n");
    return 2;
  }
  const std::string scenario = argc > 1 ? argv[1] : "";
  if (scenario == "none") NoLeaks();
  if (scenario == "object") LeakObject();
  if (scenario == "ten") LeakTen();
  if (scenario == "string") LeakString();
  if (scenario == "owner") LeakOwner();
  if (scenario == "nested") LeakNested();
  if (scenario == "many") LeakMany();
  if (scenario == "sites") LeakAtSites(std::make_integer_sequence<int, 1100>());
  if (scenario == "overrun") Overrun();
  if (scenario == "doublefree") DoubleFree();
  if (scenario == "doublefreethreads") DoubleFreeThreads();
  if (scenario == "foreign") ForeignBlock();
  if (scenario == "resize") FailedResize();
  if (scenario == "busy") BusyThreads();
  Print("MAIN-END\n");
  return 0;
}
