// Message texts: the built-in English table, the lookup fallbacks and the program-wide hook.
#include <gtest/gtest.h>

#include <string>

#include "zip/ZKMsgStr.h"

namespace {

class LanguageTexts : public ::testing::Test {
protected:
  // Every test starts in language 1033, the built-in English table. TearDown removes any hook and
  // sets 1033 again, because both the hook and the language are program-wide and would otherwise
  // carry into the next test.
  void SetUp() override { SetLanguageID(1033); }
  void TearDown() override {
    SetOnLoadStr(nullptr);
    SetLanguageID(1033);
  }
};

TEST_F(LanguageTexts, BuiltinTextsByValue) {
  // Only the low 9 bits pick the entry: 12337351 is 24096 × 512 + 199, so it reads entry 199. A
  // value with no text gives "Resource missing for" followed by the whole value as passed, so 512
  // + 23 prints 535 and not 23.
  static constexpr struct {
    int value;
    const wchar_t* text;
  } kCases[] = {
      {1, L"Unknown Error"},
      {12337351, L"Index (%d) outside range 0..%d"},  // only the low 9 bits choose the text
      {59, L"'%s'\r\nwill overwrite\r\n '%s'\r\nRename to '%s'?"},
      {72, L"Enter Password "},
      {160, L"UnKnown error in function ReadSpan(), WriteSpan(), ChangeFileDetails() or CopyZippedFiles()\r\n"},
      {279, L"US: default"},
      {23, L"Resource missing for 23"},
      {512 + 23, L"Resource missing for 535"},
      {0, L"Resource missing for 0"},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row)
    EXPECT_EQ(LoadText(kCases[row].value), kCases[row].text) << "row " << row;
}

// Counts the ids 0..511 whose text does not begin with the missing-text prefix, so every other id
// must give that prefix.
TEST_F(LanguageTexts, BuiltinTableHoldsAll204Texts) {
  int count = 0;
  const std::wstring missing = L"Resource missing for ";
  for (int id = 0; id < 512; ++id)
    if (LoadText(id).compare(0, missing.size(), missing) != 0) ++count;
  EXPECT_EQ(count, 204);
}

// The hook gets the masked id, so 1028 arrives as 4, together with the built-in text, and may
// rewrite it. Clearing the text (5) keeps the built-in one. A hook text for an id the table lacks
// (30) is used. An id the hook leaves alone (31) still gives the missing text.
TEST_F(LanguageTexts, HookReplacesOnlyWithText) {
  int seenId = -1;
  std::wstring seenText;
  SetOnLoadStr([&](int ident, std::wstring& text) {
    seenId = ident;
    seenText = text;
    if (ident == 4) text = L"Parado";
    if (ident == 5) text.clear();
    if (ident == 30) text = L"Trinta";
  });
  EXPECT_EQ(LoadText(4 + 1024), L"Parado");
  EXPECT_EQ(seenId, 4);
  EXPECT_EQ(seenText, L"User Abort");
  EXPECT_EQ(LoadText(5), L"Copying: %s");
  EXPECT_EQ(LoadText(30), L"Trinta");
  EXPECT_EQ(LoadText(31), L"Resource missing for 31");
  EXPECT_TRUE(static_cast<bool>(OnLoadStr()));
}

// Choosing English keeps the built-in table. Name index 0 with -1 gives the tag and description,
// and with 0 gives "$" and the id in hex.
TEST_F(LanguageTexts, EnglishLoadsNothing) {
  EXPECT_EQ(SetLanguageID(1033), 1033u);
  EXPECT_EQ(CurrentLanguageID(), 1033u);
  EXPECT_EQ(LanguageName(0, -1), L"US: default");
  EXPECT_EQ(LanguageName(0, 0), L"$0409");
  EXPECT_EQ(SetLanguage(L"US"), L"US");
  EXPECT_EQ(SetLanguage(L"b"), L"US");  // a single letter changes nothing
}

}  // namespace
