#include "crash/report/delivery/ESendReport.h"

#include <windows.h>

#include "crash/capture/handler/ECore.h"
#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/snapshot/ELookup.h"
#include "crash/capture/system/ESystemInfo.h"
#include "crash/capture/system/EWindows.h"
#include "crash/report/transport/EDelivery.h"
#include "crash/report/writer/EKeptReports.h"
#include "crash/report/writer/ELogFile.h"
#include "crash/report/transport/EMailto.h"
#include "crash/report/transport/EMapiMail.h"
#include "crash/report/delivery/ESendProgress.h"
#include "crash/report/transport/ESmtpMail.h"
#include "crash/report/writer/EZip.h"
#include "rtl/FileNames.h"
#include "rtl/Files.h"

namespace {

// Send switches.
constexpr std::uint16_t kShowSendDialog = 0x01;
constexpr std::uint16_t kShowResultBox = 0x02;
constexpr std::uint16_t kSendWholeLog = 0x04;
constexpr std::uint16_t kAddXMLLog = 0x08;
constexpr std::uint16_t kSendInThread = 0x80;
// Behaviour switches.
constexpr std::uint16_t kCopyFailedReport = 0x10;
constexpr std::uint16_t kKeepFailedReport = 0x20;

constexpr UINT kSuccessBoxStyle = 0x242040;
constexpr UINT kFailureBoxStyle = 0x242010;
constexpr const char* kLogTextEnd = "\r\n\r\n\r\n";

// What goes out as the log: the current report, or with the whole-log switch the log as it is
// now, read at send time, with the current report at its end when the log does not hold it
// (logging is off, or the save failed or was vetoed). Without logging there is no log to send:
// the current report goes alone.
std::string LogTextToSend(const TReportDelivery& delivery, const TVidedoOptionsData& options) {
  if (!(options.SendSwitches & kSendWholeLog)) return delivery.ReportText;
  TLogReports reports;
  const std::string& logFile = delivery.Attachments.LogFileName;
  if (options.WriteLogFile && !logFile.empty()) reports = TLogFile(logFile, true).Reports();
  if (!reports.Holds(delivery.ReportText)) reports.AddReport(delivery.ReportText, -1);
  return reports.GetText();
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The log copy that travels with the report; a copy that cannot be written is left out.
void SaveLogCopy(const TReportDelivery& delivery, const std::string& logText) {
  const std::string copy = GetLogCopyFileName(delivery.Attachments);
  if (copy.empty()) return;
  std::string text = logText;
  if (!EndsWith(text, kLogTextEnd)) text += kLogTextEnd;
  try {
    ReplaceFileContents(copy, text, "log copy");
  } catch (...) {
  }
}

// The XML form of what this delivery sends: the current report, or the whole log when that is
// what goes out; never the log file as it happens to be (without logging it holds none of it, with
// logging every earlier report again).
void SaveXMLLog(const TReportDelivery& delivery, std::uint16_t sendSwitches, const std::string& logText) {
  const std::string xml = GetXMLLogFileName(delivery.Attachments);
  if (!(sendSwitches & kAddXMLLog) || xml.empty()) return;
  try {
    TLogReports reports;
    if (sendSwitches & kSendWholeLog) reports.LoadText(logText);
    else reports.AddReport(delivery.ReportText, 1);
    TLogFile log(std::move(reports));
    log.NamesPassword = DebugNamesPassword();
    log.SaveXML(xml);
  } catch (...) {
  }
}

// The page the program's client last received, as a file of the report when the options send it.
void SaveLastHTMLPage(const TReportDelivery& delivery) {
  const std::string file = GetLastHTMLPageFileName(delivery.Attachments);
  if (file.empty() || !delivery.Attachments.PageCaptured) return;
  try {
    ReplaceFileContents(file, delivery.LastHTMLPage, "page");
  } catch (...) {
  }
}

void ShowResultBox(const TReportDelivery& delivery, bool sent) {
  const TVidedoModuleOptions& options = *delivery.Options;
  MessageBoxA(nullptr, options.GetCustomizedText(sent ? 144 : 145).c_str(), options.GetCustomizedText(0).c_str(),
              sent ? kSuccessBoxStyle : kFailureBoxStyle);
}

void DeleteTemporaryFiles(const TReportDelivery& delivery) {
  const TAttachmentSettings& settings = delivery.Attachments;
  std::vector<std::string> files = {GetZipAttachmentFileName(settings), GetXMLLogFileName(settings),
                                    GetLogCopyFileName(settings)};
  // The page went out in the archive. A CGI program ends with its request and keeps no pages of
  // its own: the one it failed on stays in its report folder for the site's administrator.
  if (!delivery.CGIProgram) files.push_back(GetLastHTMLPageFileName(settings));
  for (const std::string& file : files)
    if (!file.empty()) ForceDeleteFile(file);
}

}  // namespace

TVidedoExceptionRecord DeliveryExceptionRecord(const TReportDelivery& delivery) {
  TVidedoExceptionRecord record = delivery.Exception;
  record.ExceptionMessage = delivery.ExceptionMessage.c_str();
  return record;
}

void FireDeliveryAction(const TReportDelivery& delivery, std::int32_t action, bool* flag) {
  RunOnRaisingThread([&] {
    FireExceptionAction(DeliveryExceptionRecord(delivery), action, flag, RaisingModuleOf(delivery.Exception));
  });
}

void FireDeliveryError(const TReportDelivery& delivery, std::int32_t error, bool* flag) {
  RunOnRaisingThread(
      [&] { FireExceptionError(DeliveryExceptionRecord(delivery), error, flag, RaisingModuleOf(delivery.Exception)); });
}

bool ZipFileList(const std::string& archiveName, const std::string& password, const std::vector<std::string>& files,
                 std::vector<std::string>& leftOut) {
  if (files.empty()) return true;
  TZipWriter zip(archiveName, password);
  for (const std::string& file : files)
    if (!zip.AddFile(file, ExtractFileName(file))) leftOut.push_back(file);
  return zip.Close();
}

void PackAttachments(const TReportDelivery& delivery, bool forEmail) {
  TDeliveryState& state = DeliveryState();
  TStringList list;
  for (const std::string& file : GetAttachmentList(delivery.Attachments, forEmail)) list.Add(file);
  RunOnRaisingThread([&] { FireAttachedFilesRequest(list, RaisingModuleOf(delivery.Exception)); });
  std::vector<std::string> files;
  for (int i = 0; i < list.Count(); ++i)
    if (FileExists(list[i])) files.push_back(list[i]);
  const std::string archive = GetZipAttachmentFileName(delivery.Attachments);
  // Never an archive of an earlier report.
  ForceDeleteFile(archive);
  state.NotAttached.clear();
  // A file that cannot be read (held open for writing elsewhere, gone meanwhile) stays out; the
  // others go. An archive that broke while it was written holds none of them.
  if (!ZipFileList(archive, delivery.Options->Get(&TVidedoOptionsData::ZipArchivePassword), files,
                   state.NotAttached))
    state.NotAttached = files;
  if (state.NotAttached.size() == files.size()) {
    ForceDeleteFile(archive);
    state.AttachmentList.clear();
  } else {
    state.AttachmentList = {archive};
  }
}

std::string NotAttachedText(const std::vector<std::string>& files) {
  if (files.empty()) return "";
  std::string text = "Files that could not be read and are not attached:\r\n";
  for (const std::string& file : files) text += file + "\r\n";
  return text;
}

const char* const kNothingToSend = "Nothing to send: no file of the report could be read.";

bool SendReportByEmail(const TReportDelivery& delivery) {
  TDeliveryState& state = DeliveryState();
  state.SendResult = true;
  FireDeliveryAction(delivery, 4, &state.SendResult);
  if (!state.SendResult) return false;
  do {
    state.SendResult = false;
    const TVidedoOptionsData options = delivery.Options->Snapshot();
    std::string body = options.MailBody;
    if (options.AppendToLog) body += kLogTextEnd + state.LogText;
    if (!state.NotAttached.empty()) body += kLogTextEnd + NotAttachedText(state.NotAttached);
    // Neither a file nor the log in the body: a mail would carry nothing of the report. The
    // mailto command always carries the report in its body.
    const bool nothingToSend = state.AttachmentList.empty() && !options.AppendToLog;
    if ((options.MailDeliveryMode == 2 || options.MailDeliveryMode == 3) && nothingToSend) {
      InternalWarning(eeEmailSMTPError, "[SMTP] " + std::string(kNothingToSend));
    } else if (options.MailDeliveryMode == 2 || options.MailDeliveryMode == 3) {
      StartSendProgress(delivery, !(options.SendSwitches & kSendInThread));
      TSmtpMail mail;
      mail.Sender = options.SmtpSender;
      mail.Host = options.SmtpHost;
      mail.Port = options.SmtpPort;
      mail.User = options.SmtpLogin;
      mail.Password = options.SmtpLoginPassword;
      mail.Attachments = state.AttachmentList;
      mail.Body = body;
      mail.Subject = options.MailSubject;
      mail.Addresses = options.MailRecipients;
      state.SendResult = SendSMTPMail(options.MailDeliveryMode == 3, mail);
    } else if (options.MailDeliveryMode == 1) {
      state.SendResult = !nothingToSend && SendMAPIMail(options.MailRecipients, options.MailSubject, body,
                                                        state.AttachmentList, {},
                                                        (options.SendSwitches & kShowSendDialog) != 0);
      if (!state.SendResult)
        state.SendResult =
            SendMailtoMail(options.MailRecipients, options.MailSubject, options.MailBody, delivery.ReportText);
    }
    state.RetrySend = false;
    if (!state.SendResult) FireDeliveryError(delivery, 5, &state.RetrySend);
  } while (state.RetrySend);
  FireDeliveryAction(delivery, 5, &state.SendResult);
  return state.SendResult;
}

bool SendBugReport(const TReportDelivery& delivery) {
  TDeliveryState& state = DeliveryState();
  state = TDeliveryState{};
  state.Options = delivery.Options;
  state.DirectRun = delivery.DirectRun;
  state.Attachments = delivery.Attachments;
  state.SendResult = true;
  ClearInternalWarning();
  bool sent = true;
  try {
    const TVidedoOptionsData options = delivery.Options->Snapshot();
    state.LogText = LogTextToSend(delivery, options);
    SaveLogCopy(delivery, state.LogText);
    SaveLastHTMLPage(delivery);
    SaveXMLLog(delivery, options.SendSwitches, state.LogText);
    if (options.MailDeliveryMode != 0) {
      PackAttachments(delivery, true);
      sent = SendReportByEmail(delivery);
    }
    if (options.WebDeliveryMode != 0) {
      // Without mail, or with the log in the mail's body, the mail's archive does not serve.
      if (options.MailDeliveryMode == 0 || options.AppendToLog) PackAttachments(delivery, false);
      sent = SendReportToWeb(delivery) && sent;
    }
    if (!sent && (options.BehaviourSwitches & kCopyFailedReport)) CopyTextToClipboard(delivery.ReportText);
    // A send the user cancelled in the mail client is no success to announce.
    if ((options.SendSwitches & kShowResultBox) && !state.BugClosedShown && !(sent && state.MailCancelled))
      ShowResultBox(delivery, sent);
    if (!sent && (options.BehaviourSwitches & kKeepFailedReport))
      KeepFailedReport(GetZipAttachmentFileName(delivery.Attachments), delivery.Attachments);
  } catch (...) {
    sent = false;
  }
  DeleteTemporaryFiles(delivery);
  return sent;
}
