// A library the crash program loads and that fails in its own code; the build makes it with a
// data block of its own options, with one that asks for the program's options, and without one.
#include <windows.h>

extern "C" __declspec(dllexport) __attribute__((noinline)) int OptionsLib_ReadNull(volatile int* pointer) {
  return *pointer;
}
