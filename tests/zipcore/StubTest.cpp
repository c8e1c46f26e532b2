/*
 * Tests the inspection of self-extracting programs. IdentifySFX reads what follows a program image
 * in a file, ProgramImageEnd finds where that image ends, and ReadStubIcon and ReplaceStubIcon
 * work on a program's icon. Images are built in memory by ProgramImage or read from the running
 * test program, and failures arrive as EZipKeeper exceptions.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "rtl/Streams.h"
#include "tests/support/Bytes.h"
#include "tests/support/Files.h"
#include "zip/ZKUtils.h"
#include "zip/ZKXcpt.h"

namespace {

using namespace testsupport;


// The smallest program image the inspection accepts: one section whose data ends at 1024.
std::string ProgramImage() {
  // The image ends at 1024, the raw offset 512 plus the raw size 512 of its one section, so the
  // string's whole length is the image.
  std::string s(1024, '\0');
  s[0] = 'M';
  s[1] = 'Z';
  Put32(s, 60, 64);
  s.replace(64, 4, std::string("PE\0\0", 4));
  Put16(s, 68, 0x14C);
  Put16(s, 70, 1);
  // The section table starts 24 plus 224 bytes past the signature at 64, which is offset 312.
  const std::size_t section = 64 + 24 + 224;
  Put32(s, section + 16, 512);  // raw size
  Put32(s, section + 20, 512);  // raw offset
  return s;
}

std::wstring TempPath(const wchar_t* name) {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  return std::wstring(tmp) + name;
}

TEST(ZKStubs, WhatFollowsTheProgramImage) {
  const std::string newer = Le32(0x0C005A44) + Le16(16) + std::string(10, '\0');
  const std::string older = Le32(0x01005A44) + Le16(8) + Le16(0) + Le32(0x010A5A44) + Le16(12) + std::string(6, '\0');
  const std::string names = Le32(0x01145A44) + Le16(5) + Le16(4) + Le32(0) + "Dados" + ".ZIP" +
                            Le32(0x02145A44) + std::string(8, '\0');
  static const struct {
    std::string bytes;
    int result;
    const wchar_t* archive;
  } kCases[] = {
      {ProgramImage() + newer + Le32(0x02014B50), 2067, L"Setup.zip"},
      {ProgramImage() + newer + Le32(0x04034B50), 19, L"Setup.zip"},
      {ProgramImage() + older + Le32(0x04034B50), 17, L"Setup.zip"},
      {ProgramImage() + older + names + Le32(0x02014B50), 2065, L"Dados.ZIP"},
      {ProgramImage() + older + names + Le32(0x04034B50), -7, L"Setup.zip"},
      {ProgramImage() + Le32(0x12345678) + Le32(0), -7, L"Setup.zip"},
      {ProgramImage(), -7, L"Setup.zip"},
      {"PK\x03\x04 not a program", 0, L""},
  };
  // Every row overwrites the same file. The archive name defaults to the program's name with .zip
  // in the same folder; the names row that succeeds takes Dados.ZIP from its block instead.
  const std::wstring path = TempPath(L"Setup.exe");
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    WriteWhole(path, kCases[i].bytes);
    std::wstring archive;
    EXPECT_EQ(IdentifySFX(path, archive), kCases[i].result) << "row " << i;
    // An empty expected name means that IdentifySFX left archive empty, as it does for the text
    // that is no program.
    EXPECT_EQ(archive, kCases[i].archive[0] ? TempPath(kCases[i].archive) : L"") << "row " << i;
  }
  // With the file deleted, IdentifySFX gives -10.
  DeleteFileW(path.c_str());
  std::wstring archive;
  EXPECT_EQ(IdentifySFX(path, archive), -10);
}

TEST(ZKStubs, ImageEndOfAProgram) {
  TMemoryStream s;
  const std::string image = ProgramImage();
  s.WriteBuffer(image.data(), static_cast<std::int32_t>(image.size()));
  // 1024 is the section's raw offset plus raw size, and an empty stream gives 0.
  EXPECT_EQ(ProgramImageEnd(s), 1024);
  TMemoryStream empty;
  EXPECT_EQ(ProgramImageEnd(empty), 0);
}

// The test program itself carries a 16 x 16 icon of 16 colours.
std::unique_ptr<TMemoryStream> OwnProgram() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::string bytes = ReadWhole(std::wstring(path));
  auto s = std::make_unique<TMemoryStream>();
  s->WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  return s;
}

TEST(ZKStubs, IconOfAStubIsReadAndReplaced) {
  auto program = OwnProgram();
  HICON icon = ReadStubIcon(*program);
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  // GetIconInfo makes copies of the icon's bitmaps, which are deleted below along with the icon.
  // hbmColor is null for a monochrome icon.
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bm{};
  GetObjectW(info.hbmMask, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 16);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);

  // Keeps the bytes from before the replacement, to show that ReplaceStubIcon changed them while
  // the size stayed the same.
  const std::vector<std::uint8_t> before = program->Bytes();
  const std::int64_t size = program->Size();
  HICON replacement = LoadIconW(nullptr, MAKEINTRESOURCEW(32516));  // the system's information icon
  ReplaceStubIcon(*program, replacement);
  EXPECT_EQ(program->Size(), size);
  EXPECT_NE(program->Bytes(), before);
  HICON again = ReadStubIcon(*program);
  EXPECT_NE(again, nullptr);
  DestroyIcon(again);
}

TEST(ZKStubs, NoIconGivesTheComponentsError) {
  static const struct {
    std::string bytes;
    int id;
  } kCases[] = {
      {"not a program at all", 117},
      {ProgramImage(), 147},  // no resource directory
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    TMemoryStream s;
    s.WriteBuffer(kCases[i].bytes.data(), static_cast<std::int32_t>(kCases[i].bytes.size()));
    try {
      // Reaching the next line means nothing was thrown. Each row expects its own message id, and
      // both expect unit 28.
      ReadStubIcon(s);
      ADD_FAILURE() << "row " << i;
    } catch (const EZipKeeper& e) {
      EXPECT_EQ(e.MsgId(), kCases[i].id) << "row " << i;
      EXPECT_EQ(ZKErrUnit(e.ErrorValue()), 28) << "row " << i;
    }
  }
}

}  // namespace
