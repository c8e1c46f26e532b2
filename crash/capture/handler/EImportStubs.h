#pragma once
// The routines reached in place of kernel32's RaiseException, RtlUnwind, CreateThread,
// ResumeThread, ExitThread and WriteFile in every loaded module: each notes what the facility
// needs (the stack at a raise, the threads and the stacks they were started from, the last page a
// CGI program wrote) and calls the system's.
#include <windows.h>

#include <cstdint>

// Hooks the imports of every loaded module; safe to call again. False when a routine could
// not be found in kernel32.
bool InstallImportStubs();
void RemoveImportStubs();

// The facility's own thread classes, which never enter the threads list.
bool IsFacilityThreadObject(const void* threadObject);

// Language raise codes of the system's design.
constexpr DWORD kThreadNamingCode = 0x406D1388;
constexpr DWORD kDebuggerNotifyCode = 0x0EEDFAE4;
constexpr DWORD kLanguageRaiseCode = 0x0EEDFADE;

// Hands a language raise of this module to the main module's facility while this module
// forwards to it (its export DazideRud_CallGeneralRaise).
void ForwardGeneralRaise(DWORD code, DWORD flags, DWORD argumentCount, std::uint32_t stackPointer,
                         const ULONG_PTR* arguments);

// Exports through which a library module of the process reports its threads and raises to the
// main module (undecorated names through the program's .def file).
struct TVidedoThreadEntry;
extern "C" {
void __stdcall DazideRud_CallCreateThread(const TVidedoThreadEntry* entry);
void __stdcall DazideRud_CallResumeThread(HANDLE thread, const TVidedoThreadEntry* entry);
void __stdcall DazideRud_CallExitThread();
void __stdcall DazideRud_CallGeneralRaise(DWORD code, DWORD flags, DWORD argumentCount, std::uint32_t stackPointer,
                                          const ULONG_PTR* arguments);
}
