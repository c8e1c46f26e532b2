#include "crash/capture/system/EStackCopyHeap.h"

HANDLE StackCopyHeap() {
  // Never destroyed: copies may outlive every static destructor (the leak report runs after them).
  static const HANDLE heap = HeapCreate(0, 0, 0);
  return heap;
}
