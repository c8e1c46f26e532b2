/*
 * Checks how TStringList splits text into lines, edits and searches its lines, and saves and loads
 * them. Lines copies the list into a vector, so whole lists can be compared at once.
 */
#include "rtl/StringList.h"

#include <gtest/gtest.h>

#include <vector>

#include "rtl/Streams.h"
#include "tests/support/Files.h"

namespace {
std::vector<std::string> Lines(const TStringList& list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
  return lines;
}
}  // namespace

// CR LF, a lone LF and a lone CR each end a line; a line end at the very end adds no empty line,
// "\r\n" alone gives one empty line, empty text gives none, and blanks inside a line are kept.
TEST(StringList, TextSplitsAtEveryKindOfLineEnd) {
  static const struct {
    const char* text;
    std::vector<std::string> lines;
  } kCases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\n\nb\r\n\r\n", {"a", "", "b", ""}},
      {"\r\n", {""}},
      {"", {}},
      {"  padded   \n", {"  padded   "}},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    TStringList list;
    list.SetText(kCases[row].text);
    EXPECT_EQ(Lines(list), kCases[row].lines) << "row " << row;
  }
}

TEST(StringList, EditingAndSearching) {
  TStringList list;
  EXPECT_EQ(list.Add("Homologação"), 0);
  EXPECT_EQ(list.Add("Produção"), 1);
  list.Insert(0, "primeira");
  list.Insert(3, "última");
  // Text puts CR LF after every line, including the last.
  EXPECT_EQ(list.Text(), "primeira\r\nHomologação\r\nProdução\r\núltima\r\n");
  // The search ignores case, accented capitals included, but an unaccented spelling does not
  // match.
  EXPECT_EQ(list.IndexOf("PRODUÇÃO"), 2);
  EXPECT_EQ(list.IndexOf("Producao"), -1);
  list.Delete(0);
  EXPECT_EQ(list[0], "Homologação");
  list[0] = "outra";
  EXPECT_EQ(list.IndexOf("outra"), 0);
  EXPECT_THROW(list[3], EStringListError);
  EXPECT_THROW(list.Delete(-1), EStringListError);
  EXPECT_THROW(list.Insert(5, "x"), EStringListError);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Text(), "");
}

TEST(StringList, FileRoundTripKeepsAnsiText) {
  testsupport::TScratchFolderA temp{"rtl_test"};
  TStringList out;
  out.Add("linha 1");
  out.Add("");
  out.Add("Terça-feira   ");
  out.SaveToFile(temp / "lista.txt");
  // The file holds single-byte ANSI text with CR LF after each line, and trailing blanks are kept.
  EXPECT_EQ(testsupport::ReadWhole(temp / "lista.txt"), "linha 1\r\n\r\nTer\xE7" "a-feira   \r\n");

  TStringList in;
  in.Add("old");
  // Loading replaces the line "old" that was already in the list, and does not add to it.
  in.LoadFromFile(temp / "lista.txt");
  EXPECT_EQ(Lines(in), Lines(out));
  EXPECT_THROW(in.LoadFromFile(temp / "ausente.txt"), EFOpenError);
  EXPECT_THROW(out.SaveToFile(temp / "ausente\\lista.txt"), EFCreateError);
}
