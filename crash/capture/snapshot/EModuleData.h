#pragma once
// A module's compiled-in data block "VDDATA" as the module carries it: a resource of its image,
// else appended to its file. One reader for every caller that asks what a module carries: its
// debug data, its options, the version of its facility.
#include <windows.h>

#include <cstdint>

#include "crash/capture/debuginfo/EDebugData.h"

// The bytes of a resource in the module's image; nullptr, size 0, when it has none.
const void* FindResourceData(HMODULE module, const char* name, const char* type, std::uint32_t& size);

// The module's block, read whole (the debug data only when asked for). False when the module
// carries none, or one that does not read: a damaged block counts as absent.
bool ReadModuleDataBlock(HMODULE module, bool readDebugData, TVDDataBlock& block);

// The version of the facility whose data the module carries (600 to 602 read as 6000 to 6002),
// from the block's header alone, so that a block of a newer layout than this facility reads
// still tells its version; 0 when it carries none.
std::uint16_t DataBlockVersionOf(HMODULE module);
