// The web delivery of a report: an upload by HTTP, HTTPS or FTP, or a bug tracker, each with the
// retries the program's handlers ask for.
#include <windows.h>

#include <cstdio>

#include "crash/capture/handler/ECore.h"
#include "crash/capture/handler/EExceptionManager.h"
#include "crash/report/transport/EDelivery.h"
#include "crash/report/delivery/ESendProgress.h"
#include "crash/report/delivery/ESendReport.h"
#include "crash/report/delivery/ESendTracker.h"
#include "crash/report/transport/EWebUpload.h"
#include "crash/report/transport/EWinInet.h"

namespace {

constexpr std::uint16_t kSendInThread = 0x80;

// Steps of an upload on the send-progress dialog.
void ShowUploadProgress(int step, std::int64_t total, std::int64_t sent) {
  if (step == 0) {
    DeliveryState().ProgressPosition = 0;
    SetSendProgressPosition(0);
    SetSendProgressText(DeliveryText(114));
  } else if (step == 1) {
    SetSendProgressText(DeliveryText(115));
  } else if (total > 0) {
    SetSendProgressText(DeliveryText(116));
    SetSendProgressPosition(static_cast<int>((sent * 100 + total / 2) / total));
  }
}

// "HTTP error code: 404 (Not Found)", and the missing library for -1.
std::string UploadWarning(const char* kind, int code, const std::string& errorText) {
  char text[128];
  std::snprintf(text, sizeof text, "%s error code: %d", kind, code);
  std::string warning = text;
  if (code == -1) warning += std::string(" - Cannot find the \"") + kWinInetLibrary + "\" library.";
  else if (!errorText.empty()) warning += " (" + errorText + ")";
  return warning;
}

std::vector<std::string> AttachmentNames(const std::vector<std::string>& files) {
  std::vector<std::string> names;
  for (const std::string& file : files) names.push_back(GetAttachmentName(file, DeliveryState().Attachments));
  return names;
}

// The program's handlers may add fields to what is posted. Each attempt asks them afresh: a
// list they extended before would post their fields twice.
void RequestCustomWebFields(const TReportDelivery& delivery) {
  TDeliveryState& state = DeliveryState();
  TStringList list;
  RunOnRaisingThread([&] { FireCustomWebFieldsRequest(list, RaisingModuleOf(delivery.Exception)); });
  state.CustomWebFields.clear();
  for (int i = 0; i < list.Count(); ++i) state.CustomWebFields.push_back(list[i]);
}

bool Upload(const TReportDelivery& delivery, const TVidedoOptionsData& options, const THttpAddress& site) {
  TDeliveryState& state = DeliveryState();
  const std::vector<std::string>& files = state.AttachmentList;
  const bool ftp = options.WebDeliveryMode == 3, https = options.WebDeliveryMode == 2;
  const char* kind = ftp ? "FTP" : https ? "HTTPS" : "HTTP";
  const TDazideRudErrorCode warning = ftp ? eeWebFTPError : https ? eeWebHTTPSError : eeWebHTTPError;
  std::string errorText;
  int code = 0;
  if (files.empty()) {
    // Nothing of the report could be read: an upload would send nothing, or fields alone.
    CloseSendProgress();
    InternalWarning(warning, std::string(kind) + ": " + kNothingToSend);
    return false;
  }
  if (ftp) {
    code = UploadByFTP(site.Host, site.Path, site.User, errorText, ShowUploadProgress, AttachmentNames(files), files,
                       site.Port, site.Password);
  } else {
    RequestCustomWebFields(delivery);
    // The files left out of the archive are named in a field of their own.
    std::vector<std::string> fields = state.CustomWebFields;
    if (!state.NotAttached.empty()) fields.push_back("NotAttached=" + NotAttachedText(state.NotAttached));
    code = UploadByHTTP(site.Host, site.User, site.Password, errorText, ShowUploadProgress, fields, files,
                        AttachmentNames(files), https, site.Port, site.Path);
  }
  // The next attempt, if any, shows a dialog of its own.
  CloseSendProgress();
  if (code != 0) InternalWarning(warning, UploadWarning(kind, code, errorText));
  return code == 0;
}

}  // namespace

bool SendReportToWeb(const TReportDelivery& delivery) {
  TDeliveryState& state = DeliveryState();
  state.SendResult = true;
  FireDeliveryAction(delivery, 6, &state.SendResult);
  if (!state.SendResult) return false;
  do {
    state.SendResult = false;
    const TVidedoOptionsData options = delivery.Options->Snapshot();
    StartSendProgress(delivery, !(options.SendSwitches & kSendInThread));
    // Login and port go apart from the URL text: a password may hold any character.
    const THttpAddress site =
        WebSiteAddress(options.WebUrl, options.WebPortNumber, options.WebLogin, options.WebLoginPassword);
    SetUploadProxy(
        ProxyAddress(options.ProxyUrl, options.ProxyPortNumber, options.ProxyLogin, options.ProxyLoginPassword));
    if (options.WebDeliveryMode >= 1 && options.WebDeliveryMode <= 3) {
      state.SendResult = Upload(delivery, options, site);
    } else if (options.WebDeliveryMode >= 4 && options.WebDeliveryMode <= 6) {
      RequestCustomWebFields(delivery);
      state.SendResult = SendReportToWebTracker(delivery, options, site);
    }
    state.RetrySend = false;
    if (!state.SendResult) FireDeliveryError(delivery, 7, &state.RetrySend);
  } while (state.RetrySend);
  FireDeliveryAction(delivery, 7, &state.SendResult);
  return state.SendResult;
}
