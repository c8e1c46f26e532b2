// The message resource built from the language files: every block, and choosing a language by id
// and by tag.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "zip/ZKMsgStr.h"

namespace {

// Each language file's tag and its Windows language id. ES and SP share 0x040A, so an id alone
// cannot tell those two apart.
struct TLanguage {
  const char* tag;
  unsigned id;
};
constexpr TLanguage kLanguages[] = {
    {"BR", 0x0416}, {"CN", 0x0804}, {"CT", 0x0403}, {"CZ", 0x0405}, {"DE", 0x0407}, {"DK", 0x0406}, {"ES", 0x040A},
    {"FI", 0x040B}, {"FR", 0x040C}, {"GR", 0x0408}, {"HU", 0x040E}, {"IT", 0x0410}, {"JP", 0x0411}, {"KO", 0x0412},
    {"MY", 0x043E}, {"NL", 0x0413}, {"NO", 0x0414}, {"PL", 0x0415}, {"RO", 0x0418}, {"RU", 0x0419}, {"S1", 0x0C0A},
    {"SP", 0x040A}, {"SW", 0x041D}, {"TW", 0x0404}, {"YU", 0x081A},
};

// Empty (null data, size 0) when the resource is absent, so the tests ASSERT on data before
// reading.
struct TResourceBytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// Looks in the test executable itself for the message resource of type 10 (RT_RCDATA).
// LockResource gives a view that needs no freeing.
TResourceBytes Messages() {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, kZKMessageResource, MAKEINTRESOURCEW(10));
  if (!info) return {};
  return {static_cast<const std::uint8_t*>(LockResource(LoadResource(module, info))), SizeofResource(module, info)};
}

// Keeps the kLanguages order. EveryBlockDecodesWithItsCrc expects the resource blocks in this same
// order, so reordering kLanguages changes what that test expects.
std::vector<std::string> LanguageFilesPresent() {
  std::vector<std::string> tags;
  for (const TLanguage& language : kLanguages)
    if (std::filesystem::exists(std::filesystem::path(LANG_SOURCE_DIR) / (std::string(language.tag) + ".txt")))
      tags.push_back(language.tag);
  return tags;
}

// ChoosingLanguages changes the program-wide language, so every test here ends by going back to
// 1033.
class MessageResource : public ::testing::Test {
protected:
  void TearDown() override { SetLanguageID(1033); }
};

// Walks the blocks from offset 0. ZKNextLangBlock gives the next block's offset, or 0 after the
// last one.
TEST_F(MessageResource, EveryBlockDecodesWithItsCrc) {
  const TResourceBytes resource = Messages();
  ASSERT_NE(resource.data, nullptr);
  const std::vector<std::string> expected = LanguageFilesPresent();
  std::size_t at = 0;
  std::size_t row = 0;
  for (; row < expected.size(); ++row) {
    TZKLangBlockInfo info;
    std::vector<std::uint8_t> table;
    ASSERT_TRUE(ZKReadLangBlock(resource.data, resource.size, at, info, table)) << "block " << row;
    EXPECT_EQ(info.tag, expected[row]) << "block " << row;
    for (const TLanguage& language : kLanguages)
      if (info.tag == language.tag) {
        EXPECT_EQ(info.languageId, language.id) << "block " << row;
      }
    // Each decoded table must hold at least 50 bytes.
    EXPECT_GE(table.size(), 50u) << "block " << row;
    EXPECT_NE(table[6] | table[7], 0) << "block " << row << " has single-byte texts";
    at = ZKNextLangBlock(resource.data, resource.size, at);
    // Offset 0 is allowed only after the last expected block. The check after the loop catches a
    // resource that holds more blocks than there are files.
    if (row + 1 < expected.size()) {
      ASSERT_NE(at, 0u) << "block " << row;
    }
  }
  EXPECT_EQ(at, 0u) << "more blocks than language files";
}

// Skips, and lists the missing tags, until all 25 files exist. The blocks are counted through
// LanguageName until it returns "><", the name for an index past the last block.
TEST_F(MessageResource, HoldsAll25Languages) {
  const std::vector<std::string> present = LanguageFilesPresent();
  if (present.size() < std::size(kLanguages)) {
    std::string missing;
    for (const TLanguage& language : kLanguages)
      if (std::find(present.begin(), present.end(), language.tag) == present.end()) missing += std::string(" ") + language.tag;
    GTEST_SKIP() << "language files still missing:" << missing;
  }
  int blocks = 0;
  for (int index = 1; LanguageName(index, -1) != L"><"; ++index) ++blocks;
  EXPECT_EQ(blocks, 25);
}

TEST_F(MessageResource, DamagedBlocksAreRefused) {
  const TResourceBytes resource = Messages();
  ASSERT_NE(resource.data, nullptr);
  ASSERT_GE(resource.size, 12u);
  // The block's size is the 16-bit little-endian value at bytes 2 and 3, plus 8. For example,
  // 0x1234 there gives 4660 + 8 = 4668 bytes. Only that first block is copied, so each damage
  // applies to one block alone.
  const std::size_t length = 8 + (resource.data[2] | resource.data[3] << 8);
  const std::vector<std::uint8_t> first(resource.data, resource.data + length);
  TZKLangBlockInfo info;
  std::vector<std::uint8_t> table;
  // This successful read fills table, so the empty-table checks below show that a refused block
  // also clears the output.
  ASSERT_TRUE(ZKReadLangBlock(first.data(), first.size(), 0, info, table));

  static constexpr struct {
    std::size_t offset;  // byte changed, counted from the end when negative below
    std::uint8_t xorWith;
    std::size_t cut;  // bytes dropped from the end
  } kCases[] = {
      {8, 0x01, 0},   // CRC
      {12, 0x40, 0},  // deflated body
      {2, 0x80, 0},   // length beyond the resource
      {0, 0x00, 1},   // last byte missing
      {0, 0x00, 0},   // unchanged, only cut below: header alone
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    std::vector<std::uint8_t> damaged = first;
    damaged[kCases[row].offset] ^= kCases[row].xorWith;
    // Row 4 changes nothing (an XOR with 0) and keeps only the first 12 bytes. The other rows drop
    // their cut count from the end.
    damaged.resize(row == 4 ? 12 : damaged.size() - kCases[row].cut);
    EXPECT_FALSE(ZKReadLangBlock(damaged.data(), damaged.size(), 0, info, table)) << "row " << row;
    EXPECT_TRUE(table.empty()) << "row " << row;
  }
}

// Cases that need the Brazilian table: the users' own language.
TEST_F(MessageResource, ChoosingLanguages) {
  // Skips when the BR language file is absent.
  if (!std::filesystem::exists(std::filesystem::path(LANG_SOURCE_DIR) / "BR.txt")) GTEST_SKIP() << "no BR table";
  // 0x0816 shares its primary language 0x16 with 0x0416, so it falls back to the BR block, and the
  // current id reports 0x0416.
  EXPECT_EQ(SetLanguageID(0x0816), 0x0416u);  // a Portuguese variant by its primary language
  EXPECT_EQ(CurrentLanguageID(), 0x0416u);
  EXPECT_EQ(LanguageName(0, -1), L"BR");
  EXPECT_EQ(LanguageName(0, 0), L"$0416");
  EXPECT_NE(LoadText(4), L"User Abort");
  // An id with no text in the BR table still gives the missing text. It does not fall back to the
  // English entry.
  EXPECT_EQ(LoadText(23), L"Resource missing for 23");
  // Index 1 names the first block in the resource, while index 0 names the current language.
  EXPECT_EQ(LanguageName(1, -1), L"BR");
  EXPECT_EQ(LanguageName(1, 0), L"$0416");
  EXPECT_EQ(LanguageName(999, -1), L"><");
  EXPECT_EQ(LanguageName(1, LOCALE_SENGLANGUAGE), L"Portuguese");  // the system's name for the block's id

  EXPECT_EQ(SetLanguageID(1033), 1033u);
  EXPECT_EQ(LoadText(4), L"User Abort");
  EXPECT_EQ(SetLanguageID(0x16), 0x0416u);  // primary language alone

  // Each row runs on the language left by the rows before it. A name that chooses nothing returns
  // the current tag, so after "SPX" those rows expect SP.
  static constexpr struct {
    const wchar_t* name;
    const wchar_t* tag;
  } kNames[] = {
      {L" br-x", L"BR"},
      {L"SPX", L"SP"},    // the longest partial match
      {L"s", L"SP"},      // one letter changes nothing
      {L"US", L"SP"},     // nor does the built-in tag
      {L"9BR", L"SP"},    // a name may not start with a digit
      {L"*", L"US"},      // the tests run in an English locale
      {L"Sp", L"SP"},
  };
  for (std::size_t row = 0; row < std::size(kNames); ++row) {
    // Skips the rows that expect SP when SP.txt is absent. The "*" row still expects US.
    if (std::wstring(kNames[row].tag) == L"SP" &&
        !std::filesystem::exists(std::filesystem::path(LANG_SOURCE_DIR) / "SP.txt"))
      continue;
    EXPECT_EQ(SetLanguage(kNames[row].name), kNames[row].tag) << "row " << row;
  }
}

}  // namespace
