#pragma once
// Where an address of code lies: the answer record of a debug-information source, the sources
// themselves (map file, TD32, JDBG ...) and how an answer fills a call-stack entry.
// No <windows.h>: the readers' format code is built and fuzzed on the host as well.
#include <cstdint>
#include <memory>
#include <string>

#include "crash/capture/base/EStackList.h"

class TVDDebugInfoSource;

// A debug-information source's answer for one address.
struct TVDLocationInfo {
  std::uintptr_t LocAddress = 0;
  std::string LocUnit;
  std::string LocProcedure;  // "unit.class.procedure" or "unit.procedure"
  std::int32_t LocProcedureLineDelta = 0;
  std::int32_t LocLine = 0;
  std::string LocSourceFile;
  const TVDDebugInfoSource* LocSource = nullptr;
};

// The debug information of one module that the build tools left beside or inside it.
class TVDDebugInfoSource {
public:
  explicit TVDDebugInfoSource(std::uintptr_t module) : module_(module) {}
  TVDDebugInfoSource(const TVDDebugInfoSource&) = delete;
  TVDDebugInfoSource& operator=(const TVDDebugInfoSource&) = delete;
  virtual ~TVDDebugInfoSource() = default;

  std::uintptr_t Module() const { return module_; }

  // Finds and opens the data; true when found.
  virtual bool OpenSource() = 0;
  // The address as an offset into the code section, which starts 0x1000 into the image.
  virtual std::uintptr_t AddressToOffset(std::uintptr_t address) const { return address - module_ - 0x1000; }
  virtual bool IsSourceValid() const { return true; }
  // True when the address was found; info is then filled.
  virtual bool LookupLocation(std::uintptr_t address, TVDLocationInfo& info) = 0;

private:
  std::uintptr_t module_;
};

// Makes and opens a module's source; the readers install one at start-up, trying their kinds
// in their own order. False, with source left empty, when no kind has data for the module.
using TVDDebugInfoSourceFactory = bool (*)(std::uintptr_t module, std::unique_ptr<TVDDebugInfoSource>& source);
void SetDebugInfoSourceFactory(TVDDebugInfoSourceFactory factory);

// Nothing is done (false) when source is already set; otherwise the installed factory's answer
// (false without one).
bool CreateDebugInfoSource(std::uintptr_t module, std::unique_ptr<TVDDebugInfoSource>& source);

// Fills an entry from a source's answer: kind by what is known, the unit as a file name, the
// dotted procedure split into class and procedure.
void SetEntryFromLocation(const TVDLocationInfo& info, TVidedoStackEntry& entry);
