/*
 * Table tests of the file-name helpers on Windows paths. The extension, name, path and folder
 * split at the last backslash or drive colon, and a trailing delimiter can be added or removed.
 */
#include "rtl/FileNames.h"

#include <gtest/gtest.h>

// Only the part after the last delimiter counts. A leading dot makes the whole name an extension,
// a lone trailing dot gives ".", and trailing blanks stay in the extension. A name ending in a
// delimiter has none.
TEST(FileNames, ExtensionIsTakenFromTheFileNamePartOnly) {
  static constexpr struct {
    const char* name;
    const char* ext;
  } kCases[] = {
      {"a.b.c", ".c"},
      {"dir.x\\name", ""},
      {"name", ""},
      {".hidden", ".hidden"},
      {"name.", "."},
      {"C:\\Quintara\\Sistema.exe", ".exe"},
      {"C:name.zip", ".zip"},
      {"C:\\pasta.v2\\", ""},
      {"Relatorios (DIR)   ", ""},
      {"arquivo.PDF   ", ".PDF   "},
      {"", ""},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row)
    EXPECT_EQ(ExtractFileExt(kCases[row].name), kCases[row].ext) << "row " << row;
}

// The path keeps the final delimiter and the folder drops it, except at a drive root or a bare
// drive. A share name splits like any other path.
TEST(FileNames, NamePathAndDirSplitAtTheLastDelimiter) {
  static constexpr struct {
    const char* full;
    const char* name;
    const char* path;
    const char* dir;
  } kCases[] = {
      {"C:\\Quintara\\Baixados\\a.zip", "a.zip", "C:\\Quintara\\Baixados\\", "C:\\Quintara\\Baixados"},
      {"C:\\a.zip", "a.zip", "C:\\", "C:\\"},
      {"C:a.zip", "a.zip", "C:", "C:"},
      {"a.zip", "a.zip", "", ""},
      {"C:\\Quintara\\", "", "C:\\Quintara\\", "C:\\Quintara"},
      {"\\\\server\\share", "share", "\\\\server\\", "\\\\server"},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    EXPECT_EQ(ExtractFileName(c.full), c.name) << "row " << row;
    EXPECT_EQ(ExtractFilePath(c.full), c.path) << "row " << row;
    EXPECT_EQ(ExtractFileDir(c.full), c.dir) << "row " << row;
  }
}

// Only the text after the last dot of the name part is replaced. "dir.x\\name" has no such dot, so
// the extension is appended, and an empty extension removes the old one.
TEST(FileNames, ChangeFileExtReplacesOnlyTheLastExtension) {
  static constexpr struct {
    const char* name;
    const char* ext;
    const char* result;
  } kCases[] = {
      {"a.b.c", ".zip", "a.b.zip"},
      {"dir.x\\name", ".zip", "dir.x\\name.zip"},
      {"name", "", "name"},
      {"name.txt", "", "name"},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row)
    EXPECT_EQ(ChangeFileExt(kCases[row].name, kCases[row].ext), kCases[row].result) << "row " << row;
}

// Both helpers are idempotent. Including on an empty path gives a lone backslash; excluding leaves
// it empty.
TEST(FileNames, TrailingDelimiter) {
  static constexpr struct {
    const char* path;
    const char* included;
    const char* excluded;
  } kCases[] = {
      {"C:\\Quintara", "C:\\Quintara\\", "C:\\Quintara"},
      {"C:\\Quintara\\", "C:\\Quintara\\", "C:\\Quintara"},
      {"", "\\", ""},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    EXPECT_EQ(IncludeTrailingPathDelimiter(kCases[row].path), kCases[row].included) << "row " << row;
    EXPECT_EQ(ExcludeTrailingPathDelimiter(kCases[row].path), kCases[row].excluded) << "row " << row;
  }
}
