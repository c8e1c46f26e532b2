#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "crash/capture/handler/ECore.h"
#include "crash/report/transport/EDelivery.h"
#include "crash/report/display/EDialogState.h"
#include "crash/report/delivery/ESendProgress.h"
#include "crash/report/delivery/ESendReport.h"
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
  // Pixels of the envelope's square that show the bitmap's transparent colour (magenta), and
  // those that differ from the dialog's background, as the screen shows the painted dialog.
  int Magenta = -1;
  int Drawn = -1;
};

// The dialog as the screen shows it, kept as a test artefact, with the envelope's square counted.
void LookAtDialog(TSeen& seen) {
  RECT client;
  GetClientRect(seen.Dialog, &client);
  const int width = client.right, height = client.bottom;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC screen = GetDC(seen.Dialog);
  HBITMAP image = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC memory = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(memory, image);
  BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  GdiFlush();
  const auto* pixels = static_cast<const std::uint32_t*>(bits);
  const std::uint32_t background = pixels[(height - 1) * width + 2] & 0xFFFFFF;
  seen.Magenta = seen.Drawn = 0;
  for (int y = 8; y < 40 && y < height; ++y)
    for (int x = 8; x < 40 && x < width; ++x) {
      const std::uint32_t pixel = pixels[y * width + x] & 0xFFFFFF;
      if (pixel == 0xFF00FF) ++seen.Magenta;
      if (pixel != background) ++seen.Drawn;
    }
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(width * height * 4);
  std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
  bytes.append(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
  bytes.append(static_cast<const char*>(bits), static_cast<std::size_t>(width * height * 4));
  testsupport::WriteWhole(PROGRESS_SHOT, bytes);
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(image);
  ReleaseDC(seen.Dialog, screen);
}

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
  if (seen.Dialog) {
    // Painted by now: the status text is written after the dialog came up.
    Sleep(100);
    LookAtDialog(seen);
  }
  return seen;
}

// A dialog ended is hidden first and destroyed afterwards: the delivery forgets it only then.
bool WaitUntilDestroyed(HWND dialog) {
  for (int i = 0; i < 500 && IsWindow(dialog); ++i) Sleep(10);
  return !IsWindow(dialog);
}

// Mail to a scripted server with the progress dialog, top-most; no result box.
void SetProgressMail(TVidedoModuleOptions& options) {
  options.Set(&TVidedoOptionsData::MailDeliveryMode, std::uint8_t{2});
  options.Set(&TVidedoOptionsData::SmtpHost, std::string("127.0.0.1"));
  options.Set(&TVidedoOptionsData::SmtpPort, ScriptedPort("split_fast"));
  options.Set(&TVidedoOptionsData::SmtpSender, std::string("reporter@example.test"));
  options.Set(&TVidedoOptionsData::MailRecipients, std::string("dev@example.test"));
  options.Set(&TVidedoOptionsData::SendSwitches, std::uint16_t{0x01});
  options.Set(&TVidedoOptionsData::BehaviourSwitches, std::uint16_t{0});
}

}  // namespace

TEST(SendProgress, ShownWhileTheMailGoesOutAndGoneAfter) {
  testsupport::TScratchFolderA files{"sendprogress"};
  TVidedoModuleOptions options{""};
  SetProgressMail(options);
  TReportDelivery delivery;
  delivery.Options = &options;
  delivery.ReportText = "report";
  // The log copy goes with the mail: a report with no file to send would send nothing.
  delivery.Attachments.LogFileName = files.Path("crash.log");
  delivery.Attachments.TempFolder = files.Dir();

  TSeen seen;
  std::jthread watcher([&seen] { seen = WatchProgress(); });
  EXPECT_TRUE(SendBugReport(delivery)) << LastInternalWarningText();
  watcher.join();
  ASSERT_NE(seen.Dialog, nullptr);
  EXPECT_EQ(seen.Status.rfind("Message 1/1: ", 0), 0u) << seen.Status;
  // The envelope is drawn, and its square's background lets the dialog's show through.
  EXPECT_GT(seen.Drawn, 50);
  EXPECT_EQ(seen.Magenta, 0);
  EXPECT_TRUE(WaitUntilDestroyed(seen.Dialog));
  EXPECT_EQ(DeliveryState().SendProgressDialog, nullptr);
}

// On the raising thread itself the dialog is modeless, that thread's own window kept answering by
// the delivery. Top-most it is centred in the work area (also when no exception dialog came
// before to measure it); a delivery meant for a thread of its own shows it in the work area's
// bottom-right corner.
TEST(SendProgress, ModelessOnTheRaisingThreadAndPlacedAsAsked) {
  static constexpr struct {
    bool directRun;
    std::uint16_t sendSwitches;
    bool topMost;
  } kCases[] = {
      {true, 0x01, true},
      {true, 0x81, false},
      {false, 0x81, false},
  };
  RECT area;
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    testsupport::TScratchFolderA files{"sendprogress"};
    TVidedoModuleOptions options{""};
    options.Set(&TVidedoOptionsData::MailDeliveryMode, std::uint8_t{2});
    options.Set(&TVidedoOptionsData::SmtpHost, std::string("127.0.0.1"));
    options.Set(&TVidedoOptionsData::SmtpPort, ScriptedPort("split_fast"));
    options.Set(&TVidedoOptionsData::SmtpSender, std::string("reporter@example.test"));
    options.Set(&TVidedoOptionsData::MailRecipients, std::string("dev@example.test"));
    options.Set(&TVidedoOptionsData::SendSwitches, c.sendSwitches);
    options.Set(&TVidedoOptionsData::BehaviourSwitches, std::uint16_t{0});
    TReportDelivery delivery;
    delivery.Options = &options;
    delivery.ReportText = "report";
    delivery.DirectRun = c.directRun;
    delivery.Attachments.LogFileName = files.Path("crash.log");
    delivery.Attachments.TempFolder = files.Dir();

    HWND dialog = nullptr;
    DWORD owner = 0;
    RECT placed{};
    std::jthread watcher([&] {
      dialog = testsupport::WaitForDialog(20000, 0, "Send.");
      if (!dialog) return;
      owner = GetWindowThreadProcessId(dialog, nullptr);
      GetWindowRect(dialog, &placed);
    });
    EXPECT_TRUE(SendBugReport(delivery)) << "row " << row << ": " << LastInternalWarningText();
    watcher.join();
    ASSERT_NE(dialog, nullptr) << "row " << row;
    EXPECT_EQ(owner == GetCurrentThreadId(), c.directRun) << "row " << row;
    if (c.topMost) {
      EXPECT_LE(std::abs((placed.left + placed.right) - (area.left + area.right)), 1) << "row " << row;
      EXPECT_LE(std::abs((placed.top + placed.bottom) - (area.top + area.bottom)), 1) << "row " << row;
    } else {
      EXPECT_TRUE(placed.right == area.right && placed.bottom == area.bottom) << "row " << row;
    }
    EXPECT_TRUE(WaitUntilDestroyed(dialog)) << "row " << row;
    EXPECT_EQ(DeliveryState().SendProgressDialog, nullptr) << "row " << row;
  }
}

// Each dialog is placed in the work area as it is when that dialog comes up: the one an earlier
// dialog measured (here, of a monitor that is gone since) does not count.
TEST(SendProgress, EachDialogMeasuresTheWorkAreaAgain) {
  RECT area;
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  DialogWorkArea = RECT{-1600, 0, -800, 600};
  testsupport::TScratchFolderA files{"sendprogress"};
  TVidedoModuleOptions options{""};
  SetProgressMail(options);
  TReportDelivery delivery;
  delivery.Options = &options;
  delivery.ReportText = "report";
  // The log copy goes with the mail: a report with no file to send would send nothing.
  delivery.Attachments.LogFileName = files.Path("crash.log");
  delivery.Attachments.TempFolder = files.Dir();
  RECT placed{};
  std::jthread watcher([&] {
    if (HWND dialog = testsupport::WaitForDialog(20000, 0, "Send.")) GetWindowRect(dialog, &placed);
  });
  EXPECT_TRUE(SendBugReport(delivery)) << LastInternalWarningText();
  watcher.join();
  EXPECT_LE(std::abs((placed.left + placed.right) - (area.left + area.right)), 1);
  EXPECT_LE(std::abs((placed.top + placed.bottom) - (area.top + area.bottom)), 1);
}

// Without the option, without anything to send with, or after an exception dialog that failed,
// the delivery goes on at once and no dialog is made.
TEST(SendProgress, NotShownWhenNotWanted) {
  static constexpr struct {
    std::uint16_t sendSwitches;
    std::uint8_t mailMode;
    bool dialogFailed;
  } kCases[] = {
      {0x00, 2, false},
      {0x01, 0, false},
      {0x01, 2, true},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    TVidedoModuleOptions options{""};
    options.Set(&TVidedoOptionsData::MailDeliveryMode, c.mailMode);
    options.Set(&TVidedoOptionsData::WebDeliveryMode, std::uint8_t{0});
    options.Set(&TVidedoOptionsData::SendSwitches, c.sendSwitches);
    TReportDelivery delivery;
    delivery.Options = &options;
    DialogFailed = c.dialogFailed;
    DialogPainted = false;
    StartSendProgress(delivery, true);
    EXPECT_EQ(DeliveryState().SendProgressDialog, nullptr) << "row " << row;
    // The waiting raising thread may pump its messages as if a dialog had painted.
    EXPECT_TRUE(DialogPainted) << "row " << row;
    EXPECT_EQ(testsupport::FindDialog(0, "Send."), nullptr) << "row " << row;
  }
  DialogFailed = false;
}
