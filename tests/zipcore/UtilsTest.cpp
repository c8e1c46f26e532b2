/*
 * Tests the keeper's helpers one group at a time: CRC against zlib, DOS date packing, code-page
 * and UTF-8 text, printf-like formatting, path pieces, extra-data records, resources and wide-name
 * file calls. Each group is a table or a short run of checks on plain values. The exception is
 * ZKFiles, which builds a folder tree with non-ANSI names in the temp folder and removes it
 * afterwards.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <windows.h>

#include <string>
#include <vector>

#include "rtl/Streams.h"
#include "zip/ZKUTF8.h"
#include "zip/ZKUtils.h"
#include "zip/ZKWFuncs.h"

namespace {

TEST(ZKUtilsCRC, AgreesWithZlib) {
  std::vector<unsigned char> big(100000);
  // A byte pattern that does not repeat every 256 bytes, because the high part of the index is
  // added in.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
  static const struct {
    std::size_t from, length;
    std::uint32_t start;
  } kCases[] = {{0, 0, 0}, {0, 1, 0}, {3, 9, 0}, {0, 100000, 0}, {10, 5000, 0x12345678u}, {0, 255, 0xFFFFFFFFu}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const auto& c = kCases[i];
    EXPECT_EQ(ZKCRC32(c.start, big.data() + c.from, c.length),
              crc32(c.start, big.data() + c.from, static_cast<uInt>(c.length)))
        << "row " << i;
  }
  // Running over pieces gives the CRC of the whole.
  std::uint32_t crc = 0;
  // Steps of 999 bytes, so the last piece is 100000 minus 99900, or 100 bytes.
  for (std::size_t at = 0; at < big.size(); at += 999)
    crc = ZKCRC32(crc, big.data() + at, std::min<std::size_t>(999, big.size() - at));
  EXPECT_EQ(crc, crc32(0, big.data(), static_cast<uInt>(big.size())));
  // A null buffer leaves the start value unchanged, and "123456789" gives the standard CRC-32
  // check value.
  EXPECT_EQ(ZKCRC32(0xCAFEBABEu, nullptr, 10), 0xCAFEBABEu);
  EXPECT_EQ(ZKCRC32(0, "123456789", 9), 0xCBF43926u);
}

TEST(ZKUtilsDates, DOSDateTimeRoundTrips) {
  static constexpr struct {
    int year, month, day, hour, minute, second;
  } kCases[] = {
      {1980, 1, 1, 0, 0, 0}, {2107, 12, 31, 23, 59, 58}, {2000, 2, 29, 12, 30, 44}, {2026, 12, 12, 13, 5, 2},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const auto& c = kCases[i];
    // Packs year minus 1980 from bit 25 up, then month, day, hour, minute and half-seconds. 2107
    // is year field 127, the largest that 7 bits hold. Every case uses even seconds, so the round
    // trip is exact.
    const std::uint32_t dos = (static_cast<std::uint32_t>(c.year - 1980) << 25) | (c.month << 21) | (c.day << 16) |
                              (c.hour << 11) | (c.minute << 5) | (c.second / 2);
    const TDateTime dt = DOSDateTimeToDateTime(dos);
    EXPECT_DOUBLE_EQ(dt, EncodeDate(c.year, c.month, c.day) + EncodeTime(c.hour, c.minute, c.second, 0)) << "row " << i;
    EXPECT_EQ(DateTimeToDOSDateTime(dt), dos) << "row " << i;
  }
}

TEST(ZKUtilsDates, ValuesThatAreNoDate) {
  // A zero result marks a packed value that is no date, and a month and day must exist in that
  // year's calendar.
  EXPECT_EQ(DOSDateTimeToDateTime(0), 0);                                       // month 0
  EXPECT_NE(DOSDateTimeToDateTime((1u << 21) | (31u << 16)), 0);                // January 31
  EXPECT_EQ(DOSDateTimeToDateTime((2u << 21) | (30u << 16)), 0);                // February 30
  EXPECT_EQ(DOSDateTimeToDateTime((1u << 21) | (1u << 16) | (24u << 11)), 0);   // hour 24
  EXPECT_EQ(DOSDateTimeToDateTime((1u << 21) | (1u << 16) | 30u), 0);           // second 60
  // Years before 1980 or after 2107 don't fit the 7-bit year field, so they give 0.
  EXPECT_EQ(DateTimeToDOSDateTime(EncodeDate(1979, 12, 31)), 0u);
  EXPECT_EQ(DateTimeToDOSDateTime(EncodeDate(2108, 1, 1)), 0u);
  // Just before midnight rounds to the next whole second, not to an hour 24.
  const TDateTime late = EncodeDate(2020, 5, 5) + EncodeTime(23, 59, 59, 999);
  // 23:59:59.999 rounds up to midnight, which is the same packed value as 6 May at 00:00:00.
  EXPECT_EQ(DateTimeToDOSDateTime(late), DateTimeToDOSDateTime(EncodeDate(2020, 5, 6)));
}

// Wine presents itself as a Windows after XP.
TEST(ZKUtilsSystem, WindowsXPOrLater) { EXPECT_TRUE(IsWinXP()); }

TEST(ZKUtilsText, Conversions) {
  // "ação" and two Japanese characters, as UTF-8 bytes.
  const std::string acao = "a\xC3\xA7\xC3\xA3o", nihon = "\xE6\x97\xA5\xE6\x9C\xAC";
  // Valid UTF-8 is read as such, and the ANSI page is the fallback, as the third check shows.
  EXPECT_EQ(UTF8OrAnsiToWide(acao), L"ação");
  EXPECT_EQ(UTF8OrAnsiToWide(nihon), L"日本");
  EXPECT_EQ(UTF8OrAnsiToWide("a\xE7\xE3o"), L"ação");  // ANSI text that is no UTF-8
  EXPECT_EQ(WideToPage(L"ação", TZKCodePage::zcpAnsi), "a\xE7\xE3o");
  EXPECT_EQ(WideToPage(L"çé", TZKCodePage::zcpOem), "\x87\x82");
  // A character missing from the target page is written as "#$" followed by its code in hex, so 日
  // becomes #$65E5. An escape byte already in the text stays as it is.
  EXPECT_EQ(WideToPage(L"日", TZKCodePage::zcpOem), "#$65E5");
  EXPECT_EQ(WideToPage(L"x日本.txt", TZKCodePage::zcpAnsi), "x#$65E5#$672C.txt");
  EXPECT_EQ(WideToPage(L"a\x1b", TZKCodePage::zcpAnsi), "a\x1b");  // a real escape stays itself
  EXPECT_EQ(PageToWide("\x80", 1252), L"€");
  EXPECT_EQ(EnsureUTF8(acao), acao);
  EXPECT_EQ(EnsureUTF8("a\xE7\xE3o"), acao);
}

TEST(ZKUtilsText, UTF8Sequences) {
  static const struct {
    std::string text;
    int count;
  } kCases[] = {
      {"plain", 0}, {"a\xC3\xA7\xC3\xA3o", 2}, {"\xE6\x97\xA5", 1}, {"\xF0\x9F\x98\x80", 1},
      {"\xC3", -1}, {"\xC3\x41", -1}, {"\x80", -1}, {"\xFF", -1},
  };
  // UTF8CharCount counts multi-byte sequences only, giving 2 for "ação". It gives -1 when a
  // sequence is cut short, starts with a continuation byte, or has a lead byte that starts no
  // sequence.
  for (std::size_t i = 0; i < std::size(kCases); ++i)
    EXPECT_EQ(UTF8CharCount(kCases[i].text), kCases[i].count) << "row " << i;
  static constexpr struct {
    unsigned char lead;
    int length;
  } kLeads[] = {{0x41, 1}, {0x80, -1}, {0xC2, 2}, {0xE0, 3}, {0xF4, 4}, {0xF8, 5}, {0xFC, 6}, {0xFE, -1}};
  // UTF8SeqLen reads the length from the lead byte, up to 6 for 0xFC. Continuation bytes and 0xFE
  // give -1.
  for (std::size_t i = 0; i < std::size(kLeads); ++i) EXPECT_EQ(UTF8SeqLen(kLeads[i].lead), kLeads[i].length) << "row " << i;
  EXPECT_TRUE(NeedsTranslation(L"ação"));
  // Control characters need translation too, not only non-ASCII ones, while "~" does not.
  EXPECT_TRUE(NeedsTranslation(std::string("a\x1e")));
  EXPECT_FALSE(NeedsTranslation(L"plain name~.txt"));
  EXPECT_FALSE(IsPlainName(L"*.txt"));
  EXPECT_FALSE(IsPlainName(L"a|b"));
  EXPECT_TRUE(IsPlainName(L"a.txt"));
}

TEST(ZKUtilsText, Format) {
  static const struct {
    const wchar_t* format;
    std::vector<TZKArg> args;
    const wchar_t* result;
  } kCases[] = {
      {L"Index (%d) outside range 0..%d", {-1, 9}, L"Index (-1) outside range 0..9"},
      {L"%d.%d.%d.%4.4d", {1, 9, 0, 111}, L"1.9.0.0111"},
      {L"Please insert disk volume %.1d of %.1d", {2, 3}, L"Please insert disk volume 2 of 3"},
      {L" [0x%x] %s", {5u, L"Access denied."}, L" [0x5] Access denied."},
      {L"%s   (%d)", {L"Title", 10004}, L"Title   (10004)"},
      {L"100%% of %s", {L"a"}, L"100% of a"},
      {L"missing %s and %d", {L"x"}, L"missing x and %d"},
      {L"%5s|%-4d|", {L"ab", 7}, L"   ab|7   |"},
  };
  // The rows cover %4.4d padding with zeros to four digits, %% giving one percent sign, a
  // specifier with no argument left as written, and widths padding on the left or the right.
  for (std::size_t i = 0; i < std::size(kCases); ++i)
    EXPECT_EQ(ZKFormat(kCases[i].format, kCases[i].args), kCases[i].result) << "row " << i;
  // VersStr splits the number into millions, hundred-thousands, ten-thousands and the last four
  // digits, so 1900111 gives 1, 9, 0 and 0111.
  EXPECT_EQ(VersStr(1900111), L"1.9.0.0111");
  EXPECT_EQ(VersStr(190), L"0.0.0.0190");
}

TEST(ZKUtilsPaths, DelimitAndJoin) {
  static const struct {
    const wchar_t* path;
    bool add;
    const wchar_t* result;
  } kDelimit[] = {{L"", true, L"\\"}, {L"", false, L""}, {L"C:\\a", true, L"C:\\a\\"},
                  {L"C:\\a\\", true, L"C:\\a\\"}, {L"C:\\a\\", false, L"C:\\a"}};
  // An empty path gains a lone backslash when one is asked for, and a path that already ends in a
  // backslash keeps just one.
  for (std::size_t i = 0; i < std::size(kDelimit); ++i)
    EXPECT_EQ(DelimitPath(kDelimit[i].path, kDelimit[i].add), kDelimit[i].result) << "row " << i;
  static const struct {
    const wchar_t* folder;
    const wchar_t* name;
    const wchar_t* result;
  } kJoin[] = {{L"C:", L"a.txt", L"C:a.txt"}, {L"C:\\x\\", L"\\a.txt", L"C:\\x\\a.txt"},
               {L"C:\\x", L"a.txt", L"C:\\x\\a.txt"}, {L"", L"a.txt", L"a.txt"}, {L"C:\\x\\", L"a", L"C:\\x\\a"}};
  // A bare drive gets no separator, a backslash on both sides becomes a single one, and an empty
  // folder leaves the name alone.
  for (std::size_t i = 0; i < std::size(kJoin); ++i)
    EXPECT_EQ(PathConcat(kJoin[i].folder, kJoin[i].name), kJoin[i].result) << "row " << i;
  // Only the folder and the last extension go, so earlier dots stay in the name.
  EXPECT_EQ(ExtractNameOfFile(L"C:\\dir.d\\Relatório.final.zip"), L"Relatório.final");
  EXPECT_EQ(SetSlashW(L"a\\b/c", true), L"a/b/c");
  EXPECT_EQ(SetSlashW(L"a\\b/c", false), L"a\\b\\c");
  EXPECT_EQ(SetSlash("a/b", false), "a\\b");
  EXPECT_TRUE(HasSlash(L"a/"));
  EXPECT_FALSE(HasSlash(L""));
  EXPECT_EQ(LastPos(L"a\\b\\c", L'\\'), 3u);
  // With a third argument of 3, only positions before 3 are searched, so the slash at 1 is found.
  // With no match the result is npos.
  EXPECT_EQ(LastPos(L"a\\b\\c", L'\\', 3), 1u);
  EXPECT_EQ(LastPos(L"abc", L'\\'), std::wstring::npos);
}

TEST(ZKUtilsExtra, RecordsOfABlock) {
  // tag 1 (4 bytes), tag 0x7075 (3 bytes), tag 10 (1 byte)
  const std::string block = std::string("\x01\x00\x04\x00" "ABCD" "\x75\x70\x03\x00" "xyz" "\x0a\x00\x01\x00" "n", 20);
  std::size_t pos = 0, size = 0;
  ASSERT_TRUE(XDataFind(block, 0x7075, pos, size));
  EXPECT_EQ(block.substr(pos, size), "xyz");
  EXPECT_FALSE(XDataFind(block, 0x6375, pos, size));
  // The first record's header promises 4 data bytes but only 2 follow. With 3 bytes, even the
  // header is incomplete.
  EXPECT_FALSE(XDataFind(block.substr(0, 6), 1, pos, size));  // record cut short
  EXPECT_FALSE(XDataFind(block.substr(0, 3), 1, pos, size));
  // XDataKeep keeps the listed tags in block order, and XDataDrop keeps the rest.
  EXPECT_EQ(XDataKeep(block, {1, 10}), std::string("\x01\x00\x04\x00" "ABCD" "\x0a\x00\x01\x00" "n", 13));
  EXPECT_EQ(XDataDrop(block, {1, 10}), std::string("\x75\x70\x03\x00" "xyz", 7));
  std::string to = "a";
  XDataAppend(to, "bc", "d");
  EXPECT_EQ(to, "abcd");
  // The hash ignores case, so names that compare equal hash alike.
  EXPECT_EQ(HashFunc(L"Dir\\File.txt"), HashFunc(L"DIR\\FILE.TXT"));
  EXPECT_NE(HashFunc(L"a.txt"), HashFunc(L"b.txt"));
}

TEST(ZKUtilsResources, MissingResourceGivesNone) {
  EXPECT_EQ(OpenResStream(L"NoSuchResource", "#10"), nullptr);
  EXPECT_EQ(OpenResStream(L"#4321", "#10"), nullptr);
}

class ZKFiles : public ::testing::Test {
protected:
  void SetUp() override {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    // The folder name has non-ANSI letters, so every call below has to work on wide names.
    dir = std::wstring(tmp) + L"zkfiles_ação\\";
    ZKForceDirectory(dir + L"sub\\deeper");
  }
  void TearDown() override {
    // Removal runs deepest first, because a folder has to be empty before it can be removed.
    ZKDeleteFile(dir + L"sub\\deeper\\日本.txt");
    ZKRemoveDir(dir + L"sub\\deeper");
    ZKRemoveDir(dir + L"sub");
    ZKRemoveDir(dir);
  }
  std::wstring dir;
};

TEST_F(ZKFiles, NamesBeyondTheAnsiPage) {
  const std::wstring file = dir + L"sub\\deeper\\日本.txt";
  EXPECT_TRUE(ZKDirExists(dir + L"sub\\deeper\\"));
  TZKFileHandle h = ZKCreateFile(file);
  ASSERT_NE(h, kZKInvalidFile);
  ZKCloseFile(h);
  EXPECT_TRUE(ZKFileExists(file));
  EXPECT_FALSE(ZKFileExists(dir + L"sub"));
  static constexpr struct {
    unsigned mode;
    bool opens;
  } kModes[] = {{0, true}, {2, true}, {0x40, true}, {3, false}, {80, false}};
  for (std::size_t i = 0; i < std::size(kModes); ++i) {
    TZKFileHandle f = ZKOpenFile(file, kModes[i].mode);
    EXPECT_EQ(f != kZKInvalidFile, kModes[i].opens) << "row " << i;
    ZKCloseFile(f);
  }
  _Z_TSearchRec rec;
  ASSERT_EQ(_Z_FindFirst(dir + L"sub\\deeper\\*", zfaAnyFile, rec), 0);
  bool sawFile = false;
  // A do-while, because _Z_FindFirst has already filled rec with the first entry.
  do sawFile = sawFile || rec.Name == L"日本.txt";
  while (_Z_FindNext(rec) == 0);
  _Z_FindClose(rec);
  EXPECT_TRUE(sawFile);
  // Without the folder bit the search skips "." and "..".
  ASSERT_EQ(_Z_FindFirst(dir + L"sub\\deeper\\*", 0, rec), 0);
  EXPECT_EQ(rec.Name, L"日本.txt");
  EXPECT_NE(rec.Time, 0u);
  _Z_FindClose(rec);
  EXPECT_GT(ZKFileAge(file), 0);
  // A missing file gives -1 from both ZKFileAge and ZKEraseFile, and a successful erase gives 0.
  EXPECT_EQ(ZKFileAge(file + L".none"), -1);
  EXPECT_EQ(ZKEraseFile(file + L".none", true), -1);
  EXPECT_EQ(ZKEraseFile(file, true), 0);
  EXPECT_FALSE(ZKFileExists(file));
}

}  // namespace
