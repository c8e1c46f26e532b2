/*
 * Table tests for FileNameMatch, the wildcard match of file names, and FileNameComp, their
 * ordering.
 */
#include <gtest/gtest.h>

#include "zip/ZKMatch.h"

namespace {

// The rows fix these rules. "|" separates specs, and spaces around each are dropped. "?" takes one
// character but never a backslash, while "*" crosses folders. "/" equals "\", and case is ignored,
// accented letters included. Spec and name split at their last dot, so "*." takes only names
// without a dot and "a.*" refuses "a.b.c". An empty or blank spec, or an empty name, never
// matches.
TEST(ZKMatch, Specifications) {
  static const struct {
    const wchar_t* spec;
    const wchar_t* name;
    bool match;
  } kCases[] = {
      {L"*.*", L"README", true},
      {L"*", L"README", true},
      {L"*", L"a.txt", true},
      {L"*.", L"README", true},
      {L"*.", L"a.txt", false},
      {L"*.txt|*.dll", L"lib.dll", true},
      {L"*.txt|*.dll", L"lib.exe", false},
      {L"*.txt | *.dll ", L"lib.dll", true},
      {L"a?b", L"a\\b", false},
      {L"a*b", L"a\\b", true},
      {L"a?b", L"axb", true},
      {L"dir.x\\*.txt", L"dir.x\\file.txt", true},
      {L"dir.x\\*.txt", L"dir.x\\file.dat", false},
      {L"dir.x/*.TXT", L"DIR.X\\File.txt", true},
      {L"*.TXT", L"notes.txt", true},
      {L"*a*b*c*", L"xxaxxbxxcxx", true},
      {L"*a*b*c*", L"xxaxxcxxbxx", false},
      {L"**.zip", L"x.zip", true},
      {L"a*.z?p", L"abc.zip", true},
      {L"a*.z?p", L"abc.zp", false},
      {L"abc", L"abc.txt", false},
      {L"abc.txt", L"abc.txt", true},
      {L"abc.tx", L"abc.txt", false},
      {L"a?c", L"a.c", true},  // a piece without a dot reads the whole name
      {L"a.*", L"a", true},
      {L"a.*", L"a.b.c", false},
      {L"*.c", L"a.b.c", true},
      {L".profile", L".profile", true},
      {L"Relatório*.pdf", L"RELATÓRIO de março.PDF", true},
      {L"*.txt", L"", false},
      {L"", L"a.txt", false},
      {L"   ", L"a.txt", false},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i)
    EXPECT_EQ(FileNameMatch(kCases[i].spec, kCases[i].name), kCases[i].match)
        << "row " << i << ": " << testing::PrintToString(std::wstring(kCases[i].spec));
}

TEST(ZKMatch, Comparison) {
  static const struct {
    const wchar_t* a;
    const wchar_t* b;
    int sign;
  } kCases[] = {
      {L"Dir/File.TXT", L"dir\\file.txt", 0},
      {L"a", L"b", -1},
      {L"abc", L"ab", 1},
      {L"ab", L"abc", -1},
      {L"ação", L"AÇÃO", 0},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    int r = FileNameComp(kCases[i].a, kCases[i].b);
    // Only the sign of the result is fixed, so it is folded to -1, 0 or 1.
    EXPECT_EQ((r > 0) - (r < 0), kCases[i].sign) << "row " << i;
  }
}

}  // namespace
