/*
 * Pins the report's text helpers: size rounding, priority class names, the mark for an unknown
 * number, short versions and module folders.
 */
#include "crash/capture/base/EListTexts.h"

#include <gtest/gtest.h>

TEST(EListTexts, SizesPrioritiesNumbersVersionsFolders) {
  EXPECT_EQ(SizeInKbText(0), "");
  // Bytes round to the nearest kilobyte, half up: 511 gives 0, 512 gives 1 and 1536 gives 2, and
  // the largest 32-bit count rounds up to 4194304.
  EXPECT_EQ(SizeInKbText(511), "0 Kb");
  EXPECT_EQ(SizeInKbText(512), "1 Kb");
  EXPECT_EQ(SizeInKbText(1536), "2 Kb");
  EXPECT_EQ(SizeInKbText(0xFFFFFFFFu), "4194304 Kb");
  const std::pair<std::uint32_t, const char*> priorities[] = {
      {32, "Normal"}, {64, "Low"}, {128, "High"}, {256, "Real-Time"}, {0x4000, "Below-Normal"},
      {0x8000, "Above-Normal"}, {0, ""}, {33, ""}};
  for (const auto& [value, text] : priorities) EXPECT_EQ(PriorityClassText(value), text) << value;
  EXPECT_EQ(NumberOrUnknownText(0), "??");
  EXPECT_EQ(NumberOrUnknownText(12), "12");
  EXPECT_EQ(ShortVersionText("7.0.4.453"), "7.0.x");
  EXPECT_EQ(ShortVersionText("1.5"), "1.5");
  EXPECT_EQ(ShortVersionText(""), "");
  EXPECT_EQ(ModuleFolderText("C:\\Quintara\\RIDARORUVIZ.EXE"), "C:\\Quintara\\");
  EXPECT_EQ(ModuleFolderText("\\??\\C:\\Windows\\system32\\ntdll.dll"), "C:\\Windows\\system32\\");
  EXPECT_EQ(ModuleFolderText("plain.dll"), "");
}
