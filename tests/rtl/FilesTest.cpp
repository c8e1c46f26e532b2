/*
 * Tests the file helpers inside a scratch folder the fixture makes for each test. They cover
 * existence, nested folders, copy, move, rename, delete, folder removal, searching with an
 * attribute mask and expanding relative names. temp / "x" builds a name inside that folder, and
 * Search gathers every match of a pattern for the tables to compare.
 */
#include "rtl/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "rtl/FileSearch.h"
#include "tests/support/Files.h"

namespace {
// FindFirst and FindNext answer 0 for a match. FindClose runs even after a failed FindFirst, and
// sorting removes any dependence on the order of folder entries.
std::vector<std::string> Search(const std::string& pattern, unsigned mask) {
  std::vector<std::string> names;
  TSearchRec rec;
  if (FindFirst(pattern, mask, rec) == 0) {
    do names.push_back(rec.Name);
    while (FindNext(rec) == 0);
  }
  FindClose(rec);
  std::sort(names.begin(), names.end());
  return names;
}

using Names = std::vector<std::string>;
}  // namespace

class FilesTest : public ::testing::Test {
protected:
  // A fresh fixture, and so a fresh scratch folder, is constructed for each test.
  testsupport::TScratchFolderA temp{"rtl_test"};
};

TEST_F(FilesTest, ExistenceTellsFilesFromFolders) {
  testsupport::WriteWhole(temp / "a.txt", "x");
  EXPECT_TRUE(FileExists(temp / "a.txt"));
  EXPECT_FALSE(DirectoryExists(temp / "a.txt"));
  EXPECT_TRUE(DirectoryExists(temp.Dir()));
  EXPECT_FALSE(FileExists(temp.Dir()));
  EXPECT_FALSE(FileExists(temp / "missing.txt"));
  // A trailing backslash on a missing name still finds no folder.
  EXPECT_FALSE(DirectoryExists(temp / "missing\\"));
}

TEST_F(FilesTest, ForceDirectoriesMakesEveryParent) {
  // The name holds a non-ASCII letter from the source's ANSI page, so the narrow calls must pass
  // it through intact.
  const std::string deep = temp / "um\\dois\\três\\";
  EXPECT_TRUE(ForceDirectories(deep));
  EXPECT_TRUE(DirectoryExists(deep));
  EXPECT_TRUE(ForceDirectories(deep)) << "an existing folder is no failure";
  // A file standing where a folder should be.
  testsupport::WriteWhole(temp / "arquivo", "x");
  // Fails because a file is in the way of the folder "arquivo".
  EXPECT_FALSE(ForceDirectories(temp / "arquivo\\sub"));
  EXPECT_FALSE(ForceDirectories(""));
}

TEST_F(FilesTest, CopyHonoursFailIfExists) {
  testsupport::WriteWhole(temp / "novo.txt", "novo");
  testsupport::WriteWhole(temp / "velho.txt", "velho");
  // With failIfExists true, the copy fails and the target keeps its old text; with false, it is
  // overwritten.
  EXPECT_FALSE(CopyFile(temp / "novo.txt", temp / "velho.txt", true));
  EXPECT_EQ(testsupport::ReadWhole(temp / "velho.txt"), "velho");
  EXPECT_TRUE(CopyFile(temp / "novo.txt", temp / "velho.txt", false));
  EXPECT_EQ(testsupport::ReadWhole(temp / "velho.txt"), "novo");
  EXPECT_FALSE(CopyFile(temp / "missing.txt", temp / "x.txt", false));
}

TEST_F(FilesTest, MoveFailsWhenTheTargetExists) {
  testsupport::WriteWhole(temp / "a.txt", "a");
  testsupport::WriteWhole(temp / "b.txt", "b");
  // MoveFile never overwrites; b.txt keeps its own text.
  EXPECT_FALSE(MoveFile(temp / "a.txt", temp / "b.txt"));
  EXPECT_EQ(testsupport::ReadWhole(temp / "b.txt"), "b");
  EXPECT_TRUE(MoveFile(temp / "a.txt", temp / "c.txt"));
  EXPECT_FALSE(FileExists(temp / "a.txt"));
  EXPECT_TRUE(RenameFile(temp / "c.txt", temp / "d.txt"));
  EXPECT_EQ(testsupport::ReadWhole(temp / "d.txt"), "a");
  // Folders move too.
  ForceDirectories(temp / "pasta\\sub");
  // A folder moves together with its subfolder.
  EXPECT_TRUE(MoveFile(temp / "pasta", temp / "outra"));
  EXPECT_TRUE(DirectoryExists(temp / "outra\\sub"));
}

TEST_F(FilesTest, DeleteAndRemoveDir) {
  testsupport::WriteWhole(temp / "a.txt", "a");
  ForceDirectories(temp / "cheia");
  testsupport::WriteWhole(temp / "cheia\\b.txt", "b");
  EXPECT_TRUE(DeleteFile(temp / "a.txt"));
  EXPECT_FALSE(DeleteFile(temp / "a.txt"));
  // RemoveDir only removes an empty folder, so the file must be deleted first.
  EXPECT_FALSE(RemoveDir(temp / "cheia")) << "a folder with a file stays";
  EXPECT_TRUE(DeleteFile(temp / "cheia\\b.txt"));
  EXPECT_TRUE(RemoveDir(temp / "cheia"));
  EXPECT_FALSE(DirectoryExists(temp / "cheia"));
}

// By the table, read-only files match every mask, while hidden files and folders match only when
// the mask asks for them. "." and ".." come with folders.
TEST_F(FilesTest, SearchMaskDecidesWhichSpecialEntriesMatch) {
  testsupport::WriteWhole(temp / "a.txt", "abc");
  testsupport::WriteWhole(temp / "oculto.txt", "h");
  SetFileAttributesA((temp / "oculto.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
  testsupport::WriteWhole(temp / "somente.txt", "r");
  SetFileAttributesA((temp / "somente.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  ForceDirectories(temp / "sub.dir");
  testsupport::WriteWhole(temp / "sub.dir\\dentro.txt", "x");

  static const struct {
    unsigned mask;
    Names names;
  } kCases[] = {
      {faAnyFile, {".", "..", "a.txt", "oculto.txt", "somente.txt", "sub.dir"}},
      {47, {"a.txt", "oculto.txt", "somente.txt"}},  // all but folders
      {faDirectory, {".", "..", "a.txt", "somente.txt", "sub.dir"}},
      {0, {"a.txt", "somente.txt"}},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row)
    EXPECT_EQ(Search(temp / "*.*", kCases[row].mask), kCases[row].names) << "row " << row;
  // Puts back normal attributes, since a read-only file resists deletion.
  SetFileAttributesA((temp / "somente.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FilesTest, SearchReportsAttributesAndSize) {
  testsupport::WriteWhole(temp / "a.txt", "abcde");
  ForceDirectories(temp / "sub");
  TSearchRec rec;
  // An exact name matches only itself, and Size is the file's byte count.
  ASSERT_EQ(FindFirst(temp / "a.txt", faAnyFile, rec), 0);
  EXPECT_EQ(rec.Name, "a.txt");
  EXPECT_EQ(rec.Size, 5);
  EXPECT_EQ(rec.Attr & faDirectory, 0u);
  EXPECT_NE(FindNext(rec), 0);
  // Searching a folder by its own name reports the directory bit.
  ASSERT_EQ(FindFirst(temp / "sub", faAnyFile, rec), 0);
  EXPECT_NE(rec.Attr & faDirectory, 0u);
}

TEST_F(FilesTest, FolderWithOnlySubfoldersHasNoFileMatch) {
  ForceDirectories(temp / "vazia\\sub1");
  ForceDirectories(temp / "vazia\\sub2");
  TSearchRec rec;
  // The mask skips folders, so a folder holding only subfolders has no match.
  EXPECT_NE(FindFirst(temp / "vazia\\*.*", 47, rec), 0);
  EXPECT_NE(FindFirst(temp / "nao_existe\\*.*", faAnyFile, rec), 0);
  // FindNext on a record whose FindFirst failed still reports no match.
  EXPECT_NE(FindNext(rec), 0) << "a failed search stays ended";
}

TEST_F(FilesTest, ExpandFileNameUsesTheCurrentFolder) {
  char current[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, current);
  // Changes the process's current folder for ExpandFileName, which resolves "x\\..\\y.txt" to
  // y.txt there; the old folder is put back right after.
  SetCurrentDirectoryA(temp.Dir().c_str());
  EXPECT_EQ(ExpandFileName("x\\..\\y.txt"), temp / "y.txt");
  SetCurrentDirectoryA(current);
  // The temp folder is returned with a trailing backslash.
  EXPECT_EQ(GetTempFolder().back(), '\\');
}
