#pragma once
// Root of the system's object classes. Instances come from the memory manager's
// GetObjectMem, so a replaced manager can tell objects from other blocks.
#include <cstddef>

class TObject {
public:
  TObject() = default;
  virtual ~TObject() = default;

  // Name of the class, or of its nearest ancestor in the class registry ("TObject" at least).
  // Not virtual: the virtual table keeps the layout that hooks of Execute count on.
  const char* ClassName() const;

  static void* operator new(std::size_t size);
  static void operator delete(void* block) noexcept;
};
