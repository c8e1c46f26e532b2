// The arena that holds a loaded directory's records and names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "zip/ZKArena.h"

namespace {

// Blocks of mixed sizes and alignments, some larger than a chunk: each is aligned as asked, and
// none overlaps another (each is filled with its own byte and read back after all are taken).
TEST(Arena, BlocksAreAlignedAndApart) {
  static constexpr struct {
    std::size_t size, align;
  } kCases[] = {{1, 1}, {3, 2}, {8, 8}, {0, 1}, {70000, 4}, {5, 1}, {300000, 8}, {2, 2}, {1 << 20, 8}, {7, 4}};
  TZKArena arena;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::pair<std::uint8_t*, std::size_t>> blocks;
    for (int repeat = 0; repeat < 40; ++repeat)
      for (std::size_t row = 0; row < std::size(kCases); ++row) {
        auto* p = static_cast<std::uint8_t*>(arena.Take(kCases[row].size, kCases[row].align));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % kCases[row].align, 0u) << "row " << row;
        std::memset(p, static_cast<int>(blocks.size() & 0xFF), kCases[row].size);
        blocks.emplace_back(p, kCases[row].size);
      }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const auto [p, size] = blocks[i];
      EXPECT_TRUE(std::all_of(p, p + size, [i](std::uint8_t b) { return b == (i & 0xFF); })) << "block " << i;
    }
    // Cleared, the arena serves a second round as the first.
    arena.Clear();
  }
}

TEST(Arena, CopiesKeepTheirText) {
  TZKArena arena;
  const std::string narrow = "pasta/arquivo.txt";
  const std::wstring wide = L"pasta\\relat\u00F3rio.txt";
  const std::string_view a = arena.Copy(std::string_view(narrow));
  const std::wstring_view b = arena.Copy(std::wstring_view(wide));
  EXPECT_EQ(a, narrow);
  EXPECT_EQ(b, wide);
  EXPECT_NE(static_cast<const void*>(a.data()), static_cast<const void*>(narrow.data()));
  EXPECT_TRUE(arena.Copy(std::string_view()).empty());
}

}  // namespace
