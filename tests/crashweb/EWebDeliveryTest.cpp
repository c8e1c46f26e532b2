/*
 * Runs whole report deliveries against local HTTP, HTTPS, FTP and proxy test servers, then checks
 * what those servers recorded. The fixture registers one handler whose action and error
 * notifications are logged into events_ as A or E plus the number. They are also passed to
 * onEvent_, whose bool pointer lets a test veto the upload or ask for another attempt. Each test
 * adjusts the web options, builds a request with Request() and calls SendBugReport; failures are
 * read back as the last internal warning. Web modes 1, 2 and 3 are used for HTTP, HTTPS and FTP.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "crash/capture/handler/ECore.h"
#include "crash/capture/handler/EEvents.h"
#include "crash/capture/handler/EInternalError.h"
#include "crash/report/transport/EDelivery.h"
#include "crash/report/delivery/ESendReport.h"
#include "crash/report/transport/EWebUpload.h"
#include "tests/crashweb/WebPeers.h"
#include "tests/support/Files.h"

using namespace webpeers;

namespace {

// Fixed time stamp, so the archive name sent is known ahead as kArchiveName.
constexpr const char* kStamp = "20261213014500";

class WebDelivery : public ::testing::Test {
protected:
  void SetUp() override {
    // Set when the run has no WinInet; such runs only check the missing-library warning at the
    // end.
    if (std::getenv("WEB_NO_WININET")) GTEST_SKIP() << "run without WinInet";
    // The failed posts made here are read from the last warning, not answered in boxes.
    ShowInternalWarnings(false);
    CreateDirectoryA(Temp().c_str(), nullptr);
    CreateDirectoryA(LogFolder().c_str(), nullptr);
    testsupport::WriteWhole(files_.Path("extra.bin"), "extra file");
    // Mail off and web mode 1, so only the HTTP upload runs unless a test changes the mode.
    options_.Set(&TVidedoOptionsData::MailDeliveryMode, std::uint8_t{0});
    options_.Set(&TVidedoOptionsData::WebDeliveryMode, std::uint8_t{1});
    options_.Set(&TVidedoOptionsData::WebUrl, std::string("http://127.0.0.1/upload/report.php"));
    // The port is given apart from the URL, which carries none.
    options_.Set(&TVidedoOptionsData::WebPortNumber, std::uint32_t{HttpPort()});
    options_.Set(&TVidedoOptionsData::WebLogin, std::string());
    options_.Set(&TVidedoOptionsData::WebLoginPassword, std::string());
    options_.Set(&TVidedoOptionsData::ProxyUrl, std::string());
    options_.Set(&TVidedoOptionsData::AppendToLog, false);
    // The time stamp in the names sent; no dialogs.
    options_.Set(&TVidedoOptionsData::SendSwitches, std::uint16_t{0x100});
    options_.Set(&TVidedoOptionsData::BehaviourSwitches, std::uint16_t{0});
    options_.Set(&TVidedoOptionsData::ZipArchivePassword, std::string());
    // Both notifications go through Heard, so their combined order can be compared as one string.
    handler_->OnExceptionActionNotify = [this](const TVidedoExceptionRecord&, std::int32_t action, void* data) {
      Heard("A", action, data);
    };
    handler_->OnExceptionErrorNotify = [this](const TVidedoExceptionRecord&, std::int32_t error, void* data) {
      Heard("E", error, data);
    };
    // Registered only after both callbacks are set. TearDown removes it and clears the process
    // proxy, so neither reaches the next test.
    DazideRudHandlers().Add(handler_);
  }
  void TearDown() override {
    DazideRudHandlers().Remove(handler_);
    SetUploadProxy({});
  }

  // Builds a fresh delivery on each call, reading the send switches from the current options so
  // the sent names carry the stamp. The extra file is attached along with the log.
  TReportDelivery Request() {
    TReportDelivery delivery;
    delivery.Options = &options_;
    delivery.ReportText = "Report line";
    TAttachmentSettings& files = delivery.Attachments;
    files.SendSwitches = options_.Get(&TVidedoOptionsData::SendSwitches);
    files.LogFileName = LogFolder() + "crash.log";
    files.TempFolder = Temp();
    files.AttachedFileList = files_.Path("extra.bin");
    files.TimeStamp = kStamp;
    return delivery;
  }

  // The data pointer is handed on as bool* so tests can write a veto or a retry request into it.
  void Heard(const char* kind, int number, void* data) {
    events_ += kind + std::to_string(number) + " ";
    if (onEvent_) onEvent_(kind + std::to_string(number), static_cast<bool*>(data));
  }

  std::string Temp() const { return files_.Path("temp\\"); }
  std::string LogFolder() const { return files_.Path("log\\"); }

  testsupport::TScratchFolderA files_{"webdelivery"};
  TVidedoModuleOptions options_{""};
  std::string events_;
  std::function<void(const std::string&, bool*)> onEvent_;
  std::shared_ptr<TDazideRudEvents> handler_ = std::make_shared<TDazideRudEvents>();
};

const std::string kArchiveName = std::string("BugReport__") + kStamp + ".zip";

TEST_F(WebDelivery, TheArchiveIsPostedWithTheProgramsFields) {
  // Each string is name=value; the server records the value under field.name.
  handler_->OnCustomWebFieldsRequest = [](const TVidedoExceptionRecord&, TStringList& list) {
    list.Add("reporter=QA team");
  };
  EXPECT_TRUE(SendBugReport(Request()));
  EXPECT_EQ(LastInternalWarningCode(), eeNone) << LastInternalWarningText();
  // A6 comes before the upload and A7 after it; no E event means no error reached the handler.
  EXPECT_EQ(events_, "A6 A7 ");
  EXPECT_EQ(Recorded("/upload/report.php", "field.reporter"), "QA team");
  EXPECT_EQ(Recorded("/upload/report.php", "file.el_upload_file_0.filename"), kArchiveName);
  // The archive is recognised by the zip signature, and the temporary BugReport.zip must be gone
  // afterwards.
  EXPECT_EQ(Recorded("/upload/report.php", "file.el_upload_file_0.data").substr(0, 4), "PK\x03\x04");
  EXPECT_FALSE(testsupport::Exists(Temp() + "BugReport.zip"));
}

TEST_F(WebDelivery, EachModeReachesItsPeer) {
  // The FTP server stores into its outbox, so the target folder must exist first.
  CreateDirectoryA((std::string(WEB_OUTBOX) + "\\ftp\\reports").c_str(), nullptr);
  const struct {
    std::uint8_t mode;
    std::string url;
    std::uint32_t port;
    std::string user;
    std::string password;
  } cases[] = {
      {2, "https://127.0.0.1/secure/report.php", HttpsPort(), "", ""},
      {3, "ftp://127.0.0.1/reports", FtpPort(), kFtpUser, kFtpPassword},
      {1, "http://127.0.0.1/login/report.php", HttpPort(), kSiteUser, kSitePassword},
  };
  // The same options object is changed in place for each mode; Request() reads it afresh each
  // time.
  for (const auto& c : cases) {
    options_.Set(&TVidedoOptionsData::WebDeliveryMode, c.mode);
    options_.Set(&TVidedoOptionsData::WebUrl, c.url);
    options_.Set(&TVidedoOptionsData::WebPortNumber, c.port);
    options_.Set(&TVidedoOptionsData::WebLogin, c.user);
    options_.Set(&TVidedoOptionsData::WebLoginPassword, c.password);
    EXPECT_TRUE(SendBugReport(Request())) << c.url << ": " << LastInternalWarningText();
  }
  EXPECT_EQ(Recorded("/secure/report.php", "file.el_upload_file_0.filename"), kArchiveName);
  EXPECT_EQ(FtpReceived("reports\\" + kArchiveName).substr(0, 2), "PK");
  EXPECT_EQ(Recorded("/login/report.php", "file.el_upload_file_0.filename"), kArchiveName);
}

TEST_F(WebDelivery, FailuresBecomeWarnings) {
  // Each mode yields its own warning code. Only a prefix of the text is compared, since the rest
  // of the FTP reply comes from the server. Login and password both take the user name, so the FTP
  // row logs in as the reader, who may not write.
  const struct {
    std::uint8_t mode;
    std::string url;
    std::uint32_t port;
    std::string user;
    TDazideRudErrorCode code;
    std::string text;
  } cases[] = {
      {1, "http://127.0.0.1/status/404/report.php", HttpPort(), "", eeWebHTTPError, "HTTP error code: 404 (NOT FOUND)"},
      {2, "https://127.0.0.1/status/500/report.php", HttpsPort(), "", eeWebHTTPSError,
       "HTTPS error code: 500 (INTERNAL SERVER ERROR)"},
      {3, "ftp://127.0.0.1/", FtpPort(), kFtpReader, eeWebFTPError, "FTP error code: 550 (550 "},
  };
  for (const auto& c : cases) {
    events_.clear();
    options_.Set(&TVidedoOptionsData::WebDeliveryMode, c.mode);
    options_.Set(&TVidedoOptionsData::WebUrl, c.url);
    options_.Set(&TVidedoOptionsData::WebPortNumber, c.port);
    options_.Set(&TVidedoOptionsData::WebLogin, c.user);
    options_.Set(&TVidedoOptionsData::WebLoginPassword, c.user);
    EXPECT_FALSE(SendBugReport(Request())) << c.url;
    EXPECT_EQ(LastInternalWarningCode(), c.code) << c.url;
    EXPECT_EQ(LastInternalWarningText().substr(0, c.text.size()), c.text) << c.url;
    // E7 falls between A6 and A7, so the error handler runs before the closing action notice.
    EXPECT_EQ(events_, "A6 E7 A7 ") << c.url;
  }
}

TEST_F(WebDelivery, OneMoreAttemptWhenTheErrorHandlerAsks) {
  options_.Set(&TVidedoOptionsData::WebUrl, std::string("http://127.0.0.1/status/503/retry.php"));
  // On the first error the URL is switched to a working one and retry is set. The next attempt
  // picks up the new URL, so exactly one E7 and one A6 appear.
  onEvent_ = [this](const std::string& event, bool* retry) {
    if (event != "E7") return;
    options_.Set(&TVidedoOptionsData::WebUrl, std::string("http://127.0.0.1/upload/retried.php"));
    *retry = true;
  };
  EXPECT_TRUE(SendBugReport(Request()));
  EXPECT_EQ(events_, "A6 E7 A7 ");
  EXPECT_EQ(Recorded("/upload/retried.php", "file.el_upload_file_0.filename"), kArchiveName);
}

// Each attempt asks the program's handlers for their fields again; the retried post carries each
// of them once.
TEST_F(WebDelivery, ARetryPostsEachFieldOnce) {
  // The handler adds both fields on every attempt, yet the retried post must list each name once,
  // in order.
  handler_->OnCustomWebFieldsRequest = [](const TVidedoExceptionRecord&, TStringList& list) {
    list.Add("reporter=QA team");
    list.Add("build=1234");
  };
  options_.Set(&TVidedoOptionsData::WebUrl, std::string("http://127.0.0.1/status/503/fields.php"));
  onEvent_ = [this](const std::string& event, bool* retry) {
    if (event != "E7") return;
    options_.Set(&TVidedoOptionsData::WebUrl, std::string("http://127.0.0.1/upload/retried-fields.php"));
    *retry = true;
  };
  EXPECT_TRUE(SendBugReport(Request()));
  EXPECT_EQ(events_, "A6 E7 A7 ");
  EXPECT_EQ(Recorded("/upload/retried-fields.php", "fields"), "reporter\nbuild\n");
  EXPECT_EQ(Recorded("/upload/retried-fields.php", "field.build"), "1234");
}

TEST_F(WebDelivery, AHandlerMayVetoTheUpload) {
  ForgetRecorded("/upload/vetoed.php");
  options_.Set(&TVidedoOptionsData::WebUrl, std::string("http://127.0.0.1/upload/vetoed.php"));
  onEvent_ = [](const std::string& event, bool* send) {
    // Setting the flag to false on A6 stops the send: no A7, no request and a false result.
    if (event == "A6") *send = false;
  };
  EXPECT_FALSE(SendBugReport(Request()));
  EXPECT_EQ(events_, "A6 ");
  EXPECT_EQ(Recorded("/upload/vetoed.php", "method"), "<none>");
}

TEST_F(WebDelivery, TheOptionsProxyCarriesTheUpload) {
  options_.Set(&TVidedoOptionsData::WebUrl, std::string("http://127.0.0.1/proxied/report.php"));
  // A proxy URL without a port takes ProxyPortNumber. The recorded Via header shows the request
  // passed through the proxy.
  options_.Set(&TVidedoOptionsData::ProxyUrl, std::string("127.0.0.1"));
  options_.Set(&TVidedoOptionsData::ProxyPortNumber, ProxyPort());
  options_.Set(&TVidedoOptionsData::ProxyLogin, std::string(kProxyUser));
  options_.Set(&TVidedoOptionsData::ProxyLoginPassword, std::string(kProxyPassword));
  EXPECT_TRUE(SendBugReport(Request())) << LastInternalWarningText();
  EXPECT_NE(Recorded("/proxied/report.php", "via").find("tinyproxy"), std::string::npos);
}

TEST(NoWinInet, TheUploadWarningNamesTheLibrary) {
  // Runs only without WinInet. The HTTPS mode must then fail with code -1 and a message naming the
  // library.
  if (!std::getenv("WEB_NO_WININET")) GTEST_SKIP() << "WinInet is there";
  testsupport::TScratchFolderA files("nowininet");
  TVidedoModuleOptions options("");
  options.Set(&TVidedoOptionsData::MailDeliveryMode, std::uint8_t{0});
  options.Set(&TVidedoOptionsData::WebDeliveryMode, std::uint8_t{2});
  options.Set(&TVidedoOptionsData::WebUrl, std::string("https://127.0.0.1/report.php"));
  options.Set(&TVidedoOptionsData::SendSwitches, std::uint16_t{0});
  TReportDelivery delivery;
  delivery.Options = &options;
  delivery.Attachments.LogFileName = files.Path("crash.log");
  delivery.Attachments.TempFolder = files.Path("");
  EXPECT_FALSE(SendBugReport(delivery));
  EXPECT_EQ(LastInternalWarningCode(), eeWebHTTPSError);
  EXPECT_EQ(LastInternalWarningText(), "HTTPS error code: -1 - Cannot find the \"wininet.dll\" library.");
}

}  // namespace
