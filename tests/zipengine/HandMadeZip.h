#pragma once
// Archives written byte by byte, to feed the engine and the component names and damage that no
// tool of ours would write.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr std::uint32_t kDos2024 = (((2024 - 1980) << 9 | 6 << 5 | 15) << 16) | (12 << 11);

struct RawEntry {
  std::string Name;
  std::string Data;
  std::uint16_t Method = 0;
  std::optional<std::uint32_t> CRC;  // a wrong CRC when set
  std::string Packed;                // data as stored, when not the plain data
};

RawEntry Plain(const std::string& name, const std::string& data);
std::string MakeZip(const std::vector<RawEntry>& entries);
// Raw deflate at level 9.
std::string Deflate(const std::string& data);
// Two archives of "a.txt" and "b.txt" whose end record is hard to find: its comment length runs
// past the end of the file, or its comment holds a second end record that closes the file.
std::string EndRecordCommentTooLong();
std::string EndRecordHiddenInComment();
