/*
 * Builds a bug-tracker report from the delivery's state and options, files it through the sender
 * that the web delivery mode selects, and turns the tracker's result into a success flag, a
 * message box or an internal warning. SendReportToWebTracker reads the attachment list and custom
 * web fields that earlier steps of the delivery left in DeliveryState. It closes the send-progress
 * dialog on every path and words a failure from the last HTTP response with TrackerWarningText.
 */
#include "crash/report/delivery/ESendTracker.h"

#include <windows.h>

#include <cstdio>

#include "crash/capture/handler/ECore.h"
#include "crash/capture/snapshot/EModulesList.h"
#include "crash/capture/system/ESysUtils.h"
#include "crash/capture/system/ESystemInfo.h"
#include "crash/report/transport/EDelivery.h"
#include "crash/report/transport/ETrackers.h"

namespace {

constexpr UINT kBugClosedBoxStyle = 0x242040;
constexpr std::uint16_t kShowResultBox = 0x02;
// Options texts of the results 1-7.
constexpr int kResultTexts[] = {146, 147, 148, 150, 149, 151, 152};

// Modes 4 and 5 pick their own senders; every other mode, 6 included, falls to the Mantis sender,
// so callers filter modes first (SendReportToWeb calls this only for 4-6).
THTTPSendReportClass SenderOfMode(int mode) {
  switch (mode) {
    case 4:
      return CreateSendReport<THTTPBugzillaSendReport>;
    case 5:
      return CreateSendReport<THTTPFogBugzSendReport>;
    default:
      return CreateSendReport<THTTPMantisSendReport>;
  }
}

}  // namespace

std::string TrackerWarningText(int result, int errorCode, const std::string& errorText) {
  // A result outside 1-7 takes the text of trUnknownError; result 3, for example, reads
  // kResultTexts[2], options text 148.
  const int index = result >= 1 && result <= 7 ? kResultTexts[result - 1] : kResultTexts[trUnknownError - 1];
  char code[64];
  std::snprintf(code, sizeof code, "Error Code: %d\r\nError Message: \"", errorCode);
  return DeliveryText(index) + "\r\n\r\n" + code + errorText + "\"";
}

bool SendReportToWebTracker(const TReportDelivery& delivery, const TVidedoOptionsData& options,
                            const THttpAddress& site) {
  TDeliveryState& state = DeliveryState();
  if (state.AttachmentList.empty()) {
    // Nothing of the report could be read: a bug filed or raised without its archive holds
    // nothing of this report.
    CloseSendProgress();
    InternalWarning(eeWebTrakerError, std::string("Tracker: ") + kNothingToSend);
    return false;
  }
  TTrackerReport report;
  report.Site = site;
  report.Proxy =
      ProxyAddress(options.ProxyUrl, options.ProxyPortNumber, options.ProxyLogin, options.ProxyLoginPassword);
  report.Version = GetApplicationVersion();
  // Only the first attachment is filed with the bug.
  report.Attachment = state.AttachmentList.front();
  report.NotAttached = NotAttachedText(state.NotAttached);
  // The bug's text goes on below the list.
  if (!report.NotAttached.empty()) report.NotAttached.resize(report.NotAttached.size() - 2);
  report.AssignTo = ExpandPercentVariables(options.TrackerAssignee);
  report.Category = ExpandPercentVariables(options.TrackerCategory);
  report.Project = ExpandPercentVariables(options.TrackerProject);
  report.User = options.TrackerLogin;
  report.Password = options.TrackerLoginPassword;
  report.ExceptionID = delivery.ExceptionID;
  report.ExceptionMessage = delivery.ExceptionMessage;
  report.ExceptionClass = delivery.ExceptionClass;
  report.Fields = state.CustomWebFields;
  // The trial ID field is added even when empty; the OS version, build and reproduce text follow,
  // all after the handlers' own fields.
  report.Fields.push_back("FogBugzTrialID=" + options.TrackerTrialId);
  report.Fields.push_back("VD_OSType=" + GetWindowsVersionText());
  report.Fields.push_back("VD_OSBuild=" + GetWindowsBuildText());
  report.Fields.push_back("VD_ReproduceText=" + options.ReproduceText);

  THTTPResponse response;
  const TTrackerResult result = SendReportToTracker(CreateHTTPConnection<THTTPConnection>,
                                                    SenderOfMode(options.WebDeliveryMode), report, response);
  // Taken before the progress dialog is closed, so the test below still knows whether it was on
  // screen.
  const bool dialogShown = state.SendProgressDialog != nullptr;
  CloseSendProgress();
  // Also without the send dialog: the result box would otherwise call a report that the tracker
  // refused a success.
  if (result == trBugClosed && (dialogShown || (options.SendSwitches & kShowResultBox))) {
    MessageBoxA(nullptr, DeliveryText(146).c_str(), DeliveryText(0).c_str(), kBugClosedBoxStyle);
    state.BugClosedShown = true;
  }
  // Results from trUnknownError upward leave the warning and return false; anything below returns
  // true.
  if (result >= trUnknownError)
    InternalWarning(eeWebTrakerError, TrackerWarningText(result, response.LastErrorCode, response.LastErrorText));
  return result < trUnknownError;
}
