/*
 * Tests the facility's two mail senders, the MAPI one and the mailto one, by pointing them at a
 * stub MAPI library and a recording mailto program that both write what they receive into one
 * record file. The fixture sets registry values so that the default mail client resolves to the
 * stub library and the mailto open command runs the recorder. Environment variables tell both
 * programs where to record and how the stub should answer. Each test checks the recorded text and
 * the facility's last internal warning.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "crash/capture/handler/EInternalError.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "crash/report/transport/EDelivery.h"
#include "crash/report/transport/EMailto.h"
#include "crash/report/transport/EMailtoText.h"
#include "crash/report/transport/EMapiMail.h"
#include "tests/support/Files.h"
#include "tests/support/Registry.h"

// The mail client of the private prefix is our stub MAPI library, and the mailto command our
// recording program (Wine's own client reports success, sends nothing and starts a browser).
namespace {

class MailClients : public ::testing::Test {
protected:
  // Clears any warning from an earlier test and deletes the answer and stay variables (a null
  // value removes them), so a case that set them does not leak into the next test. The two small
  // files written here are what the tests attach.
  void SetUp() override {
    ClearInternalWarning();
    SetEnvironmentVariableA("MAPI_STUB_RECORD", record_.c_str());
    SetEnvironmentVariableA("MAILTO_RECORD", record_.c_str());
    SetEnvironmentVariableA("MAPI_STUB_ANSWER", nullptr);
    SetEnvironmentVariableA("MAILTO_STAY_MS", nullptr);
    testsupport::WriteWhole(files_.Path("report.txt"), "report\r\n");
    testsupport::WriteWhole(files_.Path("Screenshot.png"), "png");
  }
  // When nothing was written, the fallback text comes back, and several tests compare against it
  // to show that neither stub was reached.
  std::string Recorded() const { return testsupport::ReadWhole(record_, "(nothing recorded)"); }
  std::string File(const std::string& name) const { return files_.Path(name); }

  // files_ must be declared before record_, because members are built in declaration order and
  // record_ takes its path from files_.
  testsupport::TScratchFolderA files_{"mailclients"};
  const std::string record_ = files_.Path("record.txt");
  // These three values route the lookups: the default client's name, that client's library path,
  // and the mailto command with %1 standing for the URL. Tests replace them through Set.
  testsupport::TRegistryValue client_{HKEY_CURRENT_USER, "Software\\Clients\\Mail", "", "QuintaraStub"};
  testsupport::TRegistryValue library_{HKEY_CURRENT_USER, "Software\\Clients\\Mail\\QuintaraStub", "DLLPath",
                                       MAPI_STUB_PATH};
  testsupport::TRegistryValue mailto_{HKEY_LOCAL_MACHINE, "Software\\Classes\\mailto\\shell\\open\\command", "",
                                      std::string("\"") + MAILTO_RECORDER_PATH + "\" \"%1\""};
};

}  // namespace

// The subject has %REPORT_APP% expanded and its line break turned into a space. The two recipients
// are split at the semicolon and given an SMTP: prefix. The missing file is left out, and the
// screenshot is listed before the report file.
TEST_F(MailClients, MapiMessageAsTheClientGetsIt) {
  SetEnvironmentVariableA("REPORT_APP", "Updater");
  EXPECT_TRUE(SendMAPIMail("dev@example.test; ops@example.test", "Bug in %REPORT_APP%\r\nnext", "Body text",
                           {File("report.txt"), File("missing.txt")}, {File("Screenshot.png")}, true));
  EXPECT_FALSE(DeliveryState().MailCancelled);
  EXPECT_EQ(Recorded(),
            "logon parent=0 profile=(null) password=(null) flags=1\n"
            "send session=24149 parent=0 flags=9\n"
            "subject=Bug in Updater next\n"
            "note=Body text\n"
            "recipient class=1 name=dev@example.test address=SMTP:dev@example.test\n"
            "recipient class=1 name=ops@example.test address=SMTP:ops@example.test\n"
            "file position=4294967295 path=" +
                File("Screenshot.png") +
                " name=Screenshot.png\n"
                "file position=4294967295 path=" +
                File("report.txt") +
                " name=report.txt\n"
                "logoff session=24149 parent=0\n");
}

TEST_F(MailClients, OnTheMainThreadTheMainWindowIsTheParent) {
  HWND window = CreateWindowExA(0, "STATIC", "Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_TRUE(window);
  // Makes this thread count as the main thread so the window just created is taken as the parent,
  // then restores the real ID before any expectation can fail.
  const DWORD mainThread = Facility().MainThreadID;
  Facility().MainThreadID = GetCurrentThreadId();
  EXPECT_TRUE(SendMAPIMail("dev@example.test", "s", "b", {}, {}, false));
  Facility().MainThreadID = mainThread;
  DestroyWindow(window);
  const std::string parent = "parent=" + std::to_string(reinterpret_cast<ULONG_PTR>(window));
  const std::string recorded = Recorded();
  EXPECT_NE(recorded.find("logon " + parent), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("send session=24149 " + parent), std::string::npos) << recorded;
}

TEST_F(MailClients, FilesAreSentUnderTheirAttachmentNames) {
  // With these switches the attachment name gets the computer name and the stamp inserted before
  // the extension, each after a double underscore. The settings are reset afterwards so later
  // tests see plain names.
  DeliveryState().Attachments.SendSwitches = 0x300;  // computer name and time stamp
  DeliveryState().Attachments.ComputerName = "PC1";
  DeliveryState().Attachments.TimeStamp = "20261213010203";
  EXPECT_TRUE(SendMAPIMail("dev@example.test", "s", "b", {File("report.txt")}, {}, false));
  DeliveryState().Attachments = TAttachmentSettings{};
  EXPECT_NE(Recorded().find("path=" + File("report.txt") + " name=report__PC1__20261213010203.txt\n"),
            std::string::npos)
      << Recorded();
}

// A cancel still counts as sent but sets MailCancelled. Each failure sets eeEmailMAPIError
// together with its own text.
TEST_F(MailClients, MapiAnswers) {
  const struct {
    const char* answer;
    bool sent;
    bool cancelled;
    const char* warning;
  } cases[] = {
      {"sent", true, false, ""},
      {"cancel", true, true, ""},  // sent, but no success to report
      {"failure", false, false, "Cannot send the MAPI message."},
      {"logon_failure", false, false, "Cannot LogOn into the MAPI service."},
  };
  for (const auto& c : cases) {
    ClearInternalWarning();
    // Removing the record makes Recorded show only this case.
    DeleteFileA(record_.c_str());
    SetEnvironmentVariableA("MAPI_STUB_ANSWER", c.answer);
    EXPECT_EQ(SendMAPIMailWithFileList("dev@example.test", "s", "b", File("report.txt") + ";", false), c.sent)
        << c.answer;
    EXPECT_EQ(DeliveryState().MailCancelled, c.cancelled) << c.answer;
    EXPECT_EQ(LastInternalWarningText(), c.warning) << c.answer;
    EXPECT_EQ(LastInternalWarningCode(), *c.warning ? eeEmailMAPIError : eeNone) << c.answer;
    // Logged off again in every case but a failed logon.
    EXPECT_EQ(Recorded().find("logoff") != std::string::npos, std::string(c.answer) != "logon_failure") << c.answer;
  }
}

// Forty files are offered, but only kMaxMapiFiles reach the client. Counting "\nfile " lines and
// finding file31 but not file32 shows the first ones are kept, in order.
TEST_F(MailClients, AtMost32MapiFiles) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back(File("file" + std::to_string(i) + ".txt"));
    testsupport::WriteWhole(names.back(), "x");
  }
  EXPECT_TRUE(SendMAPIMail("dev@example.test", "s", "b", names, {}, false));
  const std::string recorded = Recorded();
  std::size_t files = 0;
  for (std::size_t at = recorded.find("\nfile "); at != std::string::npos; at = recorded.find("\nfile ", at + 1))
    ++files;
  EXPECT_EQ(files, kMaxMapiFiles);
  EXPECT_NE(recorded.find(" name=file31.txt\n"), std::string::npos);
  EXPECT_EQ(recorded.find(" name=file32.txt\n"), std::string::npos);
}

// The no-send stub loads but lacks the functions, which gives a different warning from a library
// that cannot be loaded at all.
TEST_F(MailClients, MapiLibraries) {
  library_.Set(MAPI_STUB_NOSEND_PATH);
  EXPECT_FALSE(SendMAPIMail("dev@example.test", "s", "b", {}, {}, false));
  EXPECT_EQ(LastInternalWarningText(), "Cannot found the MAPI functions.");
  // Neither the client's library nor mapi32.dll (disabled for the tests) loads.
  library_.Set("C:\\no\\such\\mapi.dll");
  EXPECT_FALSE(SendMAPIMail("dev@example.test", "s", "b", {}, {}, false));
  EXPECT_EQ(LastInternalWarningText(), "Cannot open the MAPI dll.");
  EXPECT_EQ(Recorded(), "(nothing recorded)");
}

TEST_F(MailClients, MailtoCommandLine) {
  // The body is the message, then three line breaks, then the report, all encoded together. The
  // space in the subject becomes %20.
  EXPECT_TRUE(SendMailtoMail("dev@example.test,ops@example.test", "Bug 7", "Hello", "Report\r\n.\r\n"));
  const std::string expected = std::string("\"") + MAILTO_RECORDER_PATH +
                               "\" \"mailto:dev@example.test,ops@example.test?Subject=Bug%207&Body=" +
                               EncodeMailtoText("Hello\r\n\r\n\r\nReport\r\n.\r\n") + "\"";
  EXPECT_EQ(Recorded(), expected);
}

// A 40000-character report must be cut so the command stays within the Windows command-line limit,
// yet it keeps more than 32000 characters and ends with an encoded note saying it was shortened.
TEST_F(MailClients, MailtoReportOverTheCommandLineLimit) {
  const std::string report(40000, 'r');
  EXPECT_TRUE(SendMailtoMail("dev@example.test", "Big", "Hello", report));
  const std::string recorded = Recorded();
  EXPECT_LE(recorded.size(), 32766u);
  EXPECT_GT(recorded.size(), 32000u);
  EXPECT_NE(recorded.find(EncodeMailtoText("[The report was shortened to fit the command line.]")), std::string::npos);
}

// The recorder stays open for 8000 ms. Given 500 as its last argument, the call must still return
// within 6000 ms.
TEST_F(MailClients, AMailtoProgramThatStaysOpen) {
  SetEnvironmentVariableA("MAILTO_STAY_MS", "8000");
  const ULONGLONG start = GetTickCount64();
  EXPECT_TRUE(SendMailtoMail("dev@example.test", "s", "m", "r", 500));
  EXPECT_LT(GetTickCount64() - start, 6000u);
}

// A quote could end the quoted %1 and add arguments, and an angle bracket is refused for MAPI.
// Both are rejected before either program records anything.
TEST_F(MailClients, AddressesNoMailShouldGoTo) {
  EXPECT_FALSE(SendMailtoMail("dev@example.test\" --evil \"x", "s", "m", "r"));
  EXPECT_EQ(LastInternalWarningCode(), eeEmailShellError);
  EXPECT_FALSE(SendMAPIMail("dev@example.test>", "s", "b", {}, {}, false));
  EXPECT_EQ(LastInternalWarningCode(), eeEmailMAPIError);
  EXPECT_EQ(Recorded(), "(nothing recorded)");
}

// A command naming a program that does not exist fails with the shell error code and some warning
// text.
TEST_F(MailClients, AMailtoProgramThatCannotStart) {
  mailto_.Set("\"C:\\no\\such\\mailer.exe\" \"%1\"");
  EXPECT_FALSE(SendMailtoMail("dev@example.test", "s", "m", "r"));
  EXPECT_EQ(LastInternalWarningCode(), eeEmailShellError);
  EXPECT_FALSE(LastInternalWarningText().empty());
}
