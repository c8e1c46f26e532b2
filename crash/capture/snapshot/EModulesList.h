#pragma once
// The loaded modules of the process, with their version data, as the report lists them, and
// what lookups read of each: its exports and its debug information.
// Entries are shared: a stack list that keeps one keeps it alive after the module list drops
// it, and the dropped entry is marked stale. The list has a lock of its own but calls the
// loader only outside it, so a caller that holds the loader lock never waits for a thread that
// holds the list's lock while it waits for the loader.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crash/capture/system/ECriticalSection.h"
#include "crash/capture/debuginfo/EDebugData.h"
#include "crash/capture/debuginfo/EDebugSource.h"
#include "rtl/DateTime.h"

struct TVidedoFunctionInfo {
  std::string Name;
  std::uint32_t Address = 0;
  // The length of its code up to its return; 0 for an export outside the code section.
  std::uint32_t Size = 0;
};

// Exported routines of a module, sorted by address.
class TVidedoFunctionsList {
public:
  TVidedoFunctionsList() = default;
  explicit TVidedoFunctionsList(std::vector<TVidedoFunctionInfo> items);

  int Count() const { return static_cast<int>(items_.size()); }
  const TVidedoFunctionInfo& EntryAt(int index) const { return items_.at(index); }
  void Delete(int index) { items_.erase(items_.begin() + index); }
  void Clear() { items_.clear(); }
  // The routine whose code holds the address; nullptr when none does.
  const TVidedoFunctionInfo* FindContaining(std::uintptr_t address) const;

private:
  std::vector<TVidedoFunctionInfo> items_;
};

// A module's compiled-in data block, its debug data decoded into an index (the block keeps no
// copy of it).
struct TVDModuleDataBlock {
  TVDDataBlock Block;
  TVDDebugIndex Index;
};

enum : std::uint8_t { kModuleKindUnknown = 0, kModuleKindProgram = 1, kModuleKindPackage = 2, kModuleKindLibrary = 3 };

struct TVidedoModuleInfo {
  HMODULE Handle = nullptr;
  std::string FileName;
  std::string Description;
  std::string Version;
  std::uint32_t Size = 0;
  TVidedoFunctionsList Functions;
  std::uint8_t ModuleKind = kModuleKindUnknown;
  std::uint16_t DataVersion = 0;
  std::uint32_t DebugDataStart = 0;
  std::uint32_t DebugDataSize = 0;
  TDateTime FileDate = 0;
  // The file's last write as the file system gives it: what a change is told by (the date-time
  // value, a double, may differ from a fresh one in its last bits on the x87 unit).
  std::uint64_t FileStamp = 0;
  std::string LoadedName;
  std::uint8_t IsNew = 1;
  // What tells this module from another loaded later at the same base.
  std::uint32_t ImageTimeStamp = 0;
  std::uint32_t ImageSize = 0;
  // Dropped from the modules list while a stack list still pointed at it.
  std::atomic<bool> Stale{false};
  // Read on the first lookup in the module and freed with the entry: the compiled-in data block
  // (nullptr: none, or a damaged one), else the debug information that the build tools left
  // beside or inside the module (nullptr: none). Set once, before DebugRead.
  std::unique_ptr<const TVDModuleDataBlock> DataBlock;
  std::unique_ptr<TVDDebugInfoSource> DebugSource;
  std::atomic<bool> DebugRead{false};
};

// "FileDescription" and the fixed version ("1.2.3.4", "" for 0.0.0.0) of a file's version
// resource; both "" without one.
void ReadVersionData(const std::string& fileName, std::string& description, std::string& version);

class TVidedoModulesList {
public:
  TVidedoModulesList() = default;
  TVidedoModulesList(const TVidedoModulesList&) = delete;
  TVidedoModulesList& operator=(const TVidedoModulesList&) = delete;
  ~TVidedoModulesList() { Clear(); }

  int Count() const;
  std::shared_ptr<TVidedoModuleInfo> EntryAt(int index) const;
  void Delete(int index);
  void Clear();

  // The module's entry, made when missing, not yet complete or made for another module that was
  // loaded at the same base before; nullptr for a nil handle or a module without a file name.
  std::shared_ptr<TVidedoModuleInfo> FindModuleEntry(HMODULE handle);
  // The entry of the module that holds the address; nullptr outside every module.
  std::shared_ptr<TVidedoModuleInfo> FindModuleOfAddress(const void* address);
  // Drops the modules that are gone (or replaced at their base); with addMissing, adds every
  // loaded module; sorts by handle.
  void FillModulesList(bool addMissing);
  // Drops every entry whose file changed since the entry was made.
  void RefreshModulesList();

private:
  void DeleteLocked(std::size_t index);
  // Drops the entry if the list still holds it.
  void DeleteEntry(const std::shared_ptr<TVidedoModuleInfo>& entry);

  mutable TCriticalSection lock_;
  std::vector<std::shared_ptr<TVidedoModuleInfo>> items_;
  bool filling_ = false;
};

// The characteristic "DLL" of the module's file header; for an unreadable header, whether the
// running module (the one holding this code) is a library.
bool IsModuleDLL(HMODULE handle);
// The version of the program's own file, as in the modules list.
std::string GetApplicationVersion();
