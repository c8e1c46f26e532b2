#pragma once
// The loaded modules of the process, with their version data, as the report lists them.
// Entries are shared: a stack list that keeps one keeps it alive after the module list drops
// it, and the dropped entry is marked stale.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtl/DateTime.h"

struct TVidedoFunctionInfo {
  std::string Name;
  std::uint32_t Address = 0;
  std::uint32_t Size = 0;
};

// Exported routines of a module.
class TVidedoFunctionsList {
public:
  int Count() const { return static_cast<int>(items_.size()); }
  TVidedoFunctionInfo& EntryAt(int index) { return items_.at(index); }
  void Add(TVidedoFunctionInfo info) { items_.push_back(std::move(info)); }
  void Delete(int index) { items_.erase(items_.begin() + index); }
  void Clear() { items_.clear(); }

private:
  std::vector<TVidedoFunctionInfo> items_;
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
  // Dropped from the modules list while a stack list still pointed at it.
  bool Stale = false;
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

  int Count() const { return static_cast<int>(items_.size()); }
  const std::shared_ptr<TVidedoModuleInfo>& EntryAt(int index) const { return items_.at(index); }
  void Delete(int index);
  void Clear();

  // The module's entry, made when missing or not yet complete; nullptr for a nil handle or a
  // module without a file name.
  std::shared_ptr<TVidedoModuleInfo> FindModuleEntry(HMODULE handle);
  // The entry of the module that holds the address; nullptr outside every module.
  std::shared_ptr<TVidedoModuleInfo> FindModuleOfAddress(const void* address);
  // Drops the modules that are gone; with addMissing, adds every loaded module; sorts by handle.
  void FillModulesList(bool addMissing);
  // Drops every entry whose file changed since the entry was made.
  void RefreshModulesList();

private:
  std::shared_ptr<TVidedoModuleInfo> MakeEntry(HMODULE handle);
  void Sort();

  std::vector<std::shared_ptr<TVidedoModuleInfo>> items_;
  bool filling_ = false;
};

// The characteristic "DLL" of the module's file header; for an unreadable header, whether the
// running module (the one holding this code) is a library.
bool IsModuleDLL(HMODULE handle);
// The version of the program's own file, as in the modules list.
std::string GetApplicationVersion();
