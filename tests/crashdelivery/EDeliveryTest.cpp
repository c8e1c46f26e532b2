#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crash/capture/handler/ECore.h"
#include "crash/capture/handler/EEvents.h"
#include "crash/capture/handler/EInternalError.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "crash/report/transport/EDelivery.h"
#include "crash/report/writer/EKeptReports.h"
#include "crash/report/delivery/ESendReport.h"
#include "crash/report/delivery/ESendThread.h"
#include "tests/crashmail/MailPeers.h"
#include "tests/crashweb/WebPeers.h"
#include "tests/support/Dialogs.h"
#include "tests/support/Files.h"
#include "tests/support/Registry.h"

// The messages that reach aiosmtpd are kept by mail_peers.py and checked afterwards by
// check_delivery.py (Python's email package, the archive with zipfile and unzip -t), which finds
// each by its subject. What the uploads sent is read from the web peers of web_peers.py.
using namespace mailpeers;
using namespace webpeers;

namespace {

constexpr const char* kStamp = "20261213014500";
constexpr const char* kReport = "Report line\r\n.\r\nlast line";
// A report the log holds from before: a log keeps only reports with a table.
constexpr const char* kEarlierReport = "Earlier report\r\n------\r\n| row |\r\n------";

// Bytes 0-255 over and over, as check_delivery.py expects them.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 5) & 0xFF);
  return bytes;
}

class Delivery : public ::testing::Test {
protected:
  void SetUp() override {
    // The failed sends made here are read from the last warning, not answered in boxes.
    ShowInternalWarnings(false);
    CreateDirectoryA(Temp().c_str(), nullptr);
    CreateDirectoryA(LogFolder().c_str(), nullptr);
    testsupport::WriteWhole(files_.Path("extra.bin"), Pattern(70000));
    options_.Set(&TVidedoOptionsData::MailDeliveryMode, std::uint8_t{2});
    options_.Set(&TVidedoOptionsData::WebDeliveryMode, std::uint8_t{0});
    options_.Set(&TVidedoOptionsData::SmtpHost, std::string("127.0.0.1"));
    options_.Set(&TVidedoOptionsData::SmtpPort, PlainPort());
    options_.Set(&TVidedoOptionsData::SmtpSender, std::string("reporter@example.test"));
    options_.Set(&TVidedoOptionsData::MailRecipients, std::string("dev@example.test"));
    options_.Set(&TVidedoOptionsData::MailBody, std::string("The program failed."));
    options_.Set(&TVidedoOptionsData::AppendToLog, false);
    // The time stamp in the names sent; no dialogs.
    options_.Set(&TVidedoOptionsData::SendSwitches, std::uint16_t{0x100});
    options_.Set(&TVidedoOptionsData::BehaviourSwitches, std::uint16_t{0});
    options_.Set(&TVidedoOptionsData::ZipArchivePassword, std::string());
    handler_->OnExceptionActionNotify = [this](const TVidedoExceptionRecord&, std::int32_t action, void* data) {
      Heard("A", action, data);
    };
    handler_->OnExceptionErrorNotify = [this](const TVidedoExceptionRecord&, std::int32_t error, void* data) {
      Heard("E", error, data);
    };
    DazideRudHandlers().Add(handler_);
  }
  void TearDown() override { DazideRudHandlers().Remove(handler_); }

  void Subject(const std::string& subject) { options_.Set(&TVidedoOptionsData::MailSubject, subject); }

  TReportDelivery Request() {
    TReportDelivery delivery;
    delivery.Options = &options_;
    delivery.ReportText = kReport;
    TAttachmentSettings& files = delivery.Attachments;
    files.SendSwitches = options_.Get(&TVidedoOptionsData::SendSwitches);
    files.LogFileName = LogFolder() + "crash.log";
    files.TempFolder = Temp();
    files.AttachedFileList = files_.Path("extra.bin") + ";" + files_.Path("missing.bin");
    files.TimeStamp = kStamp;
    return delivery;
  }

  // What the program's handlers heard, as "A4" (action 4) or "E5" (error 5); data is the flag
  // the event may change.
  void Heard(const char* kind, int number, void* data) {
    events_ += kind + std::to_string(number) + " ";
    if (onEvent_) onEvent_(kind + std::to_string(number), static_cast<bool*>(data));
  }

  // Every file the delivery made for sending is gone again.
  void ExpectTemporaryFilesDeleted() const {
    for (const char* name : {"BugReport.zip", "crash.log", "crash.xml"})
      EXPECT_FALSE(testsupport::Exists(Temp() + name)) << name;
  }

  std::string Temp() const { return files_.Path("temp\\"); }
  std::string LogFolder() const { return files_.Path("log\\"); }

  testsupport::TScratchFolderA files_{"delivery"};
  TVidedoModuleOptions options_{""};
  std::string events_;
  std::function<void(const std::string&, bool*)> onEvent_;
  std::shared_ptr<TDazideRudEvents> handler_ = std::make_shared<TDazideRudEvents>();
};

// The message box of the calling process, closed; its text. "(no box)" when the delivery ended
// without one: a box holds the delivery until it is closed, so none can come after.
std::string CloseResultBox(const std::atomic<bool>& ended) {
  HWND box = nullptr;
  for (;;) {
    const bool over = ended.load();
    if ((box = testsupport::FindDialog())) break;
    if (over) return "(no box)";
    Sleep(20);
  }
  std::string text;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM into) -> BOOL CALLBACK {
        char className[16] = "", buffer[256] = "";
        GetClassNameA(child, className, sizeof className);
        if (lstrcmpiA(className, "Static") == 0 && GetWindowTextA(child, buffer, sizeof buffer) > 0)
          *reinterpret_cast<std::string*>(into) += buffer;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  return text;
}

// The report sent while a second thread answers the result box like a user; shown is what the
// box said.
bool SendClosingResultBox(const TReportDelivery& delivery, std::string& shown) {
  std::atomic<bool> ended{false};
  std::jthread closer([&] { shown = CloseResultBox(ended); });
  const bool sent = SendBugReport(delivery);
  ended = true;
  closer.join();
  return sent;
}

// The files that match, not counting a folder's "." and "..".
int CountFiles(const std::string& pattern) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do count += lstrcmpA(found.cFileName, ".") != 0 && lstrcmpA(found.cFileName, "..") != 0;
  while (FindNextFileA(search, &found));
  FindClose(search);
  return count;
}

// The mail client and the mailto program of tests/crashmail's stubs, registered while this lives;
// each writes what it was asked into its record file.
class TMailClientStubs {
public:
  TMailClientStubs(const std::string& mapiRecord, const std::string& mailtoRecord) {
    SetEnvironmentVariableA("MAPI_STUB_RECORD", mapiRecord.c_str());
    SetEnvironmentVariableA("MAILTO_RECORD", mailtoRecord.c_str());
  }
  ~TMailClientStubs() {
    for (const char* name : {"MAPI_STUB_RECORD", "MAILTO_RECORD", "MAPI_STUB_ANSWER"})
      SetEnvironmentVariableA(name, nullptr);
  }
  TMailClientStubs(const TMailClientStubs&) = delete;
  TMailClientStubs& operator=(const TMailClientStubs&) = delete;

private:
  testsupport::TRegistryValue client_{HKEY_CURRENT_USER, "Software\\Clients\\Mail", "", "QuintaraStub"};
  testsupport::TRegistryValue library_{HKEY_CURRENT_USER, "Software\\Clients\\Mail\\QuintaraStub", "DLLPath",
                                       MAPI_STUB_PATH};
  testsupport::TRegistryValue mailto_{HKEY_LOCAL_MACHINE, "Software\\Classes\\mailto\\shell\\open\\command", "",
                                      std::string("\"") + MAILTO_RECORDER_PATH + "\" \"%1\""};
};

constexpr const char* kSentBox = "The message was sent successfully.";
constexpr const char* kFailedBox = "Sorry, sending the message didn't work.";

}  // namespace

TEST_F(Delivery, ReportGoesOutBySmtpInOneArchive) {
  Subject("Delivered report");
  options_.Set(&TVidedoOptionsData::SendSwitches, std::uint16_t{0x108});
  // The program's handler adds a file of its own.
  testsupport::WriteWhole(files_.Path("added.txt"), "added by the program");
  handler_->OnAttachedFilesRequest = [this](const TVidedoExceptionRecord&, TStringList& list) {
    list.Add(files_.Path("added.txt"));
  };
  TReportDelivery delivery = Request();
  delivery.Attachments.SendSwitches = 0x108;
  EXPECT_TRUE(SendBugReport(delivery));
  EXPECT_EQ(LastInternalWarningCode(), eeNone) << LastInternalWarningText();
  EXPECT_EQ(events_, "A4 A5 ");
  ExpectTemporaryFilesDeleted();
}

enum class TTransport { Smtp, Mapi, Http, Ftp };

// A file held open for writing elsewhere cannot be read: the report goes with every other file and
// names the one left out (the mail below its text, an HTTP upload in its field "NotAttached").
// With nothing of the report readable nothing goes, and the user is not told that anything did;
// through the mail client, whose mail would carry the text alone, the mailto program gets the
// report in its body instead.
TEST_F(Delivery, AFileThatCannotBeReadStaysOutOfTheArchive) {
  const std::string locked = files_.Path("locked.log");
  testsupport::WriteWhole(locked, "written by the program");
  HANDLE holder = CreateFileA(locked.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const std::string mapiRecord = files_.Path("mapi.txt"), mailtoRecord = files_.Path("mailto.txt");
  const TMailClientStubs stubs(mapiRecord, mailtoRecord);
  options_.Set(&TVidedoOptionsData::SendSwitches, std::uint16_t{0x102});
  // subject: the mail's, and with "-" for its blanks the upload's page or folder at the web peers.
  const struct {
    const char* subject;
    TTransport transport;
    bool withReportFiles;
    bool sent;
    const char* box;
    TDazideRudErrorCode warning;
  } cases[] = {
      {"One file unreadable", TTransport::Smtp, true, true, kSentBox, eeNone},
      {"Nothing readable", TTransport::Smtp, false, false, kFailedBox, eeEmailSMTPError},
      {"Nothing readable by MAPI", TTransport::Mapi, false, true, kSentBox, eeNone},
      {"One file unreadable by HTTP", TTransport::Http, true, true, kSentBox, eeNone},
      {"Nothing readable by HTTP", TTransport::Http, false, false, kFailedBox, eeWebHTTPError},
      {"Nothing readable by FTP", TTransport::Ftp, false, false, kFailedBox, eeWebFTPError},
  };
  for (const auto& c : cases) {
    Subject(c.subject);
    std::string peerName = c.subject;
    for (char& ch : peerName)
      if (ch == ' ') ch = '-';
    const std::string page = "/upload/" + peerName + ".php", ftpFolder = std::string(WEB_OUTBOX) + "\\ftp\\" + peerName;
    options_.Set(&TVidedoOptionsData::MailDeliveryMode,
                 static_cast<std::uint8_t>(c.transport == TTransport::Smtp ? 2 : c.transport == TTransport::Mapi ? 1 : 0));
    options_.Set(&TVidedoOptionsData::WebDeliveryMode,
                 static_cast<std::uint8_t>(c.transport == TTransport::Http ? 1 : c.transport == TTransport::Ftp ? 3 : 0));
    if (c.transport == TTransport::Http) {
      options_.Set(&TVidedoOptionsData::WebUrl, "http://127.0.0.1" + page);
      options_.Set(&TVidedoOptionsData::WebPortNumber, std::uint32_t{HttpPort()});
      ForgetRecorded(page);
    } else if (c.transport == TTransport::Ftp) {
      options_.Set(&TVidedoOptionsData::WebUrl, "ftp://127.0.0.1/" + peerName);
      options_.Set(&TVidedoOptionsData::WebPortNumber, std::uint32_t{FtpPort()});
      options_.Set(&TVidedoOptionsData::WebLogin, std::string(kFtpUser));
      options_.Set(&TVidedoOptionsData::WebLoginPassword, std::string(kFtpPassword));
      CreateDirectoryA(ftpFolder.c_str(), nullptr);
    }
    DeleteFileA(mapiRecord.c_str());
    DeleteFileA(mailtoRecord.c_str());
    TReportDelivery delivery = Request();
    if (c.withReportFiles) {
      delivery.Attachments.AttachedFileList = files_.Path("extra.bin") + ";" + locked;
    } else {
      delivery.Attachments.AttachedFileList = locked;
      delivery.Attachments.LogFileName.clear();
    }
    ClearInternalWarning();
    std::string shown;
    EXPECT_EQ(SendClosingResultBox(delivery, shown), c.sent) << c.subject;
    EXPECT_EQ(shown, c.box) << c.subject;
    EXPECT_EQ(LastInternalWarningCode(), c.warning) << c.subject << ": " << LastInternalWarningText();
    if (!c.sent) {
      EXPECT_NE(LastInternalWarningText().find("Nothing to send"), std::string::npos) << LastInternalWarningText();
    }
    ExpectTemporaryFilesDeleted();
    // What reached the peer; the mails are read by check_delivery.py.
    if (c.transport == TTransport::Mapi) {
      EXPECT_EQ(testsupport::ReadWhole(mapiRecord, "<none>"), "<none>") << c.subject;
      EXPECT_NE(testsupport::ReadWhole(mailtoRecord, "")
                    .find("\"mailto:dev@example.test?Subject=Nothing%20readable%20by%20MAPI&Body=The%20program%20failed"
                          "%2E%0D%0A%0D%0A%0D%0AReport%20line%0D%0A%2E%0D%0Alast%20line\""),
                std::string::npos)
          << testsupport::ReadWhole(mailtoRecord, "<none>");
    } else if (c.transport == TTransport::Http && c.withReportFiles) {
      EXPECT_EQ(Recorded(page, "field.NotAttached"),
                "Files that could not be read and are not attached:\r\n" + locked + "\r\n");
      EXPECT_EQ(Recorded(page, "file.el_upload_file_0.filename"), std::string("BugReport__") + kStamp + ".zip");
      const std::string archive = Recorded(page, "file.el_upload_file_0.data");
      EXPECT_EQ(archive.substr(0, 4), "PK\x03\x04");
      EXPECT_NE(archive.find("extra.bin"), std::string::npos);
      EXPECT_EQ(archive.find("locked.log"), std::string::npos);
    } else if (c.transport == TTransport::Http) {
      EXPECT_EQ(Recorded(page, "method"), "<none>") << c.subject;
    } else if (c.transport == TTransport::Ftp) {
      EXPECT_EQ(CountFiles(ftpFolder + "\\*"), 0) << c.subject;
    }
  }
  CloseHandle(holder);
}

TEST_F(Delivery, TheWholeLogInTheMailBody) {
  // The log, read when the mail goes, holds an earlier report but not this one (its save was
  // kept out): the body carries both, this one last.
  Subject("Log in the body");
  testsupport::WriteWhole(LogFolder() + "crash.log", std::string(kEarlierReport) + "\r\n\r\n\r\n\r\n");
  options_.Set(&TVidedoOptionsData::WriteLogFile, true);
  options_.Set(&TVidedoOptionsData::AppendToLog, true);
  options_.Set(&TVidedoOptionsData::SendSwitches, std::uint16_t{0x104});
  TReportDelivery delivery = Request();
  delivery.Attachments.AppendToLog = true;
  delivery.Attachments.SendSwitches = 0x104;
  EXPECT_TRUE(SendBugReport(delivery));
  ExpectTemporaryFilesDeleted();
}

TEST_F(Delivery, ARefusedReportIsKeptBesideTheLog) {
  Subject("Refused report");
  options_.Set(&TVidedoOptionsData::SmtpPort, ScriptedPort("refuse_data"));
  options_.Set(&TVidedoOptionsData::BehaviourSwitches, std::uint16_t{0x20});
  // Eleven older reports, one of the name the new one gets, and an archive of someone else's.
  for (int i = 1; i <= 11; ++i)
    testsupport::WriteWhole(LogFolder() + "BugReport__202501010000" + (i < 10 ? "0" : "") + std::to_string(i) + ".zip",
                            "old");
  testsupport::WriteWhole(LogFolder() + "BugReport__" + kStamp + ".zip", "same name");
  testsupport::WriteWhole(LogFolder() + "notes.zip", "not ours");

  EXPECT_FALSE(SendBugReport(Request()));
  EXPECT_EQ(LastInternalWarningCode(), eeEmailSMTPError);
  EXPECT_EQ(LastInternalWarningText().rfind("[SMTP] ", 0), 0u) << LastInternalWarningText();
  EXPECT_NE(LastInternalWarningText().find("554"), std::string::npos) << LastInternalWarningText();
  EXPECT_EQ(events_, "A4 E5 A5 ");
  ExpectTemporaryFilesDeleted();

  // The new archive under a name of its own; of thirteen, the three first in sort order went.
  EXPECT_EQ(testsupport::ReadWhole(LogFolder() + "BugReport__" + kStamp + ".zip"), "same name");
  EXPECT_EQ(testsupport::ReadWhole(LogFolder() + "BugReport__" + kStamp + "_2.zip").substr(0, 2), "PK");
  EXPECT_EQ(CountFiles(LogFolder() + "BugReport*.zip"), kKeptReportLimit);
  for (const char* gone : {"01", "02", "03"})
    EXPECT_FALSE(testsupport::Exists(LogFolder() + "BugReport__202501010000" + gone + ".zip")) << gone;
  EXPECT_TRUE(testsupport::Exists(LogFolder() + "BugReport__20250101000004.zip"));
  EXPECT_TRUE(testsupport::Exists(LogFolder() + "notes.zip"));
}

TEST_F(Delivery, OneMoreAttemptWhenTheErrorHandlerAsks) {
  Subject("Retried report");
  // aiosmtpd refuses this recipient; the handler of the failure mends the address and retries.
  options_.Set(&TVidedoOptionsData::MailRecipients, std::string("refused@example.test"));
  onEvent_ = [this](const std::string& event, bool* retry) {
    if (event != "E5") return;
    options_.Set(&TVidedoOptionsData::MailRecipients, std::string("dev@example.test"));
    *retry = true;
  };
  EXPECT_TRUE(SendBugReport(Request()));
  EXPECT_EQ(events_, "A4 E5 A5 ");
}

TEST_F(Delivery, AHandlerBeforeTheMailVetoesIt) {
  Subject("Vetoed report");
  onEvent_ = [](const std::string& event, bool* sendResult) {
    if (event == "A4") *sendResult = false;
  };
  EXPECT_FALSE(SendBugReport(Request()));
  EXPECT_EQ(events_, "A4 ");
  ExpectTemporaryFilesDeleted();
}

TEST_F(Delivery, NothingConfiguredCountsAsSent) {
  options_.Set(&TVidedoOptionsData::MailDeliveryMode, std::uint8_t{0});
  EXPECT_TRUE(SendBugReport(Request()));
  EXPECT_EQ(events_, "");
  ExpectTemporaryFilesDeleted();
}

TEST_F(Delivery, TheResultIsShownInABox) {
  const struct {
    const char* subject;
    bool refused;
    const char* text;
  } cases[] = {
      {"Result shown", false, "The message was sent successfully."},
      {"Result shown refused", true, "Sorry, sending the message didn't work."},
  };
  for (const auto& c : cases) {
    Subject(c.subject);
    options_.Set(&TVidedoOptionsData::SendSwitches, std::uint16_t{0x102});
    if (c.refused) options_.Set(&TVidedoOptionsData::SmtpPort, ScriptedPort("refuse_data"));
    std::string shown;
    EXPECT_EQ(SendClosingResultBox(Request(), shown), !c.refused) << c.subject;
    EXPECT_EQ(shown, c.text) << c.subject;
  }
}

TEST_F(Delivery, OnItsOwnThreadTheDeliveryWaitsForTheDispatchLock) {
  Subject("Sent from its own thread");
  HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  onEvent_ = [started](const std::string&, bool*) { SetEvent(started); };
  {
    TLockGuard lock(Facility().DispatchLock);
    StartReportSending(Request(), true);
    // The handler still holds the lock: nothing of the delivery may run yet.
    EXPECT_EQ(WaitForSingleObject(started, 500), static_cast<DWORD>(WAIT_TIMEOUT));
  }
  EXPECT_EQ(WaitForSingleObject(started, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  // Done when the lock can be had again.
  TLockGuard done(Facility().DispatchLock);
  EXPECT_EQ(events_, "A4 A5 ");
  CloseHandle(started);
}

// Through the user's mail client: a send the user cancelled there is no success to announce and
// no reason to start the mailto program; a client that failed hands over to the mailto program.
TEST_F(Delivery, ThroughTheMailClient) {
  const std::string record = files_.Path("record.txt");
  const TMailClientStubs stubs(record, record);
  options_.Set(&TVidedoOptionsData::MailDeliveryMode, std::uint8_t{1});
  // The result box on.
  options_.Set(&TVidedoOptionsData::SendSwitches, std::uint16_t{0x102});
  Subject("Through the client");
  const struct {
    const char* answer;
    const char* box;
    bool mailtoStarted;
  } cases[] = {
      {"sent", "The message was sent successfully.", false},
      {"cancel", "(no box)", false},
      {"failure", "The message was sent successfully.", true},
  };
  for (const auto& c : cases) {
    DeleteFileA(record.c_str());
    SetEnvironmentVariableA("MAPI_STUB_ANSWER", c.answer);
    std::string shown;
    EXPECT_TRUE(SendClosingResultBox(Request(), shown)) << c.answer;
    EXPECT_EQ(shown, c.box) << c.answer;
    const std::string recorded = testsupport::ReadWhole(record, "");
    EXPECT_EQ(recorded.find("mailto:dev@example.test") != std::string::npos, c.mailtoStarted) << recorded;
    // The mail program gets the message and, behind it, the report (the log stays out of the
    // body: AppendToLog is off).
    if (c.mailtoStarted) {
      EXPECT_NE(recorded.find("&Body=The%20program%20failed%2E%0D%0A%0D%0A%0D%0AReport%20line%0D%0A%2E%0D%0Alast%20line"),
                std::string::npos)
          << recorded;
    }
  }
}
