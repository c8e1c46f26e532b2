// Calls a kernel32 routine through its import entry before, while and after the entry is hooked,
// for check_import_relay.py to count the calls that reach the library in Wine's relay log.
// Debug strings mark the three phases in the log; standard output gives what each call answered.
#include <windows.h>

#include <cstdio>

#include "crash/capture/handler/EHook.h"

namespace {

constexpr int kCalls = 3;
constexpr LANGID kReplaced = 0x1234;

LANGID WINAPI ReplacedLangId() { return kReplaced; }

void CallPhase(const char* phase) {
  OutputDebugStringA(phase);
  for (int i = 0; i < kCalls; ++i) std::printf("%s %04x\n", phase, GetSystemDefaultLangID());
}

}  // namespace

int main() {
  EHookInit();
  CallPhase("phase-before");
  void* old = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemDefaultLangID"));
  try {
    HookImport(GetModuleHandleA(nullptr), "kernel32.dll", old, false, false, "GetSystemDefaultLangID",
               reinterpret_cast<void*>(&ReplacedLangId));
  } catch (const EHookError& e) {
    std::fprintf(stderr, "import_hook_probe: %s\n", e.Message().c_str());
    return 2;
  }
  CallPhase("phase-hooked");
  // The undo list puts the entry back.
  EHookDone();
  CallPhase("phase-after");
  OutputDebugStringA("phase-end");
  return 0;
}
