/*
 * Checks the program's own file name and folder and how ParamStr splits a command line. The
 * splitting test starts this same executable again with a filter that selects only the disabled
 * child test. The child writes each argument in brackets to the file named by RTL_ARGUMENTS_FILE,
 * and the parent compares that file with the expected split.
 */
#include "rtl/Program.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "rtl/FileNames.h"
#include "rtl/StrUtils.h"
#include "rtl/StringList.h"
#include "tests/support/Files.h"

TEST(Program, FileNameAndFolder) {
  EXPECT_EQ(UpperCase(ExtractFileName(ProgramFileName())), "RTL_TESTS.EXE");
  EXPECT_EQ(ProgramFolder(), ExtractFilePath(ProgramFileName()));
  EXPECT_EQ(ProgramFolder().back(), '\\');
  EXPECT_EQ(ParamStr(0), ProgramFileName());
}

// Run only as the child of the test below: writes its arguments to the file it is given.
TEST(Program, DISABLED_WriteArguments) {
  char target[MAX_PATH] = {};
  GetEnvironmentVariableA("RTL_ARGUMENTS_FILE", target, MAX_PATH);
  TStringList lines;
  // The loop runs one past ParamCount, so the last line "[]" shows that an index past the last
  // argument gives an empty string.
  for (int i = 1; i <= ParamCount() + 1; ++i) lines.Add("[" + ParamStr(i) + "]");
  lines.SaveToFile(target);
}

TEST(Program, ParamStrSplitsAtBlanksAndDropsQuotes) {
  testsupport::TScratchFolderA temp{"rtl_test"};
  const std::string output = temp / "args.txt";
  SetEnvironmentVariableA("RTL_ARGUMENTS_FILE", output.c_str());
  // Expected split: the quoted "dois tres" stays one argument, a tab separates like a blank,
  // cinco""seis joins into cincoseis, and a backslash before the closing quote is kept as a
  // character.
  std::string command = "\"" + ProgramFileName() +
                        "\" --gtest_also_run_disabled_tests --gtest_filter=Program.DISABLED_WriteArguments"
                        "   \"dois tres\"  0042\tcinco\"\"seis \"C:\\Quintara\\\"";
  // The child's own test report would mix into ours.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                           nullptr);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = startup.hStdError = nul;
  PROCESS_INFORMATION process = {};
  // Handles are inherited, so the child writes its output to the NUL handle.
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &startup, &process));
  CloseHandle(nul);
  // Waits at most 60 seconds and then reads whatever the child has written.
  WaitForSingleObject(process.hProcess, 60000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  SetEnvironmentVariableA("RTL_ARGUMENTS_FILE", nullptr);

  TStringList lines;
  lines.LoadFromFile(output);
  EXPECT_EQ(lines.Text(),
            "[--gtest_also_run_disabled_tests]\r\n[--gtest_filter=Program.DISABLED_WriteArguments]\r\n"
            "[dois tres]\r\n[0042]\r\n[cincoseis]\r\n[C:\\Quintara\\]\r\n[]\r\n");
}
