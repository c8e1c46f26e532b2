#pragma once
// Patches of this program's code for the time of a test, as the crash facility's hooks will
// make them: a jump over a function's first five bytes, or an entry of the import table.
#include <cstddef>

namespace testsupport {

// Makes the function at target jump to destination until the patch goes.
class TCodePatch {
public:
  TCodePatch(void* target, void* destination);
  ~TCodePatch();
  TCodePatch(const TCodePatch&) = delete;
  TCodePatch& operator=(const TCodePatch&) = delete;

private:
  unsigned char* target_;
  unsigned char saved_[5];
};

// Replaces an entry of this program's import address table until the patch goes.
class TImportPatch {
public:
  // *original receives the entry's old value before the replacement takes over, so a hook
  // that runs at once can already call through.
  TImportPatch(const char* dll, const char* function, void* replacement, void** original);
  ~TImportPatch();
  TImportPatch(const TImportPatch&) = delete;
  TImportPatch& operator=(const TImportPatch&) = delete;

  bool Patched() const { return slot_ != nullptr; }

private:
  void** slot_ = nullptr;
  void* original_ = nullptr;
};

// The entry of this program's import address table for function from dll as it is now (what a
// call through it reaches); nullptr when the program does not import it.
void* ImportEntry(const char* dll, const char* function);

}  // namespace testsupport
