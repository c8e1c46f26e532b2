/*
 * Checks the string helpers by example: splitting on any of several delimiter characters,
 * tokenizing with trimming, 1-based searching, literal replacement, and comparison of dotted
 * version strings.
 */
#include "crash/capture/base/EStrUtils.h"

#include <gtest/gtest.h>

using Pieces = std::vector<std::string>;

TEST(EStrUtils, SplitStringByChars) {
  // Pieces come back trimmed, and with the third flag false the empty piece between ",," is
  // dropped.
  EXPECT_EQ(SplitStringByChars(" a ; b,,c ", ";,", false, false), (Pieces{"a", "b", "c"}));
  EXPECT_EQ(SplitStringByChars(" a ; b,,c ", ";,", true, false), (Pieces{"a", "b", "", "c"}));
  // With the fourth flag true, each delimiter stays on the end of its piece.
  EXPECT_EQ(SplitStringByChars("a;b,c", ";,", false, true), (Pieces{"a;", "b,", "c"}));
  EXPECT_EQ(SplitStringByChars("", ";", false, false), Pieces{});
  EXPECT_EQ(SplitStringByChars("x;", ";", true, false), (Pieces{"x", ""}));
}

TEST(EStrUtils, TokenizeTrimmed) {
  EXPECT_EQ(TokenizeTrimmed(";", ";;a; ;b ;"), (Pieces{"a", "", "b"}));
  EXPECT_EQ(TokenizeTrimmed(";", "a;b; c "), (Pieces{"a", "b", "c"}));
  EXPECT_EQ(TokenizeTrimmed(";", ";;;"), Pieces{});
}

TEST(EStrUtils, PositionsAndReplacement) {
  // Positions count from 1. Searching from 6 leaves only "b", so the result is 0, and a start of 0
  // also gives 0.
  EXPECT_EQ(PosFrom("ab", "xabyab", 1), 2u);
  EXPECT_EQ(PosFrom("ab", "xabyab", 3), 5u);
  EXPECT_EQ(PosFrom("ab", "xabyab", 6), 0u);
  EXPECT_EQ(PosFrom("ab", "xabyab", 0), 0u);
  EXPECT_EQ(ReplaceAllOccurrences("a-b-c", "-", "--"), "a--b--c");
  EXPECT_EQ(ReplaceAllOccurrences("Aa", "a", "x"), "Ax");
  // An empty pattern leaves the text unchanged.
  EXPECT_EQ(ReplaceAllOccurrences("aaa", "", "x"), "aaa");
}

TEST(EStrUtils, VersionComparison) {
  static constexpr struct {
    const char *a, *b;
    bool greater;
  } kCases[] = {
      {"1.9", "1.10", true},    {"1.10", "1.9", false}, {"1.2", "1.2.0.0", false}, {"1.2", "1.2.0.1", true},
      {"7.0.4", "7.0.4", false}, {"", "1.0", false},     {"1.0", "", false},         {"2.1 beta", "2.1 rc", true},
      {"6.0.1 beta", "6.0.2", true},
  };
  // The result is true when the second version is greater. Missing parts count as zero, and an
  // empty side gives false.
  for (const auto& c : kCases) EXPECT_EQ(IsVersionGreater(c.a, c.b), c.greater) << c.a << " vs " << c.b;
}
