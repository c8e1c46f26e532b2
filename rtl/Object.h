#pragma once
// Root of the system's object classes. Instances come from the memory manager's
// GetObjectMem, so a replaced manager can tell objects from other blocks.
#include <cstddef>

class TObject {
public:
  TObject() = default;
  virtual ~TObject() = default;

  static void* operator new(std::size_t size);
  static void operator delete(void* block) noexcept;
};
