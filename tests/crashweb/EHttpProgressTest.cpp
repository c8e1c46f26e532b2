/*
 * Checks that each progress step the HTTP connection reports appears on the send-progress dialog.
 * A top-level window, never shown, holds a static text with id 100 and a progress bar with id 101,
 * and is registered as the dialog in the shared delivery state. Each table row is fed to
 * NotifyProgress, then the text and bar position are read back. The window must be registered
 * before any notification and cleared before it is destroyed.
 */
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "crash/report/transport/EDelivery.h"
#include "crash/report/transport/EHttpConnection.h"

namespace {

// A stand-in for the send-progress dialog: its step text (100) and progress bar (101).
class TProgressWindow {
public:
  TProgressWindow() {
    // Registers the common control classes; without this the progress-bar window below could not
    // be created.
    InitCommonControls();
    window_ = CreateWindowExA(0, "STATIC", "", WS_OVERLAPPEDWINDOW, 0, 0, 300, 100, nullptr, nullptr, nullptr, nullptr);
    CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 280, 20, window_, reinterpret_cast<HMENU>(100), nullptr, nullptr);
    CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD, 0, 30, 280, 20, window_, reinterpret_cast<HMENU>(101), nullptr,
                    nullptr);
    // Resets the shared delivery state so nothing left by an earlier test leaks in, then points it
    // at this window.
    DeliveryState() = TDeliveryState{};
    DeliveryState().SendProgressDialog = window_;
  }
  ~TProgressWindow() {
    // Cleared before the window goes, so a later notification cannot reach a destroyed handle.
    DeliveryState().SendProgressDialog = nullptr;
    DestroyWindow(window_);
  }
  std::string Text() const {
    char text[256] = "";
    GetDlgItemTextA(window_, 100, text, sizeof text);
    return text;
  }
  int Position() const { return static_cast<int>(SendDlgItemMessageA(window_, 101, PBM_GETPOS, 0, 0)); }

private:
  HWND window_;
};

TEST(HttpProgress, EachStepOnTheSendDialog) {
  if (std::getenv("WEB_NO_WININET")) GTEST_SKIP() << "run without WinInet";
  TProgressWindow dialog;
  THTTPConnection connection(ParseHttpUrl("http://127.0.0.1/"), {});
  // Steps 0 to 5 move the bar 5 per step, up to 30. Step 6 maps its value onto 35 to 100 as 35 +
  // 0.65 × value, so 50 gives 67.5, rounded to 68. Steps 7 to 9 hold at 100.
  static constexpr struct {
    int step;
    int value;
    const char* text;
    int position;
  } kSteps[] = {
      {0, 0, "Connecting with server...", 5},
      {1, 0, "Connected with server.", 10},
      {2, 0, "Login...", 15},
      {3, 0, "Select project...", 20},
      {4, 0, "Searching...", 25},
      {5, 0, "Modifying...", 30},
      {6, 1, "Sending message...", 36},   // 35 + 0.65, rounded
      {6, 50, "Sending message...", 68},  // 35 + 32.5, rounded
      {6, 100, "Sending message...", 100},
      {7, 0, "Message sent.", 100},
      {8, 0, "Disconnecting...", 100},
      {9, 0, "Disconnected.", 100},
      // A new connection starts the bar again.
      {0, 0, "Connecting with server...", 5},
  };
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    connection.NotifyProgress(kSteps[i].step, kSteps[i].value);
    EXPECT_EQ(dialog.Text(), kSteps[i].text) << "row " << i;
    EXPECT_EQ(dialog.Position(), kSteps[i].position) << "row " << i;
  }
}

}  // namespace
