/*
 * Checks LeakOptionsOfHeader against 16-byte headers built by hand. It tests which magic and
 * version pairs yield the options byte, that the use-main flag comes back along with them, and
 * that a header one byte short yields 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "crash/capture/leaks/ELeaks.h"

namespace {

// Lays out a header little-endian: the magic in bytes 0-3, the version in bytes 4-5, the options
// at byte 14 and the use-main flag at byte 15, with bytes 6-13 left zero.
std::vector<std::uint8_t> Header(std::uint32_t magic, std::uint16_t version, std::uint8_t options,
                                 std::uint8_t useMain) {
  std::vector<std::uint8_t> bytes(16);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(magic >> (8 * i));
  bytes[4] = static_cast<std::uint8_t>(version);
  bytes[5] = static_cast<std::uint8_t>(version >> 8);
  bytes[14] = options;
  bytes[15] = useMain;
  return bytes;
}

}  // namespace

TEST(ELeaks, OptionsOfTheResourceHeader) {
  static constexpr struct {
    std::uint32_t magic;
    std::uint16_t version;
    std::uint8_t useMain;
    std::uint8_t expected;
  } kCases[] = {
      {0x100FAB10, 6000, 0, 0x1F}, {0x000FAB10, 6020, 1, 0x1F}, {0x100FAB10, 600, 0, 0x1F}, {0x100FAB10, 601, 0, 0x1F},
      {0x100FAB10, 602, 0, 0x1F},  {0x100FAB10, 5999, 0, 0},    {0x100FAB10, 603, 0, 0},    {0x200FAB10, 6000, 0, 0},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    const auto bytes = Header(c.magic, c.version, 0x1F, c.useMain);
    // Starts as the opposite of the expected flag, so a match proves that the call wrote it.
    bool useMain = !c.useMain;
    EXPECT_EQ(LeakOptionsOfHeader(bytes.data(), bytes.size(), useMain), c.expected) << "row " << row;
    if (c.expected) {
      EXPECT_EQ(useMain, c.useMain != 0) << "row " << row;
    }
  }
  const auto bytes = Header(0x100FAB10, 6000, 0x1F, 0);
  bool useMain = false;
  EXPECT_EQ(LeakOptionsOfHeader(bytes.data(), 15, useMain), 0) << "a header cut short";
}
