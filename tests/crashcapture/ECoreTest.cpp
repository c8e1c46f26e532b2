/*
 * Tests the per-module crash options. It covers the defaults of a fresh object and how change
 * notices reach SaveToSharedMap: one per change, and held back between BeginUpdate and EndUpdate.
 * It also covers a round trip through a file, a failed load from damaged bytes, the messages
 * RunProtected wraps failures in, and how GetLogFileName builds a path from the output path, the
 * module name and the log switches. TCountingOptions counts the notices in place of writing the
 * shared map.
 */
#include <gtest/gtest.h>

#include "crash/capture/handler/ECore.h"
#include "crash/capture/system/ESysUtils.h"
#include "rtl/FileNames.h"
#include "rtl/FileStream.h"
#include "rtl/Files.h"
#include "rtl/StrUtils.h"

namespace {

// Options of the test program itself, so that its change notices reach the shared copy slot.
class TCountingOptions : public TVidedoModuleOptions {
public:
  // Named after the test program itself, so the object gets a module handle, which the notice test
  // asserts before it counts anything.
  TCountingOptions() : TVidedoModuleOptions(GetExeFileName()) {}
  // Each call is one notice, so the tests can read how many changes were announced.
  void SaveToSharedMap() override { ++notices; }
  int notices = 0;
};

// Plain concatenation: the caller's name is appended to GetTempFolder's result as it is.
std::string TempName(const std::string& name) { return GetTempFolder() + name; }

}  // namespace

TEST(ECore, DefaultsOfAFreshObject) {
  TVidedoModuleOptions o("");
  const TVidedoOptionsData d = o.Snapshot();
  EXPECT_EQ(o.ModuleHandle(), nullptr);
  EXPECT_TRUE(o.Active());
  EXPECT_EQ(o.UpdateLock(), 0);
  EXPECT_EQ(d.SmtpPort, 25);
  EXPECT_EQ(d.ProxyPortNumber, 8080);
  EXPECT_EQ(d.DialogSwitches, 399);
  EXPECT_EQ(d.ShownFields, 0xFFFF'FFFF'FFFFu);
  EXPECT_EQ(d.LogReportLimit, 32);
  EXPECT_EQ(d.TextsLanguage, "English");
  EXPECT_EQ(o.GetCustomizedText(0), "Information.");
  EXPECT_EQ(o.GetCustomizedText(146), "These BUG is just closed.\r\nContact the program support to obtain an update.");
  // Text 158 has no default and reads as an empty string.
  EXPECT_EQ(o.GetCustomizedText(158), "");
  EXPECT_EQ(d.HtmlTemplate.substr(0, 16), "<html>\r\n  <head>");
  EXPECT_NE(d.HtmlTemplate.find("            <%HTML_TAG%>\r\n"), std::string::npos);
}

TEST(ECore, ChangeNoticesReachTheSharedCopyOncePerChange) {
  TCountingOptions o;
  ASSERT_NE(o.ModuleHandle(), nullptr);
  // A Set outside an update sends its notice at once.
  o.Set(&TVidedoOptionsData::SmtpHost, std::string("smtp.test"));
  EXPECT_EQ(o.notices, 1);
  // None of the three changes made inside the update sends a notice, so the count stays at 1.
  o.BeginUpdate();
  o.SetLogReportLimit(0);
  o.SetCustomizedText(3, "Erro");
  o.ExceptionFilters().Add({true, "EAbort", "", 0, 0, 0, 0});
  EXPECT_EQ(o.notices, 1);
  o.EndUpdate();
  o.Changed();
  // After EndUpdate and Changed, the whole batch has added a single notice, taking the count from
  // 1 to 2.
  EXPECT_EQ(o.notices, 2);
  // The limit was set to 0 but reads 1, so a stored limit is never below one.
  EXPECT_EQ(o.Get(&TVidedoOptionsData::LogReportLimit), 1);
  EXPECT_EQ(o.ExceptionFilters().Count(), 1);
  // Deleting a filter outside an update counts as its own change.
  o.ExceptionFilters().Delete(0);
  EXPECT_EQ(o.notices, 3);

  // Assigning to itself changes nothing and sends no notice.
  o.Assign(&o);
  EXPECT_EQ(o.notices, 3);
  try {
    // Assigning nil must throw EConvertError with the text below; ADD_FAILURE catches the case
    // where nothing is thrown.
    o.Assign(nullptr);
    ADD_FAILURE() << "nil was assigned";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Impossible to assign nil as TVidedoModuleOptions.");
  }
  // Another module's options never write the shared copy.
  TVidedoModuleOptions other("kernel32.dll");
  other.Set(&TVidedoOptionsData::SmtpHost, std::string("x"));
  TVidedoModuleOptions source("");
  source.Set(&TVidedoOptionsData::MailSubject, std::string("Assunto \xE7"));
  source.ExceptionFilters().Add({true, "EAccessViolation", "Falha", 1, 2, 3, 4});
  // Assigning another object's data is one change, so the count goes to 4. After it the snapshots
  // compare equal, filters included. The count also shows that the kernel32.dll object's Set never
  // reached o.
  o.Assign(&source);
  EXPECT_EQ(o.notices, 4);
  EXPECT_TRUE(o.Snapshot() == source.Snapshot());
}

TEST(ECore, FileRoundTripAndACorruptStreamKeepsTheValues) {
  const std::string file = TempName("crash_options.bin");
  TVidedoModuleOptions saved("");
  saved.Set(&TVidedoOptionsData::WebUrl, std::string("http://127.0.0.1/\xE9"));
  saved.SetCustomizedText(157, "E-mail inv\xE1lido \x85");
  saved.SaveToFile(file);
  TVidedoModuleOptions loaded("");
  EXPECT_TRUE(loaded.LoadFromFile(file, kOptionsStreamVersion));
  EXPECT_TRUE(loaded.Snapshot() == saved.Snapshot());

  TMemoryStream junk;
  const char bytes[] = "\x01\x01\x30\x00\x01\x00\x00\x3c\x00\x00\x00\xff\xff\xff\x7f";
  // The size minus one leaves out the literal's terminating zero.
  junk.WriteBuffer(bytes, sizeof bytes - 1);
  junk.SetPosition(0);
  // The failed read keeps the values loaded from the file, and UpdateLock is 0 again afterwards.
  EXPECT_FALSE(loaded.LoadFromStream(junk, kOptionsStreamVersion));
  EXPECT_TRUE(loaded.Snapshot() == saved.Snapshot());
  EXPECT_EQ(loaded.UpdateLock(), 0);
  DeleteFile(file);
}

TEST(ECore, RunProtectedNamesTheFailedStep) {
  try {
    // An Exception is rewrapped with the step's name and its own message.
    RunProtected([] { throw Exception("sem mem\xF3ria"); }, "ECore.Init");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Critical error at: \"ECore.Init\"\r\nError: \"sem mem\xF3ria\".");
  }
  try {
    // A throw of something that is not an Exception is reported as a general internal error.
    RunProtected([] { throw 42; }, "EHook.Done");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Critical error at: \"EHook.Done\"\r\nError: \"General internal error.\".");
  }
  // An exception of the pass-through type passes unchanged. Resetting to nullptr makes later calls
  // wrap again.
  SetRunProtectedPassThrough(&typeid(EConvertError));
  EXPECT_THROW(RunProtected([] { throw EConvertError("x"); }, "step"), EConvertError);
  SetRunProtectedPassThrough(nullptr);

  // Static, so the hook's lambda can reach it without a capture.
  static std::string heard;
  SetInternalErrorHook([](const std::string& text) { heard = text; });
  // With a hook set, the failure is reported to the hook as the step name followed by an address,
  // and the call ends in EAbort.
  EXPECT_THROW(RunProtected([] { throw Exception("x"); }, "ELeaks.Init"), EAbort);
  SetInternalErrorHook(nullptr);
  EXPECT_EQ(heard.substr(0, 21), "ELeaks.Init (Address:");
  int runs = 0;
  // A body that does not throw runs exactly once and returns normally.
  RunProtected([&] { ++runs; }, "fine");
  EXPECT_EQ(runs, 1);
}

TEST(ECore, LogFileNameFollowsTheOutputPath) {
  TVidedoModuleOptions o("");
  const std::string folder = TempName("crash log out");
  o.Set(&TVidedoOptionsData::LogOutputPath, folder + "\\sub");
  std::string path;
  // Only the last extension is replaced: app.vshost.exe becomes app.vshost.elf. The missing sub
  // folder is created.
  ASSERT_TRUE(o.GetLogFileName("C:\\programas\\app.vshost.exe", path));
  EXPECT_EQ(path, folder + "\\sub\\app.vshost.elf");
  EXPECT_TRUE(IsFolder(folder + "\\sub"));
  EXPECT_FALSE(FileExists(path));  // the test of the path leaves no file behind
  // An output path that ends in .ELF is taken as the file name itself.
  o.Set(&TVidedoOptionsData::LogOutputPath, folder + "\\fixed.ELF");
  ASSERT_TRUE(o.GetLogFileName("C:\\x\\app.exe", path));
  EXPECT_EQ(path, folder + "\\fixed.ELF");
  // With switch 0x08, an underscore and the computer name, cut to 15 characters, go before the
  // extension.
  o.Set(&TVidedoOptionsData::LogSwitches, std::uint8_t{0x08});
  ASSERT_TRUE(o.GetLogFileName("C:\\x\\app.exe", path));
  char computer[64] = {};
  DWORD size = sizeof computer;
  GetComputerNameA(computer, &size);
  EXPECT_EQ(path, folder + "\\fixed_" + std::string(computer).substr(0, 15) + ".ELF");
  // The sub folder is removed before its parent.
  RemoveDir(folder + "\\sub");
  RemoveDir(folder);
}

TEST(ECore, LogFileNameOfTheRunningModuleIsBesideIt) {
  char program[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, program, MAX_PATH);
  // Known by its file name alone, as the facility makes the running module's options, and run
  // from another folder: the log still goes beside the module.
  TVidedoModuleOptions o(ExtractFileName(program));
  char current[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, current);
  const std::string elsewhere = TempName("crash log cwd");
  ASSERT_TRUE(CreateDirectoryA(elsewhere.c_str(), nullptr));
  SetCurrentDirectoryA(elsewhere.c_str());
  std::string path;
  // An empty module path makes the options resolve the path of their own module.
  const bool resolved = o.GetLogFileName("", path);
  // The current folder is restored before any assertion, so a failure cannot leave the process in
  // the temporary folder.
  SetCurrentDirectoryA(current);
  RemoveDir(elsewhere);
  ASSERT_TRUE(resolved);
  // Compared in upper case, since the same Windows path may come back with different letter case.
  EXPECT_EQ(UpperCase(path), UpperCase(ChangeFileExt(program, ".elf")));
}
