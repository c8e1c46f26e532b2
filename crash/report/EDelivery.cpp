/*
 * Keeps the single delivery state and drives its progress dialog. Each setter returns at once when
 * there is no dialog handle. Otherwise it pumps messages before and after writing, so the dialog
 * keeps repainting during sending, and writes to control 100 (the step text) or 101 (the bar).
 */
#include "crash/report/EDelivery.h"

#include <commctrl.h>

#include <cstdio>

#include "crash/capture/ECore.h"
#include "crash/capture/ETexts.h"

namespace {
constexpr int kStepTextControl = 100;
constexpr int kProgressBarControl = 101;
constexpr UINT kCloseProgressMessage = WM_USER + 1234;
}  // namespace

TDeliveryState& DeliveryState() {
  // Built on its first call, so it exists before any other static initialiser can use it.
  static TDeliveryState state;
  return state;
}

std::string DeliveryText(int index) {
  const TVidedoModuleOptions* options = DeliveryState().Options;
  return options ? options->GetCustomizedText(index) : kDefaultCustomizedTexts[index];
}

void SetInternalWarning(TDazideRudErrorCode code, const std::string& text, const std::string& section) {
  DeliveryState().WarningCode = code;
  // For section "Mail" and text "timeout" the warning reads "[Mail] timeout"; an empty section
  // keeps the text alone.
  DeliveryState().WarningText = section.empty() ? text : "[" + section + "] " + text;
}

void ClearInternalWarning() {
  DeliveryState().WarningCode = eeNone;
  DeliveryState().WarningText.clear();
}

void PumpSendMessages() {
  if (!DeliveryState().DirectRun) return;
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    // Timer messages are taken off the queue but not dispatched, so timer callbacks do not run
    // while a report is sent.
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
  if (!state.SendProgressDialog) return;
  PumpSendMessages();
  char prefix[300];
  // With text 111 "Recipient" and recipient 2 of 3, the prefix is "Recipient 2/3: "; snprintf cuts
  // it to 299 characters.
  std::snprintf(prefix, sizeof prefix, "%s %d/%d: ", DeliveryText(111).c_str(), state.RecipientNumber,
                state.RecipientCount);
  SetDlgItemTextA(state.SendProgressDialog, kStepTextControl, (prefix + text).c_str());
  PumpSendMessages();
}

void SetSendProgressText(const std::string& text) {
  const TDeliveryState& state = DeliveryState();
  if (!state.SendProgressDialog) return;
  PumpSendMessages();
  SetDlgItemTextA(state.SendProgressDialog, kStepTextControl, text.c_str());
  PumpSendMessages();
}

void SetSendProgressPosition(int position) {
  TDeliveryState& state = DeliveryState();
  if (!state.SendProgressDialog) return;
  PumpSendMessages();
  // The bar only moves forward: a lower position is ignored and leaves ProgressPosition as it was.
  if (position >= state.ProgressPosition) {
    state.ProgressPosition = position;
    SendDlgItemMessageA(state.SendProgressDialog, kProgressBarControl, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  }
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

void ShowSendProgressBytes(long long sent, long long total) {
  // For 512 of 2048 bytes the bar goes to 25. A total of zero or less is ignored, and the product
  // is taken in long long before dividing.
  if (total > 0) SetSendProgressPosition(static_cast<int>(sent * 100 / total));
}
