/*
 * Routes every global new and delete form, and TObject's own pair, through the one active
 * TMemoryManager table, which SetMemoryManager overwrites and GetMemoryManager returns by value.
 * Allocate retries the chosen table entry after each call of the installed new handler, and throws
 * std::bad_alloc when no handler is set; the nothrow forms turn any exception into nullptr.
 * Over-aligned forms take a larger block from GetMem and store the raw pointer just below the
 * aligned address, so only the aligned deletes may free them. Plain and sized deletes ignore the
 * size and pass the block to FreeMem.
 */
#include "rtl/MemoryManager.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "rtl/Object.h"

namespace {
void* DefaultGetMem(std::size_t size) { return std::malloc(size); }
void DefaultFreeMem(void* block) { std::free(block); }
void* DefaultReallocMem(void* block, std::size_t size) { return std::realloc(block, size); }

// Constant-initialised: the table holds from the first instruction of the process, before
// any constructor runs, init_priority(101) ones included.
constinit TMemoryManager active = {DefaultGetMem, DefaultFreeMem, DefaultReallocMem,
                                   DefaultGetMem};

// get picks the table entry (GetMem or GetObjectMem), so both share one retry loop; raising size 0
// to 1 keeps the table's rule that size is never 0.
void* Allocate(std::size_t size, void* (*TMemoryManager::*get)(std::size_t)) {
  if (size == 0) size = 1;
  for (;;) {
    // The entry is read through active on every pass, so a manager installed by the new handler is
    // used on the next try.
    if (void* block = (active.*get)(size)) return block;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* AllocateNoThrow(std::size_t size) noexcept {
  // Catches bad_alloc and anything a new handler throws, since the nothrow forms must return
  // nullptr instead.
  try {
    return Allocate(size, &TMemoryManager::GetMem);
  } catch (...) {
    return nullptr;
  }
}

// Over-aligned blocks: the manager's block is kept just below the aligned address.
void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  // With 8-byte pointers, raw 0x1008 and alignment 64: 0x1008 + 8 + 63 = 0x104F, masked down to
  // 0x1040, and raw is stored at 0x1038; the extra align + sizeof(void*) bytes cover the skipped
  // gap, so size bytes still fit.
  void* raw = Allocate(size + align + sizeof(void*), &TMemoryManager::GetMem);
  const auto address = (reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*) + align - 1) &
                       ~static_cast<std::uintptr_t>(align - 1);
  reinterpret_cast<void**>(address)[-1] = raw;
  return reinterpret_cast<void*>(address);
}

void* AllocateAlignedNoThrow(std::size_t size, std::align_val_t alignment) noexcept {
  try {
    return AllocateAligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

void Release(void* block) noexcept {
  if (block) active.FreeMem(block);
}

void ReleaseAligned(void* block) noexcept {
  // Frees the raw block recorded by AllocateAligned, so it fits only pointers from the aligned new
  // forms.
  if (block) active.FreeMem(static_cast<void**>(block)[-1]);
}
}  // namespace

TMemoryManager GetMemoryManager() { return active; }
void SetMemoryManager(const TMemoryManager& manager) { active = manager; }

// GetObjectMem lets a replacement manager mark object blocks; the matching delete frees through
// FreeMem like any other block.
void* TObject::operator new(std::size_t size) {
  return Allocate(size, &TMemoryManager::GetObjectMem);
}
void TObject::operator delete(void* block) noexcept { Release(block); }

void* operator new(std::size_t size) { return Allocate(size, &TMemoryManager::GetMem); }
void* operator new[](std::size_t size) { return Allocate(size, &TMemoryManager::GetMem); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateNoThrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateNoThrow(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAlignedNoThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAlignedNoThrow(size, alignment);
}

void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t) noexcept { ReleaseAligned(block); }
void operator delete[](void* block, std::align_val_t) noexcept { ReleaseAligned(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  ReleaseAligned(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  ReleaseAligned(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { ReleaseAligned(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  ReleaseAligned(block);
}
