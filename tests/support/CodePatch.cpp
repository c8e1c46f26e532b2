/*
 * Patches this program's code and import table in place for a test. Every write goes through
 * WriteProtected, which lifts the page protection around a memcpy and then flushes the instruction
 * cache. TCodePatch saves a function's first five bytes and writes a relative jump over them.
 * TImportPatch finds an import address table slot through ImportSlot and swaps the pointer in it.
 * Each destructor writes the saved bytes or pointer back, so two patches of the same place must go
 * in the reverse order they were made.
 */
#include "tests/support/CodePatch.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace testsupport {
namespace {

// Writes over code or a read-only table, then gives the pages their protection back.
void WriteProtected(void* at, const void* bytes, std::size_t size) {
  DWORD old = 0;
  VirtualProtect(at, size, PAGE_EXECUTE_READWRITE, &old);
  std::memcpy(at, bytes, size);
  VirtualProtect(at, size, old, &old);
  // Flushing stops the processor from running stale copies of the instructions that were just
  // overwritten.
  FlushInstructionCache(GetCurrentProcess(), at, size);
}

// The import address table entry of function from dll in this program, nullptr when it has none.
void** ImportSlot(const char* dll, const char* function) {
  // GetModuleHandleA(nullptr) is the executable's own base, so only the main program's imports are
  // searched, not those of its DLLs.
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // The descriptor list ends at an entry whose Name is 0.
  for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); desc->Name != 0; ++desc) {
    if (lstrcmpiA(reinterpret_cast<char*>(base + desc->Name), dll) != 0) continue;
    // After loading, OriginalFirstThunk still holds the names while FirstThunk holds the bound
    // addresses. The two arrays are therefore walked in step, index for index.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // Entries imported by ordinal have no name to compare, so they are skipped.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<char*>(byName->Name), function) == 0)
        return reinterpret_cast<void**>(&slots->u1.Function);
    }
  }
  return nullptr;
}

}  // namespace

TCodePatch::TCodePatch(void* target, void* destination) : target_(static_cast<unsigned char*>(target)) {
  std::memcpy(saved_, target_, sizeof saved_);
  // 0xE9 is a near jump with a 32-bit displacement; the four displacement bytes start at zero and
  // are filled below.
  unsigned char jump[5] = {0xE9};
  // The displacement counts from the end of the five-byte instruction. For target 0x1000 and
  // destination 0x2000 it is 0x2000 - 0x1005 = 0xFFB. Both addresses must lie within 2 GB of each
  // other to fit in int32.
  const auto offset = static_cast<std::int32_t>(static_cast<unsigned char*>(destination) - (target_ + 5));
  std::memcpy(jump + 1, &offset, sizeof offset);
  WriteProtected(target_, jump, sizeof jump);
}

TCodePatch::~TCodePatch() { WriteProtected(target_, saved_, sizeof saved_); }

TImportPatch::TImportPatch(const char* dll, const char* function, void* replacement, void** original)
    : slot_(ImportSlot(dll, function)) {
  // When the import is not found, nothing is written and *original keeps its old value; Patched()
  // reports this.
  if (!slot_) return;
  original_ = *original = *slot_;
  WriteProtected(slot_, &replacement, sizeof replacement);
}

void* ImportEntry(const char* dll, const char* function) {
  void** slot = ImportSlot(dll, function);
  return slot ? *slot : nullptr;
}

TImportPatch::~TImportPatch() {
  if (slot_) WriteProtected(slot_, &original_, sizeof original_);
}

}  // namespace testsupport
