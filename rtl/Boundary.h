#pragma once
// The catch-alls where exceptions stop before they would reach Win32 (thread procedures, window
// and dialog procedures, the message loop) are placed between marker symbols, so that the
// crash facility can tell an exception that only such a boundary will catch from one the
// program handles itself.

// On the definition of a thread procedure that catches everything: an exception caught there
// ends the thread.
#define RTL_THREAD_BOUNDARY __attribute__((section(".text$rtlbnd_b"), noinline))
// On the definition of any other routine whose catch-all keeps exceptions out of Win32.
#define RTL_BOUNDARY __attribute__((section(".text$rtlbnd_d"), noinline))

namespace RtlBoundary {
// The linker sorts the marked sections by name between these three labels.
bool IsThreadBoundary(const void* code);
bool IsBoundary(const void* code);
}  // namespace RtlBoundary
