#pragma once
// The lists of the hooking unit, made by EHookInit and undone by EHookDone, each in the file of
// its kind of hook.
void MethodSlotsInit();
void MethodSlotsDone();
void CodePatchesInit();
void CodePatchesDone();
void ImportHooksInit();
void ImportHooksDone();
// Windows 95, 98 and Me keep system libraries in a shared area above 2 GiB.
bool IsSharedAreaPlatform();
// ESharedArea naming the module that holds the address.
[[noreturn]] void RaiseSharedArea(const void* address);
