#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"
#include "zip/ZKWZip.h"
#include "zip/ZKWorkFile.h"

namespace {

TEST(WorkFile, NegatedLengthsWriteTheirLow17Bits) {
  static constexpr struct {
    int length;
    int written;
  } kCases[] = {{70000, 70000}, {-70000, 70000}, {-(0x20000 + 100), 100}, {-1, 1}};
  const std::string data(0x20000 + 100, 'z');
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    TScratch scratch;
    TQuietZip quiet;
    TZKWorkFile f(quiet.zip);
    ASSERT_TRUE(f.Create(scratch.Path(L"w.bin"))) << "row " << row;
    EXPECT_EQ(f.Write(data.data(), kCases[row].length), kCases[row].written) << "row " << row;
    EXPECT_EQ(f.BytesWritten, kCases[row].written) << "row " << row;
    f.Close();
    EXPECT_EQ(SizeOf(scratch.Path(L"w.bin")), kCases[row].written) << "row " << row;
  }
}

TEST(WorkFile, CloseSetsTheDateOnlyWhenWriting) {
  TScratch scratch;
  TQuietZip quiet;
  const std::wstring name = scratch.Path(L"d.bin");
  WriteWhole(name, "abc");
  constexpr std::uint32_t kDate = 0x4A210000;  // 2017-01-01 00:00
  {
    TZKWorkFile f(quiet.zip);
    f.SetFileName(name);
    ASSERT_TRUE(f.Open(zkmode::Read));
    f.FileDate = kDate;
    f.Close();
  }
  WIN32_FILE_ATTRIBUTE_DATA d{};
  GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &d);
  FILETIME local{};
  WORD date = 0, time = 0;
  FileTimeToLocalFileTime(&d.ftLastWriteTime, &local);
  FileTimeToDosDateTime(&local, &date, &time);
  EXPECT_NE(date, kDate >> 16);
  {
    TZKWorkFile f(quiet.zip);
    f.SetFileName(name);
    ASSERT_TRUE(f.Open(zkmode::ReadWrite));
    f.FileDate = kDate;
    f.Close();
  }
  GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &d);
  FileTimeToLocalFileTime(&d.ftLastWriteTime, &local);
  FileTimeToDosDateTime(&local, &date, &time);
  EXPECT_EQ(date, kDate >> 16);
}

TEST(WorkFile, CheckedTransfersRaiseTheirMessages) {
  TScratch scratch;
  TQuietZip quiet;
  TZKWorkFile f(quiet.zip);
  f.SetFileName(scratch.Path(L"c.bin"));
  ASSERT_TRUE(f.Create(L""));
  f.Write("12345", 5);
  f.Seek(0);
  char buf[10];
  try {
    f.CheckRead(buf, 10);
    ADD_FAILURE();
  } catch (const EZipKeeper& e) {
    EXPECT_EQ(e.MsgId(), 176);
  }
  try {
    f.CheckRead(buf, 10, ZKErrValue(zuCentral, 1, 152));
    ADD_FAILURE();
  } catch (const EZipKeeper& e) {
    EXPECT_EQ(e.MsgId(), 152);
  }
  try {
    f.CheckSeek(-5, -1);
    ADD_FAILURE();
  } catch (const EZipKeeper& e) {
    EXPECT_EQ(e.MsgId(), 161);
  }
  f.Close();
  EXPECT_LT(f.Read(buf, 1), 0);  // a closed file reads nothing
  EXPECT_EQ(IdOf(f.Read(buf, 1)), 176);
}

TEST(WorkFile, TemporaryFilesNearANetworkPathGoToTheTempFolder) {
  TQuietZip quiet;
  std::wstring made;
  {
    TZKWorkFile f(quiet.zip);
    ASSERT_TRUE(f.CreateTempFile(L"zkt", L"\\\\servidor\\pasta\\a.zip"));
    made = f.FileName();
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    EXPECT_EQ(made.substr(0, wcslen(tmp)), tmp);
    EXPECT_TRUE(f.IsTemp());
  }
  EXPECT_EQ(SizeOf(made), -1);  // gone with its object
}

// A write the file cannot take raises the write message, or the caller's value.
TEST(WorkFile, CheckedWritesRaiseTheirMessages) {
  TScratch scratch;
  TQuietZip quiet;
  const std::wstring name = scratch.Path(L"r.bin");
  WriteWhole(name, "abc");
  static constexpr struct {
    int errorValue;
    int id;
  } kCases[] = {{0, 180}, {ZKErrValue(zuCentral, 1, 153), 153}};
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    TZKWorkFile f(quiet.zip);
    f.SetFileName(name);
    ASSERT_TRUE(f.Open(zkmode::Read)) << "row " << row;
    try {
      f.CheckWrite("xyz", 3, kCases[row].errorValue);
      ADD_FAILURE() << "row " << row;
    } catch (const EZipKeeper& e) {
      EXPECT_EQ(e.MsgId(), kCases[row].id) << "row " << row;
    }
  }
  EXPECT_EQ(ReadWhole(name), "abc");
}

// A temporary file that is renamed is kept under its new name, replacing a file there; the
// replaced file goes through the shell's delete: for good, or to the recycle bin when undo is
// allowed (the test's recycle bin is a folder of its own).
TEST(WorkFile, ARenamedTemporaryFileStays) {
  static constexpr struct {
    const char* what;
    bool allowUndo;
  } kCases[] = {{"for good", false}, {"to the recycle bin", true}};
  // The shell uses the recycle bin only once its folders are there.
  const std::wstring xdg = ZIPRECORDS_XDG;
  for (const wchar_t* folder : {L"", L"\\Trash", L"\\Trash\\files", L"\\Trash\\info"})
    CreateDirectoryW((xdg + folder).c_str(), nullptr);
  const std::wstring trashed = xdg + L"\\Trash\\files\\final.zip";
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    SCOPED_TRACE(kCases[row].what);
    TScratch scratch;
    TQuietZip quiet;
    // The recycle bin keeps what earlier runs put there.
    DeleteFileW(trashed.c_str());
    DeleteFileW((xdg + L"\\Trash\\info\\final.zip.trashinfo").c_str());
    const std::wstring target = scratch.Path(L"final.zip");
    WriteWhole(target, "old");
    std::wstring made;
    {
      TZKWorkFile f(quiet.zip);
      ASSERT_TRUE(f.CreateTempFile(L"zkt", target));
      made = f.FileName();
      EXPECT_EQ(made.substr(0, made.find_last_of(L'\\')), target.substr(0, target.find_last_of(L'\\')));
      f.CheckWrite("new", 3);
      ASSERT_TRUE(f.Rename(target, kCases[row].allowUndo));
      EXPECT_FALSE(f.IsTemp());
      EXPECT_EQ(f.FileName(), target);
    }
    EXPECT_EQ(SizeOf(made), -1);
    EXPECT_EQ(ReadWhole(target), "new");
    EXPECT_EQ(SizeOf(trashed) == 3, kCases[row].allowUndo);
  }
}

// The volume writer's buffer grows in whole kilobytes and keeps its bytes while it need not grow.
TEST(WorkZip, TheWriteBufferGrowsInKilobytes) {
  TQuietZip quiet;
  TZKWorkZip z(quiet.zip);
  std::uint8_t* first = z.Buffer(1500);
  ASSERT_NE(first, nullptr);
  std::memset(first, 'k', 2048);  // 1500 rounded up to the next 1024 above it
  std::uint8_t* again = z.Buffer(2047);
  ASSERT_EQ(again, first);
  EXPECT_EQ(again[2047], 'k');
  EXPECT_EQ(z.Buffer(0), nullptr);
  EXPECT_NE(z.Buffer(10), nullptr);
}

}  // namespace
