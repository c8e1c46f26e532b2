#pragma once
// Redirection of routines of the running process to the facility's replacements, each one
// undoable: method-table slots, code patches with trampolines, and import-table entries.
// Member routines of the program are thiscall: a replacement of one is declared
// __attribute__((thiscall)) with the object as its first parameter.
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "crash/capture/base/EHookLength.h"
#include "rtl/Exception.h"

RTL_DECLARE_EXCEPTION(EHookError, Exception);
RTL_DECLARE_EXCEPTION(EProcNull, EHookError);
RTL_DECLARE_EXCEPTION(EHookingError, EHookError);
RTL_DECLARE_EXCEPTION(ESharedArea, EHookError);

// Writes the slot and returns the routine it held; when it holds newRoutine already, the routine
// saved by the earlier replacement (nullptr when none). nullptr before EHookInit.
void* ReplaceMethodSlot(void* methodTable, int slotIndex, void* newRoutine);
// Puts the saved routine back; false when the slot was not replaced.
bool RestoreMethodSlot(void* methodTable, int slotIndex);

// Writes code or read-only data: opens the pages, writes, restores their protection.
void WriteCode(void* address, const void* data, std::size_t size);
// The 5-byte relative jump E9 from `at` to `target`.
void WriteJump(void* at, const void* target);

// Patches the routine's first instructions with a jump to the replacement and returns the
// trampoline, the callable old routine. Hooking a hooked routine again with the same
// replacement returns its trampoline; with another replacement it is refused.
void* HookProcedure(void* routine, void* replacement, const std::string& name);
// Takes the patch off the routine named by itself or by its trampoline; false when none.
// The trampoline stays callable: a thread may still be running in it.
bool UnhookProcedure(void* routineOrTrampoline);

// Points the module's import entries of `oldRoutine` from `libraryName` at newRoutine; returns
// oldRoutine when an entry was patched, else nullptr (or EHookingError unless failureAllowed).
void* HookImport(HMODULE module, const std::string& libraryName, void* oldRoutine, bool keepNoUndo,
                 bool failureAllowed, const std::string& displayName, void* newRoutine);
// HookImport in every loaded module of the list for libraryName's export routineName; true
// when any module was patched. oldRoutine is the export's address in every case.
bool HookImportInModules(const std::vector<std::string>& moduleNames, const std::string& libraryName,
                         bool failureAllowed, void*& oldRoutine, void* newRoutine, const std::string& routineName);

// Start and end of the unit: EHookDone undoes every hook of the three kinds.
void EHookInit();
void EHookDone();
