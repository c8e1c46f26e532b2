#pragma once
// The one table through which every global operator new and delete (all forms) and every
// TObject allocation pass. A replacement (the leak detector) keeps the table it replaced and
// hands it the blocks it does not own; replace it before other threads start.
#include <cstddef>

struct TMemoryManager {
  // nullptr when out of memory; size is never 0.
  void* (*GetMem)(std::size_t size);
  void (*FreeMem)(void* block);
  void* (*ReallocMem)(void* block, std::size_t size);
  // Blocks that will hold a TObject, so a replacement can mark them; freed through FreeMem.
  void* (*GetObjectMem)(std::size_t size);
};

TMemoryManager GetMemoryManager();
void SetMemoryManager(const TMemoryManager& manager);
