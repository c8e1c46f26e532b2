#include <gtest/gtest.h>

#include "TestSupport.h"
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

TEST(WorkFile, AClosedFileReadsNothing) {
  TScratch scratch;
  TQuietZip quiet;
  TZKWorkFile f(quiet.zip);
  f.SetFileName(scratch.Path(L"c.bin"));
  ASSERT_TRUE(f.Create(L""));
  f.Write("12345", 5);
  f.Close();
  char buf[10];
  EXPECT_LT(f.Read(buf, 1), 0);
  EXPECT_EQ(IdOf(f.Read(buf, 1)), 176);
}

}  // namespace
