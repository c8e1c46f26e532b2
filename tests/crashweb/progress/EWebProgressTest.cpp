#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "crash/capture/handler/ECore.h"
#include "crash/report/transport/EDelivery.h"
#include "crash/report/delivery/ESendProgress.h"
#include "crash/report/delivery/ESendReport.h"
#include "tests/crashweb/WebPeers.h"
#include "tests/support/Dialogs.h"
#include "tests/support/Files.h"

// A windowed program (the progress dialog is never shown for a console one) uploads to a page of
// the site that answers only when the test has seen the dialog.
using namespace webpeers;

namespace {

struct TSeen {
  HWND Dialog = nullptr;
  std::string Status;
  int Position = -1;
};

// The progress dialog once the whole report is on its way (its last step's text and the full
// bar, which the upload sets one after the other), then the site may answer.
TSeen WatchUpload() {
  TSeen seen;
  seen.Dialog = testsupport::WaitForDialog(20000, 0, "Send.");
  for (int i = 0; seen.Dialog && i < 2000; ++i) {
    char text[256] = "";
    GetDlgItemTextA(seen.Dialog, 100, text, sizeof text);
    seen.Status = text;
    seen.Position = static_cast<int>(SendDlgItemMessageA(seen.Dialog, 101, PBM_GETPOS, 0, 0));
    if (seen.Status == "Sending message..." && seen.Position == 100) break;
    Sleep(10);
  }
  testsupport::WriteWhole(std::string(WEB_OUTBOX) + "\\release", "");
  return seen;
}

}  // namespace

TEST(WebProgress, ShownWhileTheReportGoesUpAndGoneAfter) {
  testsupport::TScratchFolderA files{"webprogress"};
  TVidedoModuleOptions options{""};
  options.Set(&TVidedoOptionsData::MailDeliveryMode, std::uint8_t{0});
  options.Set(&TVidedoOptionsData::WebDeliveryMode, std::uint8_t{1});
  options.Set(&TVidedoOptionsData::WebUrl, std::string("http://127.0.0.1/held/report.php"));
  options.Set(&TVidedoOptionsData::WebPortNumber, std::uint32_t{HttpPort()});
  // The progress dialog, top-most; no result box.
  options.Set(&TVidedoOptionsData::SendSwitches, std::uint16_t{0x01});
  options.Set(&TVidedoOptionsData::BehaviourSwitches, std::uint16_t{0});
  TReportDelivery delivery;
  delivery.Options = &options;
  delivery.ReportText = "report";
  delivery.Attachments.LogFileName = files.Path("crash.log");
  delivery.Attachments.TempFolder = files.Dir();

  // The first dialog of the process: it may come up only after the upload's first steps, and
  // still shows where the upload is.

  TSeen seen;
  std::jthread watcher([&seen] { seen = WatchUpload(); });
  EXPECT_TRUE(SendBugReport(delivery)) << LastInternalWarningText();
  watcher.join();
  ASSERT_NE(seen.Dialog, nullptr);
  EXPECT_EQ(seen.Status, "Sending message...");
  EXPECT_EQ(seen.Position, 100);
  EXPECT_TRUE(testsupport::WaitUntilGone(seen.Dialog, 5000));
  EXPECT_EQ(DeliveryState().SendProgressDialog, nullptr);
  EXPECT_EQ(Recorded("/held/report.php", "method"), "POST");
}
