#pragma once
// The running processes of the machine, as the report lists them.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct TVidedoProcessInfo {
  std::uint32_t ProcessID = 0;
  // The full path of the program, or its bare name when the path cannot be read.
  std::string FileName;
  std::string Description;
  std::string Version;
  std::uint32_t Priority = 0;  // priority class
  std::uint32_t Memory = 0;    // working set in bytes, 0 when unknown
  std::uint32_t Threads = 0;
};

class TVidedoProcessesList {
public:
  int Count() const { return static_cast<int>(items_.size()); }
  const TVidedoProcessInfo& EntryAt(int index) const { return items_.at(index); }
  void Delete(int index) { items_.erase(items_.begin() + index); }
  void Clear() { items_.clear(); }
  // Clears and fills the list from a tool-help snapshot, sorted by process id.
  void FillProcessesList();

private:
  std::vector<TVidedoProcessInfo> items_;
};

// The priority class a base priority stands for.
std::uint32_t PriorityClassOfBase(long basePriority);
