#include "crash/report/transport/EDelivery.h"

#include <commctrl.h>

#include <cstdio>
#include <mutex>

#include "crash/capture/handler/ECore.h"
#include "crash/capture/base/ETexts.h"

namespace {
constexpr int kStepTextControl = 100;
constexpr int kProgressBarControl = 101;
constexpr UINT kCloseProgressMessage = WM_USER + 1234;

// What the dialog shows, kept also while it is not up yet: a dialog that comes up late (the first
// of a process may, while the system loads what it needs) still shows the steps that passed.
std::mutex shownLock;
std::string shownText;
int shownPosition = 0;
}  // namespace

TDeliveryState& DeliveryState() {
  static TDeliveryState state;
  return state;
}

std::string DeliveryText(int index) {
  const TVidedoModuleOptions* options = DeliveryState().Options;
  return options ? options->GetCustomizedText(index) : kDefaultCustomizedTexts[index];
}

void PumpSendMessages() {
  if (!DeliveryState().DirectRun) return;
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_TIMER) continue;
    try {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    } catch (...) {
      // The report is on its way out; a fault of a window must not stop it.
    }
  }
}

void SetSendProgressStep(const std::string& text) {
  const TDeliveryState& state = DeliveryState();
  char prefix[300];
  std::snprintf(prefix, sizeof prefix, "%s %d/%d: ", DeliveryText(111).c_str(), state.RecipientNumber,
                state.RecipientCount);
  SetSendProgressText(prefix + text);
}

void SetSendProgressText(const std::string& text) {
  {
    const std::lock_guard<std::mutex> lock(shownLock);
    shownText = text;
  }
  const TDeliveryState& state = DeliveryState();
  if (!state.SendProgressDialog) return;
  PumpSendMessages();
  SetDlgItemTextA(state.SendProgressDialog, kStepTextControl, text.c_str());
  PumpSendMessages();
}

void SetSendProgressPosition(int position) {
  TDeliveryState& state = DeliveryState();
  if (position < state.ProgressPosition) return;
  state.ProgressPosition = position;
  {
    const std::lock_guard<std::mutex> lock(shownLock);
    shownPosition = position;
  }
  if (!state.SendProgressDialog) return;
  PumpSendMessages();
  SendDlgItemMessageA(state.SendProgressDialog, kProgressBarControl, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  PumpSendMessages();
}

void AdvanceSendProgress(int delta) { SetSendProgressPosition(DeliveryState().ProgressPosition + delta); }

void CloseSendProgress() {
  const TDeliveryState& state = DeliveryState();
  if (!state.SendProgressDialog) return;
  PumpSendMessages();
  SendMessageA(state.SendProgressDialog, kCloseProgressMessage, 0, 0);
  // The dialog is on its way out (its thread destroys it a moment later): nothing may write to it.
  DeliveryState().SendProgressDialog = nullptr;
  PumpSendMessages();
}

void ForgetSendProgressShown() {
  const std::lock_guard<std::mutex> lock(shownLock);
  shownText.clear();
  shownPosition = 0;
}

void ShowSendProgressSoFar(HWND dialog) {
  const std::lock_guard<std::mutex> lock(shownLock);
  if (!shownText.empty()) SetDlgItemTextA(dialog, kStepTextControl, shownText.c_str());
  SendDlgItemMessageA(dialog, kProgressBarControl, PBM_SETPOS, static_cast<WPARAM>(shownPosition), 0);
}

void ShowSendProgressBytes(long long sent, long long total) {
  if (total > 0) SetSendProgressPosition(static_cast<int>(sent * 100 / total));
}
