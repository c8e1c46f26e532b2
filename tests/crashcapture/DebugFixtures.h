#pragma once
// The debug-data fixtures that debuginfo/make_debug_fixtures.py converts from the sample
// library's DWARF, and addr2line's answers for random addresses; DEBUG_FIXTURES_DIR names their
// folder.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace debug_fixtures {

inline std::string Path(const std::string& name) { return std::string(DEBUG_FIXTURES_DIR) + "/" + name; }

inline std::string File(const std::string& name) {
  std::ifstream file(Path(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// One address as addr2line -f -i names its outermost frame.
struct Expected {
  std::uint32_t Rva = 0;
  std::string Function;
  std::int32_t Line = 0;
  std::string SourceFile;
  std::string Unit;
};

inline std::vector<Expected> ExpectedRows() {
  std::ifstream file(Path("expected.txt"));
  std::vector<Expected> rows;
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    Expected row;
    fields >> std::hex >> row.Rva >> std::dec >> row.Function >> row.Line >> row.SourceFile >> row.Unit;
    rows.push_back(row);
  }
  return rows;
}

}  // namespace debug_fixtures
