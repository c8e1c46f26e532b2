// The program's freed memory is overwritten before it goes back to the heap: a pointer kept past
// the free of what it pointed at reads the fill, never the old text by luck.
#include <malloc.h>

#include <cstring>

#include "rtl/MemoryManager.h"

namespace {

TMemoryManager heap;

void FillAndFree(void* block) {
  std::memset(block, 0xDD, _msize(block));
  heap.FreeMem(block);
}

// Before main, while no other thread runs: the default table, whose blocks are the C heap's.
[[maybe_unused]] const bool installed = [] {
  heap = GetMemoryManager();
  TMemoryManager filling = heap;
  filling.FreeMem = FillAndFree;
  SetMemoryManager(filling);
  return true;
}();

}  // namespace
