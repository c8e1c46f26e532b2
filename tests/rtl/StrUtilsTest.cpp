/*
 * Checks trimming, case conversion and StringReplace with tables of inputs and expected results.
 * UpperCase and LowerCase change only ASCII letters and leave accented bytes alone, while the Ansi
 * forms and AnsiSameText also handle accented letters.
 */
#include "rtl/StrUtils.h"

#include <gtest/gtest.h>

TEST(StrUtils, TrimRemovesBlanksAndControlCharacters) {
  static constexpr struct {
    const char* text;
    const char* both;
    const char* right;
  } kCases[] = {
      {"  Sistema.exe   ", "Sistema.exe", "  Sistema.exe"},
      {"\t linha\r\n", "linha", "\t linha"},
      {"   ", "", ""},
      {"sem", "sem", "sem"},
      {"ação ", "ação", "ação"},  // bytes above 127 are not blanks
  };
  // Each row runs both Trim and TrimRight on the same text: "\t linha\r\n" loses its trailing CR
  // and LF on the right but keeps its leading tab.
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    EXPECT_EQ(Trim(kCases[row].text), kCases[row].both) << "row " << row;
    EXPECT_EQ(TrimRight(kCases[row].text), kCases[row].right) << "row " << row;
  }
}

TEST(StrUtils, CaseConversions) {
  EXPECT_EQ(UpperCase("ridaroruviz.exe ação"), "RIDARORUVIZ.EXE AçãO");
  EXPECT_EQ(LowerCase("MARCO-ÇÃ"), "marco-ÇÃ");
  EXPECT_EQ(AnsiUpperCase("relatórios ação"), "RELATÓRIOS AÇÃO");
  EXPECT_EQ(AnsiLowerCase("MARÇO-"), "março-");
  EXPECT_TRUE(AnsiSameText("Homologação", "HOMOLOGAÇÃO"));
  EXPECT_FALSE(AnsiSameText("Homologacao", "HOMOLOGAÇÃO"));
}

TEST(StrUtils, StringReplace) {
  static constexpr struct {
    const char* text;
    const char* from;
    const char* to;
    unsigned flags;
    const char* result;
  } kCases[] = {
      {"Sistema.exe.exe", ".exe", "_Homologacao.exe", rfReplaceAll, "Sistema_Homologacao.exe_Homologacao.exe"},
      {"Sistema.EXE", ".exe", "_Homologacao.exe", rfReplaceAll, "Sistema.EXE"},
      {"Sistema.EXE", ".exe", "_H.exe", rfReplaceAll | rfIgnoreCase, "Sistema_H.exe"},
      {"RELATORIOS (DIR)(DIR)", "(DIR)", "", 0, "RELATORIOS (DIR)"},
      {"RELATORIOS (DIR)(DIR)", "(DIR)", "", rfReplaceAll, "RELATORIOS "},
      {"aaa", "aa", "b", rfReplaceAll, "ba"},
      {"texto", "", "x", rfReplaceAll, "texto"},
      {"Relatórios", "RELATÓRIOS", "ok", rfIgnoreCase, "ok"},
  };
  // From the rows: without rfReplaceAll only the first match is replaced; matches do not overlap,
  // so "aa" in "aaa" gives "ba"; an empty search text leaves the text as it is; and rfIgnoreCase
  // also matches accented capitals.
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    EXPECT_EQ(StringReplace(c.text, c.from, c.to, c.flags), c.result) << "row " << row;
  }
}
