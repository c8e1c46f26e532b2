#pragma once
// Memory for raw copies of a thread's stack: taken from the process heap, not the memory
// manager, so that the leak detector neither counts it nor reads the stale pointers such a copy
// holds as references that keep the program's blocks alive.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

template <typename T>
struct TSystemHeapAllocator {
  using value_type = T;
  TSystemHeapAllocator() = default;
  template <typename U>
  explicit TSystemHeapAllocator(const TSystemHeapAllocator<U>&) {}
  T* allocate(std::size_t count) {
    void* memory = HeapAlloc(GetProcessHeap(), 0, count * sizeof(T));
    if (!memory) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, std::size_t) { HeapFree(GetProcessHeap(), 0, memory); }
  friend bool operator==(const TSystemHeapAllocator&, const TSystemHeapAllocator&) { return true; }
};

// A copy of a stack's bytes.
using TStackBytes = std::vector<std::uint8_t, TSystemHeapAllocator<std::uint8_t>>;
