/*
 * Checks that options set on a TVidedoModuleOptionsEx of the running program are published to a
 * named shared memory copy, which another instance for the same executable can load back. Each
 * test writes either through a single Set or through a BeginUpdate/EndUpdate group closed by
 * Changed. It then reads a fresh instance after LoadFromSharedMap, or inspects the raw mapping
 * directly. The mapping name joins the process id and the module handle, so instances in one
 * process for one module meet the same mapping, even one that other code created first.
 */
#include "crash/capture/handler/ESharedOptions.h"

#include <gtest/gtest.h>

#include <cstring>

#include "crash/capture/system/ESysUtils.h"

TEST(ESharedOptions, ChangesOfTheRunningModuleReachOtherReaders) {
  TVidedoModuleOptionsEx running(GetExeFileName());
  running.Set(&TVidedoOptionsData::MailRecipients, std::string("suporte@quintara.test"));
  // A single Set, outside any update group, already writes the shared copy.
  EXPECT_TRUE(running.SharedCopyWritten());
  running.SetCustomizedText(3, "Ocorreu um erro \xE9");

  // A reader of the same module in another unit of the process.
  TVidedoModuleOptionsEx sameModule(GetExeFileName());
  // The two instances share nothing but the named mapping, so these reads show what the writer put
  // there.
  sameModule.LoadFromSharedMap();
  EXPECT_EQ(sameModule.Get(&TVidedoOptionsData::MailRecipients), "suporte@quintara.test");
  EXPECT_EQ(sameModule.GetCustomizedText(3), "Ocorreu um erro \xE9");
  // Process id 0x1234 and handle 0x00400000 each become eight zero-padded hex digits, "00001234"
  // then "00400000", joined with no separator.
  EXPECT_EQ(SharedMappingName(0x1234, reinterpret_cast<HMODULE>(0x00400000)), "0000123400400000");
}

TEST(ESharedOptions, AnOlderSmallerMappingIsNotWrittenPastItsEnd) {
  const HMODULE own = GetModuleHandleA(nullptr);
  // This is the same name the running module will use, so its writes land in this older mapping.
  const std::string name = SharedMappingName(GetCurrentProcessId(), own);
  // Another copy of the facility made the mapping first, for a stream of 16 bytes.
  TKernelHandle older(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 20, name.c_str()));
  ASSERT_TRUE(older);
  auto* view = static_cast<std::uint8_t*>(MapViewOfFile(older.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  const std::uint32_t stored = 16;
  std::memcpy(view, &stored, 4);
  // Byte 4 set to 1 stands for options being present in the older stream.
  view[4] = 1;

  TVidedoModuleOptionsEx running(GetExeFileName());
  running.Set(&TVidedoOptionsData::SmtpHost, std::string("127.0.0.1"));
  // The new stream does not fit in the 16 bytes recorded there, so the shared copy is reported as
  // not written.
  EXPECT_FALSE(running.SharedCopyWritten());
  EXPECT_EQ(view[4], 0);  // no options there any more, rather than options cut short
  // The view spans a whole page although the mapping asked for 20 bytes, so any non-zero byte from
  // offset 20 on would be a write past the older mapping's end.
  for (int i = 20; i < 4096; ++i) ASSERT_EQ(view[i], 0) << "written at " << i;
  std::uint32_t size;
  std::memcpy(&size, view, 4);
  // The length field keeps the value the older mapping gave it.
  EXPECT_EQ(size, 16u);
  UnmapViewOfFile(view);
}

// Every field the stream carries, set as a web program sets its options (one group, then the
// notice), comes back whole in a reader of the shared copy: the handler reloads from it.
TEST(ESharedOptions, EveryStreamedFieldSurvivesTheSharedCopy) {
  TVidedoModuleOptionsEx running(GetExeFileName());
  TVidedoOptionsData d;
  d.SmtpSender = "erros@quintara.test";
  d.SmtpHost = "127.0.0.1";
  d.SmtpPort = 2525;
  d.SmtpLogin = "farmacia";
  d.SmtpLoginPassword = "s\xE9nha";
  d.ProxyUrl = "127.0.0.2";
  d.ProxyLogin = "proxy";
  d.ProxyLoginPassword = "proxy-senha";
  d.ProxyPortNumber = 3128;
  d.TrackerLogin = "tl";
  d.TrackerLoginPassword = "tp";
  d.TrackerAssignee = "ta";
  d.TrackerProject = "tproj";
  d.TrackerCategory = "tcat";
  d.TrackerTrialId = "ttrial";
  d.ZipArchivePassword = "zip";
  d.CompileSwitches = 3;
  d.TerminateButtonAction = 1;
  d.FreezeCheck = true;
  d.FreezeTimeoutSeconds = 17;
  d.ShownFields = 0x0000A5A5A5A5A5A5;
  d.DialogKind = 0;
  d.ExceptionFilters = {{false, "EAbort", "Cancelado", 1, 2, 3, 4}, {true, "EConvertError", "", 2, 0, 1, 0}};
  d.CustomizedTexts[0] = "Informa\xE7\xE3o";
  d.CustomizedTexts[157] = "\xDAltimo texto";
  d.TextsLanguage = "Portuguese";
  d.ActivationSwitch = true;
  d.ApplyExceptionFilters = false;
  d.AppendToLog = true;
  d.WriteLogFile = false;
  d.LogSwitches = 0x0F;
  d.SendSwitches = 0x40;
  d.FirstDialogPage = 4;
  d.LogReportLimit = 7;
  d.TerminateButtonThreshold = 9;
  d.LogOutputPath = "C:\\logs\\";
  d.MailRecipients = "suporte@quintara.test";
  d.MailSubject = "Falha";
  d.MailBody = "Segue o relat\xF3rio";
  d.MailDeliveryMode = 2;
  d.WebDeliveryMode = 1;
  d.AttachedFileList = "*.ini";
  d.DialogSwitches = 0x1F0F;
  d.DialogAutoCloseSeconds = 30;
  d.SupportPageUrl = "http://127.0.0.1/suporte";
  d.HtmlTemplate = "<html><%HTML_TAG%></html>";
  d.AutoCrashAction = 1;
  d.AutoCrashCount = 5;
  d.AutoCrashWindowMinutes = 3;
  d.CallStackSwitches = 7;
  d.BehaviourSwitches = 0x1234;
  d.LeakSwitches = 5;
  d.WebUrl = "http://127.0.0.1/cgi/upload.php";
  d.WebPortNumber = 8123;
  d.WebLoginPassword = "web-senha";
  d.WebLogin = "web";
  // Every field differs from its default, so a field the stream drops shows up as an inequality
  // below.
  ASSERT_NE(d, TVidedoOptionsData());

  // As a web program sets its options: one group, closed by the change notice.
  using O = TVidedoOptionsData;
  // This folds over the member pointers and calls Set(field, d.*field) for each one, in the order
  // given.
  const auto setAll = [&](auto... fields) { (running.Set(fields, d.*fields), ...); };
  running.BeginUpdate();
  setAll(&O::SmtpSender, &O::SmtpHost, &O::SmtpPort, &O::SmtpLogin, &O::SmtpLoginPassword, &O::ProxyUrl,
         &O::ProxyLogin, &O::ProxyLoginPassword, &O::ProxyPortNumber, &O::TrackerLogin, &O::TrackerLoginPassword,
         &O::TrackerAssignee, &O::TrackerProject, &O::TrackerCategory, &O::TrackerTrialId, &O::ZipArchivePassword,
         &O::CompileSwitches, &O::TerminateButtonAction, &O::FreezeCheck, &O::FreezeTimeoutSeconds,
         &O::ShownFields, &O::DialogKind, &O::ExceptionFilters, &O::CustomizedTexts, &O::TextsLanguage,
         &O::ActivationSwitch, &O::ApplyExceptionFilters, &O::AppendToLog, &O::WriteLogFile, &O::LogSwitches,
         &O::SendSwitches, &O::FirstDialogPage, &O::LogReportLimit, &O::TerminateButtonThreshold,
         &O::LogOutputPath, &O::MailRecipients, &O::MailSubject, &O::MailBody, &O::MailDeliveryMode,
         &O::WebDeliveryMode, &O::AttachedFileList, &O::DialogSwitches, &O::DialogAutoCloseSeconds,
         &O::SupportPageUrl, &O::HtmlTemplate, &O::AutoCrashAction, &O::AutoCrashCount, &O::AutoCrashWindowMinutes,
         &O::CallStackSwitches, &O::BehaviourSwitches, &O::LeakSwitches, &O::WebUrl, &O::WebPortNumber,
         &O::WebLoginPassword, &O::WebLogin);
  running.EndUpdate();
  // The group is applied locally once EndUpdate closes it. Changed then sends the notice, after
  // which the shared copy must be written.
  ASSERT_EQ(running.Snapshot(), d);
  running.Changed();
  EXPECT_TRUE(running.SharedCopyWritten());

  TVidedoModuleOptionsEx reader(GetExeFileName());
  reader.LoadFromSharedMap();
  const TVidedoOptionsData read = reader.Snapshot();
  // These field-by-field checks name a lost field before the whole-struct comparison at the end.
  EXPECT_EQ(read.WebDeliveryMode, 1);
  EXPECT_EQ(read.WebUrl, d.WebUrl);
  EXPECT_EQ(read.WebPortNumber, d.WebPortNumber);
  EXPECT_EQ(read.WebLogin, d.WebLogin);
  EXPECT_EQ(read.WebLoginPassword, d.WebLoginPassword);
  EXPECT_EQ(read.SendSwitches, d.SendSwitches);
  EXPECT_EQ(read.ExceptionFilters, d.ExceptionFilters);
  EXPECT_EQ(read.CustomizedTexts, d.CustomizedTexts);
  EXPECT_TRUE(read == d) << "a field was lost on the way through the shared copy";
}
