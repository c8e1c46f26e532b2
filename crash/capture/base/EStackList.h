#pragma once
// One place of a call stack (module, unit, class, procedure, line) and the list a stack walk
// fills. No <windows.h>: the debug-data readers that fill entries are built on the host too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TVidedoModuleInfo;

// How much of a place is known.
enum : std::uint8_t {
  kEntryHidden = 0,  // nothing, or hidden by the clean-up of a walk; the views skip it
  kEntryModule = 1,
  kEntryProcedure = 2,
  kEntryUnit = 3,
  kEntryLine = 4,
};

// A set of kinds: bit k stands for kind k (0-7).
using TEntryKinds = std::uint8_t;
constexpr TEntryKinds EntryKindBit(std::uint8_t kind) { return static_cast<TEntryKinds>(1u << kind); }

// Longest unit, class or procedure name an entry keeps.
constexpr std::size_t kEntryNameMax = 255;

// One frame of a walked stack (or one looked-up address).
struct TVidedoStackEntry {
  std::uint8_t Kind = kEntryHidden;
  // Keeps the modules-list entry alive after that list drops it; nullptr: no module holds the
  // address.
  std::shared_ptr<TVidedoModuleInfo> Module;
  // Both given by the caller of a walk and stored with every entry of that walk.
  std::int32_t ThreadId = 0;
  std::uint8_t ThreadKind = 0;
  // Made from the exception address itself, not found on the stack.
  bool IsExceptionAddress = false;
  std::uint8_t Reserved = 0;
  // The call instruction's address; the exception address for the exception entry.
  std::uintptr_t Address = 0;
  std::string UnitName;  // source file without folder
  std::string ClassName;
  std::string ProcedureName;  // a leading "@" of the stored name is shown as "_"
  std::int32_t Line = 0;
  std::int32_t LineOffset = 0;  // lines from the procedure's first line, never below 0
  // Of an entry of a leak group: the leaked block's class name ("Data" for a plain block), the
  // group's bytes and blocks.
  std::string LeakClassName;
  std::uint32_t LeakSize = 0;
  std::uint32_t LeakCount = 0;

  // The same unit, class and procedure.
  bool SamePlaceAs(const TVidedoStackEntry& other) const {
    return UnitName == other.UnitName && ClassName == other.ClassName && ProcedureName == other.ProcedureName;
  }
};

// Owns its entries; a reference from EntryAt stays valid while the entry is in the list.
class TVidedoStackList {
public:
  TVidedoStackList() = default;
  TVidedoStackList(const TVidedoStackList&) = delete;
  TVidedoStackList& operator=(const TVidedoStackList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TVidedoStackEntry& EntryAt(int index) { return *items_.at(index); }
  const TVidedoStackEntry& EntryAt(int index) const { return *items_.at(index); }
  // Appends the entry; answers the list's own copy.
  TVidedoStackEntry& Add(TVidedoStackEntry entry);
  void Delete(int index);
  void Clear() { items_.clear(); }

private:
  std::vector<std::unique_ptr<TVidedoStackEntry>> items_;
};
