#pragma once
// What the transports of a report delivery share: the texts, and the send-progress dialog that
// they advance. Process-wide and unlocked: one delivery runs at a time. Their failures are
// internal warnings (EInternalError.h).
#include <windows.h>

#include <string>
#include <vector>

#include "crash/capture/handler/EInternalError.h"
#include "crash/report/format/EAttachments.h"

class TVidedoModuleOptions;

struct TDeliveryState {
  // The options whose texts the progress shows; none: the default texts.
  const TVidedoModuleOptions* Options = nullptr;
  // The delivery runs on the raising thread itself, which must keep its windows answering.
  bool DirectRun = false;
  HWND SendProgressDialog = nullptr;  // control 100 the step text, 101 the progress bar
  int RecipientNumber = 0;
  int RecipientCount = 0;
  int ProgressPosition = 0;
  // How the files are named for the recipient.
  TAttachmentSettings Attachments;
  // The user cancelled the mail client's send dialog: no success to report.
  bool MailCancelled = false;
  // The outcome of the step that runs; the program's handlers may clear it before a step to veto
  // that step.
  bool SendResult = false;
  // Set by a handler of a failed step to have it tried once more.
  bool RetrySend = false;
  // What goes out as the log (the log copy, the XML form, the mail body): the current report or
  // the whole log, as the send switches say.
  std::string LogText;
  // The files to send; after packing, the attachment archive alone (none when it holds nothing).
  std::vector<std::string> AttachmentList;
  // The files that could not be read into the archive.
  std::vector<std::string> NotAttached;
  // name=value pairs that web tracker posts add.
  std::vector<std::string> CustomWebFields;
  // The tracker said the bug is closed, and the user was told so.
  bool BugClosedShown = false;
};

TDeliveryState& DeliveryState();

std::string DeliveryText(int index);

// With DirectRun, every waiting message of the thread but WM_TIMER is dispatched; exceptions
// raised meanwhile are swallowed. Nothing otherwise.
void PumpSendMessages();
// Options text 111, the recipient number and count ("Message 1/2: "), then the text.
void SetSendProgressStep(const std::string& text);
// The text alone.
void SetSendProgressText(const std::string& text);
// Moves the progress bar forward only.
void SetSendProgressPosition(int position);
void AdvanceSendProgress(int delta);
void CloseSendProgress();
// The texts and position above are kept also while no dialog is up: a new dialog starts from
// none, and one that comes up shows what was set before it.
void ForgetSendProgressShown();
void ShowSendProgressSoFar(HWND dialog);
// Bytes-sent progress of a transfer, in percent.
void ShowSendProgressBytes(long long sent, long long total);
