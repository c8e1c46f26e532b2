// Import hooks: a module's import-address-table entries of one routine point at the
// replacement; each change is kept for the undo at the end.
#include <cstdint>
#include <cstring>
#include <memory>

#include "crash/capture/handler/EHook.h"
#include "crash/capture/handler/EHookParts.h"
#include "crash/capture/system/ESysUtils.h"

namespace {

// One changed import entry, kept for undo: the module whose table was written, the library it was
// matched under, and the routine before and after; ImportHooksDone swaps the two back.
struct TSaveDLLProc {
  HMODULE module;
  std::string libraryName;
  void* oldRoutine;
  void* newRoutine;
};

// Null before ImportHooksInit and after ImportHooksDone; hooks made while it is null are applied
// but not recorded.
std::unique_ptr<std::vector<TSaveDLLProc>> undoList;

template <typename T>
bool ReadAt(const std::uint8_t* address, T& value) {
  // Every byte of the value must be readable, so a damaged or unloaded image gives false instead
  // of a fault.
  if (!IsReadableMemory(address, sizeof value)) return false;
  std::memcpy(&value, address, sizeof value);
  return true;
}

// The import directory of the module's image; nullptr without headers or imports.
const std::uint8_t* ImportDirectory(const std::uint8_t* base) {
  std::uint16_t mz = 0;
  std::uint32_t newHeader = 0, signature = 0, importRva = 0;
  // PE layout: offset 60 of the DOS header holds the offset of the NT headers; a zero there means
  // no NT headers.
  if (!ReadAt(base, mz) || mz != 0x5A4D || !ReadAt(base + 60, newHeader) || newHeader == 0) return nullptr;
  const std::uint8_t* header = base + newHeader;
  // 248 bytes cover the 32-bit NT headers; offset 128 within them is the import directory's RVA in
  // the optional header.
  if (!IsReadableMemory(header, 248) || !ReadAt(header, signature) || signature != 0x00004550) return nullptr;
  if (!ReadAt(header + 128, importRva) || importRva == 0) return nullptr;
  return base + importRva;
}

}  // namespace

void* HookImport(HMODULE module, const std::string& libraryName, void* oldRoutine, bool keepNoUndo,
                 bool failureAllowed, const std::string& displayName, void* newRoutine) {
  // A null routine is refused before the module is looked at, whatever failureAllowed says.
  if (!oldRoutine) throw EProcNull("Cannot hook a null procedure (\"" + displayName + "\").");
  if (reinterpret_cast<std::uintptr_t>(module) >= 0x80000000u && IsSharedAreaPlatform()) RaiseSharedArea(module);
  const auto* base = reinterpret_cast<const std::uint8_t*>(module);
  const std::uint8_t* descriptor = base ? ImportDirectory(base) : nullptr;
  void* result = nullptr;
  // Import descriptors are 20 bytes, with the library name's RVA at 12 and the address table's at
  // 16; the list ends at an unreadable descriptor or one with no name. A library named in several
  // descriptors has each of them changed.
  for (; descriptor; descriptor += 20) {
    std::uint32_t nameRva = 0, tableRva = 0;
    if (!ReadAt(descriptor + 12, nameRva) || nameRva == 0 || !ReadAt(descriptor + 16, tableRva)) break;
    const auto* name = reinterpret_cast<const char*>(base + nameRva);
    if (!IsReadableMemory(name, 1) || lstrcmpiA(name, libraryName.c_str()) != 0) continue;
    // Every entry equal to oldRoutine is replaced, not only the first; the table ends at a null or
    // unreadable entry.
    for (auto* entry = reinterpret_cast<void**>(const_cast<std::uint8_t*>(base) + tableRva);; ++entry) {
      void* current = nullptr;
      if (!ReadAt(reinterpret_cast<const std::uint8_t*>(entry), current) || !current) break;
      if (current != oldRoutine) continue;
      WriteCode(entry, &newRoutine, sizeof newRoutine);
      // keepNoUndo is set by the undo pass, so that putting an entry back does not add a new
      // record.
      if (!keepNoUndo && undoList) undoList->push_back({module, libraryName, oldRoutine, newRoutine});
      result = oldRoutine;
    }
  }
  // A null result means no entry held oldRoutine.
  if (!result && !failureAllowed) throw EHookingError("Cannot hook the procedure \"" + displayName + "\".");
  return result;
}

bool HookImportInModules(const std::vector<std::string>& moduleNames, const std::string& libraryName,
                         bool failureAllowed, void*& oldRoutine, void* newRoutine, const std::string& routineName) {
  HMODULE library = GetModuleHandleA(libraryName.c_str());
  // Only entries holding the library's exported address are changed; when the library is not
  // loaded the address is null and HookImport throws.
  oldRoutine = library ? reinterpret_cast<void*>(GetProcAddress(library, routineName.c_str())) : nullptr;
  bool any = false;
  for (const auto& moduleName : moduleNames) {
    HMODULE module = GetModuleHandleA(moduleName.c_str());
    if (module && HookImport(module, libraryName, oldRoutine, false, failureAllowed, libraryName + "." + routineName,
                             newRoutine))
      any = true;
  }
  // True when at least one listed module had an entry replaced.
  return any;
}

void ImportHooksInit() { undoList = std::make_unique<std::vector<TSaveDLLProc>>(); }

void ImportHooksDone() {
  if (!undoList) return;
  // Newest record first, each with old and new routines swapped and failures allowed, so that an
  // entry that is no longer there does not throw.
  for (auto it = undoList->rbegin(); it != undoList->rend(); ++it)
    HookImport(it->module, it->libraryName, it->newRoutine, true, true, "", it->oldRoutine);
  undoList.reset();
}
