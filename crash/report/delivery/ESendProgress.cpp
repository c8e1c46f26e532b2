/*
 * Shows the send-progress dialog while a report is delivered and tells the waiting caller when it
 * is ready. StartSendProgress resets the shared state and decides from the options whether to show
 * anything. It then sets the placement and modeless flags that ProgressProc reads, and creates the
 * dialog either modeless on the calling thread or modal on a new thread. It waits until the
 * dialog's first activation sets progressDialogReady, or for at most ten seconds. The window is
 * published in DeliveryState().SendProgressDialog and closes on kCloseProgressMessage.
 */
#include "crash/report/delivery/ESendProgress.h"

#include <windows.h>

#include <atomic>

#include "crash/capture/handler/ECore.h"
#include "crash/report/transport/EDelivery.h"
#include "crash/report/display/EDialogState.h"
#include "crash/report/display/EDialogTools.h"
#include "crash/report/display/EListView.h"
#include "crash/report/delivery/ESendReport.h"
#include "crash/report/display/EWebChannels.h"
#include "rtl/Thread.h"

namespace {

constexpr int kStatusControl = 100;
constexpr UINT kCloseProgressMessage = WM_USER + 1234;
constexpr std::uint16_t kShowSendDialog = 0x01;
constexpr DWORD kReadyPollMs = 50;
constexpr DWORD kReadyWaitMs = 10000;

std::atomic<bool> progressDialogReady{false};
std::atomic<bool> progressTopMost{true};
std::atomic<bool> progressModeless{false};
HBITMAP sendBitmap = nullptr;

void PlaceDialog(HWND dialog) {
  if (progressTopMost) {
    CenterWindowInRect(dialog, DialogWorkArea);
    StartKeepInFront(dialog);
    return;
  }
  RECT window, area;
  GetWindowRect(dialog, &window);
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  // When not top-most, the dialog goes to the bottom-right corner of the work area. With a work
  // area ending at 1920,1040, a 400x200 window lands at 1520,840.
  SetWindowPos(dialog, nullptr, area.right - (window.right - window.left), area.bottom - (window.bottom - window.top),
               0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void PaintSendBitmap(HWND dialog) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(dialog, &paint);
  // The bitmap's background colour is its transparent one, as on the exception dialogs.
  if (sendBitmap) DrawTransparentBitmap(dc, sendBitmap, 8, 8, 32, 32);
  EndPaint(dialog, &paint);
}

INT_PTR CALLBACK ProgressProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  try {
    switch (message) {
      case WM_INITDIALOG:
        // Known before anything here can activate the window: its first activation tells the
        // waiting delivery the dialog is ready to be written to.
        DeliveryState().SendProgressDialog = dialog;
        PrepareDialogFrame(dialog, !progressTopMost);
        CreateDialogFontSet(dialog);
        SetWindowTextA(dialog, DeliveryText(110).c_str());
        SendDlgItemMessageA(dialog, kStatusControl, WM_SETFONT, reinterpret_cast<WPARAM>(DialogFonts.Message), TRUE);
        sendBitmap = LoadBitmapA(DialogResourceModule(), "VD_Send");
        ShowSendProgressSoFar(dialog);
        PlaceDialog(dialog);
        return TRUE;
      case WM_ACTIVATE:
        progressDialogReady = true;
        break;
      case WM_PAINT:
        DialogPainted = true;
        PaintSendBitmap(dialog);
        return TRUE;
      case WM_NCPAINT:
      case WM_NCACTIVATE:
        if (PaintDialogCaption(dialog, message, wParam, DeliveryText(110))) {
          // For these messages the system reads the result from DWLP_MSGRESULT, not from the
          // procedure's return value.
          SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
          return TRUE;
        }
        break;
      case WM_TIMER:
        return HandleDialogTimer(dialog, wParam);
      case kCloseProgressMessage:
        // A modeless dialog has to be destroyed; EndDialog only ends a modal dialog's loop.
        if (progressModeless) DestroyWindow(dialog);
        else EndDialog(dialog, 0);
        return TRUE;
      case WM_DESTROY:
        if (progressTopMost) StopKeepInFront(dialog);
        FreeDialogFontSet();
        if (sendBitmap) DeleteObject(sendBitmap);
        sendBitmap = nullptr;
        // The delivery must never write to a window that is gone; a dialog of a later attempt
        // may have taken the place already.
        if (DeliveryState().SendProgressDialog == dialog) DeliveryState().SendProgressDialog = nullptr;
        break;
      default:
        break;
    }
  } catch (...) {
    // A dialog of the facility lets no exception out into the system's code.
  }
  // FALSE lets the dialog manager's default handling run, including for WM_ACTIVATE after the
  // ready flag is set.
  return FALSE;
}

class TSendDialogThread : public TThread {
protected:
  void Execute() override { DialogBoxParamA(DialogResourceModule(), "VD_SERVER", nullptr, ProgressProc, 0); }
};

}  // namespace

void StartSendProgress(const TReportDelivery& delivery, bool topMost) {
  TDeliveryState& state = DeliveryState();
  // These are cleared before anything starts, so a handle, position or ready flag left by an
  // earlier attempt is never taken for this one.
  state.SendProgressDialog = nullptr;
  state.ProgressPosition = 0;
  ForgetSendProgressShown();
  progressDialogReady = false;
  const TVidedoOptionsData options = delivery.Options->Snapshot();
  const bool configured = options.MailDeliveryMode != 0 || options.WebDeliveryMode != 0;
  // Nothing is shown without the show switch, without a mail or web mode, in a program without
  // windows, or after an exception dialog failed.
  if (!(options.SendSwitches & kShowSendDialog) || !configured || !IsGUIApplication(nullptr) || DialogFailed) {
    DialogPainted = true;
    return;
  }
  // Both are set before the dialog exists, because ProgressProc reads them while it initialises.
  progressTopMost = topMost;
  progressModeless = delivery.DirectRun;
  DialogWorkArea = GetForegroundMonitorWorkArea();
  if (progressModeless) {
    // A modeless dialog is not shown by its creation, and would never become ready.
    if (HWND dialog = CreateDialogParamA(DialogResourceModule(), "VD_SERVER", nullptr, ProgressProc, 0))
      ShowWindow(dialog, SW_SHOWNORMAL);
  } else {
    try {
      auto* thread = new TSendDialogThread();
      thread->SetFreeOnTerminate(true);
      SetThreadPriority(thread->Handle(), THREAD_PRIORITY_HIGHEST);
      thread->Resume();
    } catch (const EThread&) {
      // Without a thread there is no dialog to wait for.
      return;
    }
  }
  // The loop makes at most 10000/50 = 200 polls. A modeless dialog lives on this thread, so
  // PumpSendMessages runs between sleeps; without it, WM_ACTIVATE would never arrive to set the
  // flag.
  for (DWORD waited = 0; !progressDialogReady && waited < kReadyWaitMs; waited += kReadyPollMs) {
    if (progressModeless) PumpSendMessages();
    Sleep(kReadyPollMs);
  }
}
