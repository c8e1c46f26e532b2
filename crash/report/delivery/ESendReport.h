#pragma once
// The delivery of a finished report: what is sent and in which order, the one archive the files
// travel in, the attempts the program's handlers ask for, and what is kept when it failed.
// Process-wide state (DeliveryState): one delivery at a time, under the dispatch lock.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crash/capture/handler/EEvents.h"
#include "crash/report/format/EAttachments.h"

class TVidedoModuleOptions;

// What one delivery works from: its own copies, so that a delivery on a thread of its own never
// reads what the next exception's handler writes.
struct TReportDelivery {
  // Read again at each attempt: a handler of a failed attempt may change the recipients.
  TVidedoModuleOptions* Options = nullptr;
  // The current report. The whole log, when the options send it instead, is read at send time
  // from Attachments.LogFileName.
  std::string ReportText;
  // What the web-server program last wrote to its client, sent as its own file; a CGI program's
  // stays after the delivery.
  std::string LastHTMLPage;
  bool CGIProgram = false;
  // Names and switches of the files made for the report; LogFileName is the options' log.
  TAttachmentSettings Attachments;
  bool DirectRun = false;
  // The exception the program's event handlers are told of (its message points at
  // ExceptionMessage when they are called).
  TVidedoExceptionRecord Exception;
  std::string ExceptionMessage;
  // The report's identifier of the failure and the exception's class, which a tracker files the
  // report under.
  std::string ExceptionID;
  std::string ExceptionClass;
  // What Exception points at, owned by a delivery that outlives the raise.
  std::shared_ptr<const ::Exception> ExceptionCopy;
  std::shared_ptr<const EXCEPTION_RECORD> SystemRecordCopy;
  std::shared_ptr<const CONTEXT> ContextCopy;
};

// A delivery's events: exception actions 4 (before e-mail) and 5 (after), whose data is the
// address of DeliveryState().SendResult (a handler clears it to veto the mail), and error 5
// (e-mail failed), whose data is the address of RetrySend (a handler sets it for one more
// attempt); the attached-files request before packing.

// E-mail, then the web, as the options' modes say; true when the report went out. The temporary files are
// deleted whatever happened; a failed report is kept beside the log when the options say so.
bool SendBugReport(const TReportDelivery& delivery);
// The mail modes with their retries.
bool SendReportByEmail(const TReportDelivery& delivery);
// The web modes with their retries: exception actions 6 and 7 around them, error 7 after a
// failed attempt; a failed upload leaves its internal warning.
bool SendReportToWeb(const TReportDelivery& delivery);
// The exception the program's handlers are told of, its message pointing at the delivery's.
TVidedoExceptionRecord DeliveryExceptionRecord(const TReportDelivery& delivery);
// A delivery's action and error events, with the flag a handler may change; like every event of
// a report they run on the raising thread while it waits for the handler (at once when none
// waits, as for a delivery on its own thread).
void FireDeliveryAction(const TReportDelivery& delivery, std::int32_t action, bool* flag);
void FireDeliveryError(const TReportDelivery& delivery, std::int32_t error, bool* flag);
// The files of the report (those that exist) packed into the attachment archive, which is then
// AttachmentList's only entry; those that could not be read are left out and kept in NotAttached.
// An archive that holds nothing is deleted, and AttachmentList left empty.
void PackAttachments(const TReportDelivery& delivery, bool forEmail);
// Each file under its bare name into a new archive; nothing for an empty list. A file that cannot
// be read is left out and added to leftOut. False when the archive itself failed.
bool ZipFileList(const std::string& archiveName, const std::string& password, const std::vector<std::string>& files,
                 std::vector<std::string>& leftOut);
// The lines a mail's text gets for the files left out of the archive; "" for none.
std::string NotAttachedText(const std::vector<std::string>& files);
// The warning of a transport that found nothing of the report to send.
extern const char* const kNothingToSend;
