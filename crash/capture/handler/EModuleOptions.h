#pragma once
// The options each module carries, and the choice of those in force for one exception: a
// library that carries its own data block has its exceptions handled with its own options.
#include <windows.h>

#include <cstdint>

#include "crash/capture/debuginfo/EDebugData.h"

class TVidedoModuleOptions;
class TVidedoModuleOptionsEx;

// Behaviour switch: a module's exceptions are handled with the main module's options.
constexpr std::uint16_t kUseMainModuleOptions = 0x08;

// The block's options stream into options; false when it does not read (options unchanged).
bool LoadBlockOptions(const TVDDataBlock& block, TVidedoModuleOptions& options);

// The options the module carries, into options, which take the module's name and handle: the
// running module's own live options, or another module's compiled-in ones with the shared copy
// of the facility running there over them. False, options unchanged, when the module carries
// none.
bool LoadModuleOptions(HMODULE module, TVidedoModuleOptionsEx& options);

// Into chosen, the options for an exception at the address, reported by the module: those of
// the module that holds the address, else of the reporting module, else of the fallback (the
// program when the reporting module is this one, else this one). Options that ask for the main
// module's (behaviour bit 3) give way to the program's when it carries any.
void ChooseExceptionOptions(std::uint32_t address, HMODULE module, TVidedoModuleOptionsEx& chosen);

// The chosen options brought up to date with their module's shared copy, after a routine of the
// program may have changed that module's options; like the choice itself, publishes nothing.
void ReloadChosenOptions(TVidedoModuleOptionsEx& chosen);
