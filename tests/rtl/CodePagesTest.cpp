#include "rtl/CodePages.h"

#include <gtest/gtest.h>

// These tests run with the ANSI page 1252 (Wine under an en_US or pt_BR locale).

TEST(CodePages, PortugueseAnsiTextBetweenAllForms) {
  static const struct {
    const char* ansi;   // as this source compiles it: page 1252
    const char* utf8;
    const wchar_t* wide;
  } kCases[] = {
      {"Nome da aplicação inválido!", "Nome da aplica\xC3\xA7\xC3\xA3o inv\xC3\xA1lido!",
       L"Nome da aplica\u00E7\u00E3o inv\u00E1lido!"},
      {"Instalar Versão Nova", "Instalar Vers\xC3\xA3o Nova", L"Instalar Vers\u00E3o Nova"},
      {"Homologação: Sábado, Terça-feira", "Homologa\xC3\xA7\xC3\xA3o: S\xC3\xA1" "bado, Ter\xC3\xA7" "a-feira",
       L"Homologa\u00E7\u00E3o: S\u00E1" L"bado, Ter\u00E7" L"a-feira"},
      {"\x80 \x9C", "\xE2\x82\xAC \xC5\x93", L"\u20AC \u0153"},  // euro sign, oe ligature
      {"", "", L""},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    EXPECT_EQ(AnsiToWide(c.ansi), c.wide) << "row " << row;
    EXPECT_EQ(WideToAnsi(c.wide), c.ansi) << "row " << row;
    EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8) << "row " << row;
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << "row " << row;
  }
}

TEST(CodePages, NonLatinTextRoundTripsThroughUtf8) {
  static const struct {
    const char* utf8;
    const wchar_t* wide;
  } kCases[] = {
      {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1", L"\u0395\u03BB\u03BB\u03AC\u03B4\u03B1"},
      {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", L"\u041C\u043E\u0441\u043A\u0432\u0430"},
      {"\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD", L"\u6771\u4EAC\u90FD"},
      {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},  // outside the basic plane: a surrogate pair
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << "row " << row;
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8) << "row " << row;
  }
}

TEST(CodePages, CharactersTheAnsiPageLacksBecomeQuestionMarks) {
  // Not the look-alike "O" for omega, nor ".." for fullwidth full stops in a file name.
  EXPECT_EQ(WideToAnsi(L"\u03A9 \u6771 a\u00E7"), "? ? a\xE7");
  EXPECT_EQ(WideToAnsi(L"\uFF0E\uFF0E\uFF3Cx"), "???x");
  EXPECT_EQ(WideToOem(L"\uFF0E\uFF0E"), "??");
  EXPECT_EQ(Utf8ToAnsi("\xD0\x9C" "x"), "?x");
}

TEST(CodePages, OemPageOfTheConsole) {
  // c-cedilla, a-acute and e-acute sit at the same places in pages 437 and 850.
  EXPECT_EQ(WideToOem(L"\u00E7 \u00E1 \u00E9"), "\x87 \xA0 \x82");
  EXPECT_EQ(OemToWide("\x87\xA0\x82"), L"\u00E7\u00E1\u00E9");
  EXPECT_EQ(AnsiToOem("ç"), "\x87");
  EXPECT_EQ(OemToAnsi("\x87"), "ç");
}

// Appending converts into the room after the text already there, which stays as it was; a
// name of three-byte characters fills UTF-8's largest room exactly.
TEST(CodePages, AppendKeepsWhatIsThere) {
  static const struct {
    const char* before;
    const wchar_t* wide;
    unsigned codePage;
    const char* after;
  } kCases[] = {
      {"pasta\t", L"\u6771\u4EAC\u90FD", kCodePageUtf8, "pasta\t\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD"},
      {"x", L"a\xD83D\xDE00", kCodePageUtf8, "xa\xF0\x9F\x98\x80"},
      {"", L"relat\u00F3rio.txt", kCodePageUtf8, "relat\xC3\xB3rio.txt"},
      {"1\t", L"relat\u00F3rio", kCodePageAnsi, "1\trelat\xF3rio"},
      {"sem nome", L"", kCodePageUtf8, "sem nome"},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    std::string out = kCases[row].before;
    AppendInCodePage(out, kCases[row].wide, kCases[row].codePage);
    EXPECT_EQ(out, kCases[row].after) << "row " << row;
  }
}
