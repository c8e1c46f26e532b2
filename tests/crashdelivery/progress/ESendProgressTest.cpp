#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "crash/capture/ECore.h"
#include "crash/report/EDelivery.h"
#include "crash/report/ESendReport.h"
#include "tests/crashmail/MailPeers.h"
#include "tests/support/Dialogs.h"
#include "tests/support/Files.h"

// A windowed program (the progress dialog is never shown for a console one) sends through a
// scripted server whose replies come in pieces, slow enough to watch the dialog at work.
using namespace mailpeers;

namespace {

struct TSeen {
  HWND Dialog = nullptr;
  std::string Status;
};

// The progress dialog and the first status text it shows.
TSeen WatchProgress() {
  TSeen seen;
  seen.Dialog = testsupport::WaitForDialog(20000, 0, "Send.");
  for (int i = 0; seen.Dialog && i < 400 && seen.Status.empty(); ++i) {
    char text[256] = "";
    GetDlgItemTextA(seen.Dialog, 100, text, sizeof text);
    seen.Status = text;
    if (seen.Status.empty()) Sleep(10);
  }
  return seen;
}

}  // namespace

TEST(SendProgress, ShownWhileTheMailGoesOutAndGoneAfter) {
  testsupport::TScratchFolderA files{"sendprogress"};
  TVidedoModuleOptions options{""};
  options.Set(&TVidedoOptionsData::MailDeliveryMode, std::uint8_t{2});
  options.Set(&TVidedoOptionsData::SmtpHost, std::string("127.0.0.1"));
  options.Set(&TVidedoOptionsData::SmtpPort, ScriptedPort("split_fast"));
  options.Set(&TVidedoOptionsData::SmtpSender, std::string("reporter@example.test"));
  options.Set(&TVidedoOptionsData::MailRecipients, std::string("dev@example.test"));
  // The progress dialog, top-most; no result box.
  options.Set(&TVidedoOptionsData::SendSwitches, std::uint16_t{0x01});
  options.Set(&TVidedoOptionsData::BehaviourSwitches, std::uint16_t{0});
  TReportDelivery delivery;
  delivery.Options = &options;
  delivery.ReportText = "report";
  delivery.Attachments.TempFolder = files.Dir();

  TSeen seen;
  std::jthread watcher([&seen] { seen = WatchProgress(); });
  EXPECT_TRUE(SendBugReport(delivery)) << DeliveryState().WarningText;
  watcher.join();
  ASSERT_NE(seen.Dialog, nullptr);
  EXPECT_EQ(seen.Status.rfind("Message 1/1: ", 0), 0u) << seen.Status;
  EXPECT_TRUE(testsupport::WaitUntilGone(seen.Dialog, 5000));
  EXPECT_EQ(DeliveryState().SendProgressDialog, nullptr);
}
