/*
 * Checks the system helpers the crash capture code relies on: expanding percent variables against
 * the live environment, widening single-byte text to UTF-8, choosing a usable file path, reading
 * and writing INI and registry values, and probing memory and import jump stubs. Each test sets up
 * its own environment variables, temp files or allocations, compares the helper's answers with
 * values it computes itself, and then removes most of what it created.
 */
#include "crash/capture/system/ESysUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "rtl/FileNames.h"
#include "rtl/Files.h"

namespace {

std::string ShortDate() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  // The tests run with LANG=en_US.UTF-8: the short date is M/d/yyyy.
  return std::to_string(now.wMonth) + "/" + std::to_string(now.wDay) + "/" + std::to_string(now.wYear);
}

}  // namespace

TEST(ESysUtils, ExpandPercentVariables) {
  SetEnvironmentVariableA("CRASH_TEST_VAR", "valor \xE9");
  // Removing any DATE variable makes the %date% case come from the clock (ShortDate) rather than
  // from an inherited value.
  SetEnvironmentVariableA("DATE", nullptr);
  // A 3000-character value checks that a long expansion comes back whole, not cut short.
  std::string longValue(3000, 'L');
  SetEnvironmentVariableA("CRASH_TEST_LONG", longValue.c_str());
  const std::string temp = ExcludeTrailingPathDelimiter(GetTempFolder());
  // A lone or unclosed percent stays literal, a name containing a space is not looked up, doubled
  // percents around a name keep one percent on each side, an unknown name expands to nothing, and
  // the lowercase %date% shows that lookup ignores case.
  static const struct {
    const char* text;
    std::string expanded;
  } kCases[] = {
      {"100%", "100%"},
      {"% alone", "% alone"},
      {"%abc def%", "%abc def%"},
      {"%CRASH_TEST_VAR%!", "valor \xE9!"},
      {"%%CRASH_TEST_VAR%%", "%valor \xE9%"},
      {"[%NO_SUCH_VARIABLE_X%]", "[]"},
      {"%CRASH_TEST_LONG%", longValue},
      {"%date%", ShortDate()},
  };
  for (const auto& c : kCases) EXPECT_EQ(ExpandPercentVariables(c.text), c.expanded) << c.text;
  // GetTempFolder ends with a delimiter (the tests append file names to it directly), so it is
  // stripped before the expected text is built.
  EXPECT_EQ(ExpandPercentVariables("%TEMP%\\file.txt"), temp + "\\file.txt");
  // TIME changes between calls, so only its shape is checked: a colon and an AM or PM marker.
  const std::string time = ExpandPercentVariables("%TIME%");
  EXPECT_NE(time.find(':'), std::string::npos) << time;
  EXPECT_TRUE(time.find("AM") != std::string::npos || time.find("PM") != std::string::npos) << time;
}

TEST(ESysUtils, UTF8TextHasRoomForThreeBytesACharacter) {
  EXPECT_EQ(EncodeUTF8Text("pre\xE7o \x80"), "pre\xC3\xA7o \xE2\x82\xAC");
  EXPECT_EQ(EncodeUTF8Text("\x85"), "\xE2\x80\xA6");
  // Each high byte here becomes three bytes: 1000 input bytes give 3000, so the output can be
  // three times the input.
  EXPECT_EQ(EncodeUTF8Text(std::string(1000, '\x80')).size(), 3000u);
  EXPECT_EQ(EncodeUTF8Text(""), "");
}

TEST(ESysUtils, MakeAccessibleFilePathKeepsOtherFiles) {
  const std::string existing = GetTempFolder() + "crash_existing.txt";
  std::ofstream(existing) << "dados";
  std::string name = existing;
  // An existing file keeps both its name and its content.
  ASSERT_TRUE(MakeAccessibleFilePath(name, false, false));
  EXPECT_EQ(name, existing);
  std::ifstream in(existing);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "dados");
  DeleteFile(existing);

  name = GetTempFolder() + "crash_new.txt";
  // With the third argument true, a file that does not exist is refused. With it false (next line)
  // the path is accepted but no file is created.
  ASSERT_TRUE(MakeAccessibleFilePath(name, false, true) == false);  // read-only test of a missing file
  ASSERT_TRUE(MakeAccessibleFilePath(name, false, false));
  EXPECT_FALSE(FileExists(name));

  // A folder that cannot be used sends the file to the facility's data folder.
  name = "Q:\\no drive\\log.elf";
  ASSERT_TRUE(MakeAccessibleFilePath(name, true, false));
  // ChangeFileExt with an empty extension drops the extension, so an executable named tests.exe
  // gives the subfolder "tests".
  const std::string program = ChangeFileExt(ExtractFileName(GetExeFileName()), "");
  EXPECT_EQ(name, GetFacilityDataFolder() + "\\" + program + "\\log.elf");
  EXPECT_EQ(GetFacilityDataFolder(), GetUserDataFolder() + "\\DazideRud");
}

TEST(ESysUtils, IniFileValues) {
  const std::string ini = GetTempFolder() + "crash_settings.ini";
  DeleteFile(ini);
  // A missing file or key returns the given default.
  EXPECT_EQ(ReadIniFileString(ini, "Dialog", "Left", "10"), "10");
  ASSERT_TRUE(WriteIniFileString(ini, "Dialog", "Left", "250"));
  EXPECT_EQ(ReadIniFileString(ini, "Dialog", "Left", "10"), "250");
  // A bare file name without a folder is resolved inside the settings folder.
  ASSERT_TRUE(WriteIniFileString("crash_settings_test.ini", "User", "Email", "a@b.c"));
  EXPECT_TRUE(FileExists(GetSettingsFolder() + "\\crash_settings_test.ini"));
  EXPECT_EQ(ReadIniFileString("crash_settings_test.ini", "User", "Email", ""), "a@b.c");
  DeleteFile(ini);
  DeleteFile(GetSettingsFolder() + "\\crash_settings_test.ini");
}

TEST(ESysUtils, RegistryStringsWithOrWithoutALeadingBackslash) {
  std::string plain, slashed, missing = "old";
  // A leading backslash on the key path is tolerated, and both spellings must read the same value.
  EXPECT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion", plain));
  EXPECT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion", slashed));
  EXPECT_FALSE(plain.empty());
  EXPECT_EQ(plain, slashed);
  // The value is returned without the terminating NUL that the registry stores.
  EXPECT_EQ(plain.find('\0'), std::string::npos);
  // A failed read returns false and also clears the output, which held "old" before the call.
  EXPECT_FALSE(ReadRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\No Such Key 42", "x", missing));
  EXPECT_EQ(missing, "");
}

TEST(ESysUtils, MemoryReadabilityAndImportJumps) {
  static const int value = 5;
  EXPECT_TRUE(IsReadableMemory(&value, sizeof value));
  EXPECT_FALSE(IsReadableMemory(nullptr, 4));
  void* reserved = VirtualAlloc(nullptr, 8192, MEM_RESERVE, PAGE_NOACCESS);
  // Pages that are reserved but not committed count as unreadable.
  EXPECT_FALSE(IsReadableMemory(reserved, 4));
  VirtualFree(reserved, 0, MEM_RELEASE);
  static const void* slot = &value;
  // Builds an indirect jump (opcode FF 25 followed by the 32-bit address of slot). SkipImportJump
  // follows it through slot to value, and returns a pointer that is not such a jump unchanged.
  std::uint8_t jump[6] = {0xFF, 0x25};
  const void* slotAddress = &slot;
  std::memcpy(jump + 2, &slotAddress, 4);
  EXPECT_EQ(SkipImportJump(jump), &value);
  EXPECT_EQ(SkipImportJump(&value), &value);
}
