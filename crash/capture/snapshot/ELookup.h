#pragma once
// Where a code address lies: module, unit, class, procedure and line, from the module's
// compiled-in data block "VDDATA", else its debug-information source, else its export names.
// A module's entry in the modules list carries what lookups read of it, read on its first lookup
// (its block read and indexed once, its exports listed); that allocates and may take the loader
// lock, so lookups run only while no thread of the program is suspended. No lock is held while
// the loader is asked: a caller that holds the loader lock may look addresses up.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "crash/capture/debuginfo/EDebugData.h"
#include "crash/capture/snapshot/EModulesList.h"
#include "crash/capture/base/EStackList.h"

// Unit names (source file names, as the debug data names them) in byte order.
struct TUnitNames {
  const char* const* Names = nullptr;
  std::size_t Count = 0;

  bool Contains(const std::string& unit) const;
};
// Units whose places a lookup in a data block shows as the module alone, as if they had no debug
// data; nullptr: none. Set while the facility runs, with its own units.
void SetHiddenUnits(const TUnitNames* units);
// While it lives, lookups show the hidden units' places too: a fault of the facility itself is
// reported with the facility's own calls.
class THiddenUnitsShown {
public:
  THiddenUnitsShown();
  ~THiddenUnitsShown();
  THiddenUnitsShown(const THiddenUnitsShown&) = delete;
  THiddenUnitsShown& operator=(const THiddenUnitsShown&) = delete;
};

// The modules list that lookups find modules in (fill it before suspending threads).
TVidedoModulesList& LookupModulesList();

// Clears the entry, then fills it with the place of the address (kind 0-4).
void GetAddressLocation(std::uintptr_t address, std::int32_t threadId, TVidedoStackEntry& entry,
                        bool isExceptionAddress, std::uint8_t threadKind);

// The place of an address inside the given module (an image mapped by the loader, also one
// loaded as an image resource, whose entry the caller makes); the entry's module is left as it
// is. False when neither the data block, the debug source nor an export name knows the address.
bool GetModuleAddressLocation(TVidedoModuleInfo& module, std::uintptr_t address, TVidedoStackEntry& entry);

// The bytes of a resource in the module's image; nullptr, size 0, when it has none.
const void* FindResourceData(HMODULE module, const char* name, const char* type, std::uint32_t& size);

// The loaded module's data block, as its entry in the lookups' modules list holds it; nullptr
// when the module has none (or a damaged one).
std::shared_ptr<const TVDDataBlock> FindModuleDataBlock(HMODULE module);

// The code address of the routine with the symbol id in the running module's data block;
// nullptr when the block has no such id.
void* GetDataBlockSymbolAddress(std::uint8_t id);

// The password our modules' debug names are enciphered under: a log's XML form deciphers the
// names a report shows enciphered with it.
const char* DebugNamesPassword();

// Asks for the debug password of another module's data block (the password-request event, which
// lies above the lookups): given the password offered, the one to use. Without one set, the
// build's own password is used for every module.
using TDebugPasswordRequest = std::string (*)(const std::string& password, HMODULE module);
void SetDebugPasswordRequest(TDebugPasswordRequest request);
