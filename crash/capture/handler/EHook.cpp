/*
 * Redirects method-table slots of the running process to new routines and keeps each old routine
 * so it can be put back. It also sets up and tears down the import-hook and code-patch kinds.
 * WriteCode serves both the slot writes and WriteJump's five-byte jumps. A critical section guards
 * the list of replaced slots. EHookInit and EHookDone are counted, so only the outermost pair
 * builds and destroys the three kinds, and destroying the slot list writes every saved routine
 * back.
 */
#include "crash/capture/handler/EHook.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "crash/capture/handler/ECore.h"
#include "crash/capture/system/ECriticalSection.h"
#include "crash/capture/handler/EHookParts.h"
#include "crash/capture/system/ESystemInfo.h"

RTL_REGISTER_EXCEPTION(EHookError, Exception);
RTL_REGISTER_EXCEPTION(EProcNull, EHookError);
RTL_REGISTER_EXCEPTION(EHookingError, EHookError);
RTL_REGISTER_EXCEPTION(ESharedArea, EHookError);

// When the pages cannot be opened it returns without writing; after writing, the instruction cache
// is flushed so the processor runs the new bytes rather than stale ones.
void WriteCode(void* address, const void* data, std::size_t size) {
  DWORD oldProtect = 0;
  if (!VirtualProtect(address, size, PAGE_EXECUTE_READWRITE, &oldProtect)) return;
  std::memcpy(address, data, size);
  DWORD ignored;
  VirtualProtect(address, size, oldProtect, &ignored);
  FlushInstructionCache(GetCurrentProcess(), address, size);
}

void WriteJump(void* at, const void* target) {
  std::uint8_t jump[5] = {0xE9};
  // The displacement counts from the end of the five-byte jump: from 0x1000 to 0x2000 it is 0x2000
  // - 0x1000 - 5 = 0xFFB.
  const std::int32_t displacement =
      static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(target) - reinterpret_cast<std::uintptr_t>(at) - 5);
  std::memcpy(jump + 1, &displacement, 4);
  WriteCode(at, jump, sizeof jump);
}

// Every platform other than NT counts as one with a shared area.
bool IsSharedAreaPlatform() { return GetWindowsVersion().platform != VER_PLATFORM_WIN32_NT; }

// --- method slots ---

namespace {

struct THookedMethod {
  void* methodTable;
  void* oldRoutine;
  int slotIndex;
};

class THookedMethodsList {
public:
  THookedMethodsList() = default;
  THookedMethodsList(const THookedMethodsList&) = delete;
  THookedMethodsList& operator=(const THookedMethodsList&) = delete;
  ~THookedMethodsList() {
    TLockGuard lock(section_);
    // Restoring in reverse order of replacement leaves a slot that was replaced twice holding its
    // first routine.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) WriteSlot(it->methodTable, it->slotIndex, it->oldRoutine);
    items_.clear();
  }

  void* Replace(void* methodTable, int slotIndex, void* newRoutine) {
    TLockGuard lock(section_);
    void** slot = static_cast<void**>(methodTable) + slotIndex;
    // Replacing with the routine already in the slot writes nothing and adds no entry, but still
    // hands back the routine saved earlier.
    if (*slot == newRoutine) {
      const THookedMethod* found = Find(methodTable, slotIndex);
      return found ? found->oldRoutine : nullptr;
    }
    void* old = *slot;
    // The write fails when the slot lies in no loaded module; then nothing is recorded and nullptr
    // tells the caller.
    if (!WriteSlot(methodTable, slotIndex, newRoutine)) return nullptr;
    items_.push_back({methodTable, old, slotIndex});
    return old;
  }

  bool Restore(void* methodTable, int slotIndex) {
    TLockGuard lock(section_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->methodTable == methodTable && it->slotIndex == slotIndex) {
        WriteSlot(methodTable, slotIndex, it->oldRoutine);
        items_.erase(it);
        return true;
      }
    }
    return false;
  }

private:
  const THookedMethod* Find(void* methodTable, int slotIndex) const {
    for (const auto& item : items_)
      if (item.methodTable == methodTable && item.slotIndex == slotIndex) return &item;
    return nullptr;
  }

  // Method tables lie in a module's read-only data; anything else is no method table.
  static bool WriteSlot(void* methodTable, int slotIndex, void* routine) {
    void** slot = static_cast<void**>(methodTable) + slotIndex;
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(slot), &module))
      return false;
    WriteCode(slot, &routine, sizeof routine);
    return true;
  }

  TCriticalSection section_;
  std::vector<THookedMethod> items_;
};

std::unique_ptr<THookedMethodsList> hookedMethods;
// EHookInit calls not yet matched by EHookDone.
int initCount = 0;

}  // namespace

void* ReplaceMethodSlot(void* methodTable, int slotIndex, void* newRoutine) {
  return hookedMethods ? hookedMethods->Replace(methodTable, slotIndex, newRoutine) : nullptr;
}

bool RestoreMethodSlot(void* methodTable, int slotIndex) {
  return hookedMethods && hookedMethods->Restore(methodTable, slotIndex);
}

void MethodSlotsInit() { hookedMethods = std::make_unique<THookedMethodsList>(); }
void MethodSlotsDone() { hookedMethods.reset(); }

void EHookInit() {
  RunProtected(
      [] {
        // Only the first call sets up the three kinds; later ones just count.
        if (initCount++ > 0) return;
        ImportHooksInit();
        MethodSlotsInit();
        CodePatchesInit();
      },
      "EHook.Init");
}

void EHookDone() {
  RunProtected(
      [] {
        // A Done with no Init pending does nothing; only the call that brings the count to zero
        // tears down, and releasing the slot list restores its slots.
        if (initCount == 0 || --initCount > 0) return;
        ImportHooksDone();
        MethodSlotsDone();
        CodePatchesDone();
      },
      "EHook.Done");
}

void RaiseSharedArea(const void* address) {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<LPCSTR>(address), &module);
  // It always throws, naming the file of the module that holds the address.
  throw ESharedArea("Cannot hook the module \"" + GetModuleFileNameText(module) + "\" located into the shared-area.");
}
