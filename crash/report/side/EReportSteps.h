#pragma once
// The report side's own steps of the central handler: the bug report text of the exception in
// the handler's context (its thread's stack and every other thread's walked, the modules and
// processes listed), and the crash log written with it.
#include <string>

#include "crash/capture/handler/EExceptionManager.h"
#include "crash/report/writer/EBugReport.h"

class TVidedoProcessesList;
struct TVidedoStackEntry;

// Fills context.BugReportText and context.ErrorIntro, and context.Duplicate when the options
// count repeats and the log holds the failure already; processes is filled for the report. The
// report's parts are returned for the dialog's pages, which show the same lists.
TBugReport BuildBugReportForContext(TExceptionReportContext& context, TVidedoProcessesList& processes);
// With the options counting repeats (log switch bit 0): whether the log holds a report of the
// context's failure (its ID) already.
bool IsLoggedAlready(const TExceptionReportContext& context);
// A time as "yyyymmddhhnnss", as attachment names carry the exception's.
std::string TimeStampText(TDateTime time);
// The title of the call-stack group that starts at entry: its thread (priority, class, name), or
// for a leak report the leaked blocks of one place (type, bytes, count).
std::string CallStackGroupTitle(const TExceptionReportContext& context, const TVidedoStackEntry& entry);
// Adds the report to the options' log file, or counts it in the stored report of the same
// failure when the options say so, and saves the log, between the exception-action events 2 and
// 3 (a handler of the first may stop the saving). A log that cannot be written fires the
// exception-error event 3, whose handlers may ask for another attempt.
void WriteLogForContext(const TExceptionReportContext& context);
// With log switch bit 2: a log whose last report another version of the program wrote is
// deleted, so that it starts again with this version's reports.
void DeleteLogOfOtherVersion();
// Fires the custom-data request; with the options showing custom data (report-content bit 15),
// its Name=Value lines go behind the report's header as the "Custom Information" section.
void AddCustomDataSection(TExceptionReportContext& context);
// The log file the options name for the running module; "" without options.
std::string CurrentLogFileName();
// Hands the context's report to delivery, on a thread of its own when the options say so; the
// files it sends (the screenshot captured for the report among them) are made in a temporary
// folder of this process.
void SendReportForContext(const TExceptionReportContext& context);
