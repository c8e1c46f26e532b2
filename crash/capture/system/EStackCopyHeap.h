#pragma once
// Memory for raw copies of a thread's stack: taken from a heap of their own, not from the memory
// manager, so that the leak detector neither counts it nor reads the stale pointers such a copy
// holds as references that keep the program's blocks alive. A heap of its own, too, because the
// copy is made while the thread being resumed is still held: a lock of the process heap or the C
// run-time's heap that the held thread owns would stop it.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

// The heap of the stack copies, made on first use.
HANDLE StackCopyHeap();

template <typename T>
struct TStackCopyAllocator {
  using value_type = T;
  TStackCopyAllocator() = default;
  template <typename U>
  explicit TStackCopyAllocator(const TStackCopyAllocator<U>&) {}
  T* allocate(std::size_t count) {
    const HANDLE heap = StackCopyHeap();
    void* memory = heap ? HeapAlloc(heap, 0, count * sizeof(T)) : nullptr;
    if (!memory) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, std::size_t) { HeapFree(StackCopyHeap(), 0, memory); }
  friend bool operator==(const TStackCopyAllocator&, const TStackCopyAllocator&) { return true; }
};

// A copy of a stack's bytes.
using TStackBytes = std::vector<std::uint8_t, TStackCopyAllocator<std::uint8_t>>;
