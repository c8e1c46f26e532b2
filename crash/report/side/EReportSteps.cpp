#include "crash/report/side/EReportSteps.h"

#include <cstdio>
#include <vector>

#include "crash/capture/base/EStackFlags.h"
#include "crash/capture/handler/ECore.h"
#include "crash/capture/handler/EEvents.h"
#include "crash/capture/handler/EInternalError.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "crash/capture/snapshot/EModulesList.h"
#include "crash/capture/snapshot/EProcessesList.h"
#include "crash/capture/snapshot/EThreadsList.h"
#include "crash/capture/system/EObjects.h"
#include "crash/capture/system/EProgramKind.h"
#include "crash/capture/system/ESyncThread.h"
#include "crash/capture/system/ESysUtils.h"
#include "crash/capture/system/ESystemInfo.h"
#include "crash/report/delivery/ESendThread.h"
#include "crash/report/dialogs/EMessageBoxDialog.h"
#include "crash/report/display/EWebChannels.h"
#include "crash/report/format/EReportSections.h"
#include "crash/report/writer/EBugReport.h"
#include "crash/report/writer/ECallStackRows.h"
#include "crash/report/writer/ELogFile.h"
#include "crash/report/writer/EReportFields.h"
#include "crash/report/writer/EScreenshot.h"
#include "rtl/Files.h"
#include "rtl/Handles.h"

namespace {

// Send switch: delivery on a thread of its own.
constexpr std::uint16_t kSendInThread = 0x80;
// The events around saving the log: the actions before and after it, and the error when it
// could not be saved.
constexpr std::int32_t kLogActionBefore = 2, kLogActionAfter = 3, kLogError = 3;
// Log switch: the log goes when the program's version changes.
constexpr std::uint8_t kDeleteLogOfOtherVersion = 0x04;
// The report-content bit that shows the custom data, and the number of its section.
constexpr int kCustomDataShownBit = 15, kCustomDataSection = 7;

std::string PriorityText(HANDLE thread) {
  const int priority = thread ? GetThreadPriority(thread) : THREAD_PRIORITY_ERROR_RETURN;
  return priority == THREAD_PRIORITY_ERROR_RETURN ? "" : std::to_string(priority);
}

// The name the program gave the thread (the system's thread description, where the system keeps
// one); "" when it has none.
std::string ThreadNameText(HANDLE thread) {
  using TGetThreadDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  static const auto describe = reinterpret_cast<TGetThreadDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetThreadDescription")));
  PWSTR wide = nullptr;
  if (!thread || !describe || FAILED(describe(thread, &wide)) || !wide) return "";
  std::string name;
  const int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size > 1) {
    name.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_ACP, 0, wide, -1, name.data(), size, nullptr, nullptr);
    name.resize(static_cast<std::size_t>(size - 1));
  }
  LocalFree(wide);
  return name;
}

// The temporary folder of this process, made when missing: two programs failing at once never
// send or delete each other's files.
std::string ReportTempFolder() {
  char name[32];
  std::snprintf(name, sizeof name, "BugReport%08lX\\", GetCurrentProcessId());
  const std::string folder = GetTempFolderText() + name;
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

}  // namespace

std::string TimeStampText(TDateTime time) {
  std::string text = FormatDialogDateTime(time);
  std::erase_if(text, [](char c) { return c == '-' || c == ' ' || c == ':'; });
  return text;
}

// The title of the call-stack group that starts at entry: its thread, priority and class.
std::string CallStackGroupTitle(const TExceptionReportContext& context, const TVidedoStackEntry& entry) {
  TVidedoModuleOptionsEx* options = CurrentOptions();
  const auto text = [options](int number) {
    return options ? options->GetCustomizedText(number) : std::string(kDefaultCustomizedTexts[number]);
  };
  // A leak report's groups are the leaked blocks of one place, not threads.
  if (entry.ThreadKind & kStackLeakGroup)
    return LeakGroupTitle(entry.LeakClassName, entry.LeakSize, entry.LeakCount,
                          (entry.ThreadKind & kStackLeakMarked) != 0, text);
  const TVidedoThreadsList* threads = context.ThreadsSnapshot.get();
  const auto id = static_cast<std::uint32_t>(entry.ThreadId < 0 ? 0 : entry.ThreadId);
  std::string priority, className;
  if (threads) {
    const int at = threads->IndexOfThreadID(id);
    if (at >= 0) {
      TVidedoThreadEntry& thread = const_cast<TVidedoThreadsList*>(threads)->EntryAt(at);
      priority = PriorityText(thread.OwnHandle ? static_cast<HANDLE>(thread.OwnHandle.get()) : thread.Handle);
      if (thread.ThreadObject) className = GetObjectClassName(thread.ThreadObject);
    }
  }
  // A thread the list never saw start (the main thread, one of a library) is asked itself.
  const TKernelHandle own(OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (priority.empty()) priority = PriorityText(own.Get());
  const std::string name = ThreadNameText(own.Get());
  return ThreadGroupTitle(entry.ThreadKind, id, priority, className, id == Facility().MainThreadID, name, text);
}

std::string CurrentLogFileName() {
  TVidedoModuleOptionsEx* options = CurrentOptions();
  std::string path;
  return options && options->GetLogFileName("", path) ? path : "";
}

TBugReport BuildBugReportForContext(TExceptionReportContext& context, TVidedoProcessesList& processes) {
  TFacility& facility = Facility();
  TVidedoModuleOptionsEx* options = CurrentOptions();
  const TVidedoOptionsData data = options ? options->Snapshot() : TVidedoOptionsData();
  auto text = [options, &data](int number) {
    return options ? options->GetCustomizedText(number) : data.CustomizedTexts.at(static_cast<std::size_t>(number));
  };
  // The facility's list holds only the modules looked at so far; the report lists every one.
  TVidedoModulesList ownModules;
  TVidedoModulesList* modules = facility.Modules ? facility.Modules.get() : &ownModules;
  modules->FillModulesList(true);
  processes.FillProcessesList();
  // The handler walked every thread's stack before this step; the report shows those walks.
  const TVidedoStackList noStack;
  const TVidedoStackList& stack = context.CallStack ? *context.CallStack : noStack;

  TBugReportInput input;
  input.ShownFields = data.ShownFields;
  input.LogSwitches = data.LogSwitches;
  input.Text = text;
  input.Stage = SetSectionMarker;
  input.HostedMode = RemoveVSHostSuffix(GetExeFileName()) != GetExeFileName();
  input.GUIApplication = IsGUIApplication(context.Module ? context.Module : FacilityModule());
  input.ExceptionObject = context.Exception.Object;
  input.ExceptionType = context.Exception.Type;
  input.ExceptionRecord = context.Params.ExceptionRecord;
  input.ExceptionClassName = context.ClassName;
  input.ExceptionMessage = context.Message;
  input.ExceptionAddress = context.ExceptionAddress;
  input.Context = context.Params.Context;
  input.StackPointer = context.Params.Context ? context.Params.Context->Esp : context.Params.StackPointer;
  input.ControlClass = context.Params.ControlClass;
  input.ControlText = context.Params.ControlText;
  input.StartTime = facility.StartTime;
  if (context.ExceptionTime == 0) context.ExceptionTime = Now();
  input.ExceptionTime = context.ExceptionTime;
  input.ExceptionID = context.ExceptionID;
  input.UserEmail = GetReportUserEmail();
  input.Modules = modules;
  input.Processes = &processes;
  input.CallStack = CallStackRowsOf(stack, GetCallStackViewFlags(data.CallStackSwitches),
                                    [&](const TVidedoStackEntry& entry) { return CallStackGroupTitle(context, entry); });
  TBugReport report = BuildBugReportText(input);
  context.BugReportText = report.Report;
  context.ReportHeader = report.Header;
  context.ErrorIntro = report.ErrorIntro;
  // Whether the log already holds this failure, for the steps that tell the user.
  context.Duplicate = IsLoggedAlready(context);
  return report;
}

bool IsLoggedAlready(const TExceptionReportContext& context) {
  // The options chosen for the failure decide, as they name the log and count in it.
  const TVidedoModuleOptionsEx* options = CurrentOptions();
  const std::string log = CurrentLogFileName();
  return options && (options->Get(&TVidedoOptionsData::LogSwitches) & 1) && !log.empty() &&
         TLogFile(log, true).FindFieldMatch({"2.7"}, {context.ExceptionID}) >= 0;
}

void WriteLogForContext(const TExceptionReportContext& context) {
  TVidedoModuleOptionsEx* options = CurrentOptions();
  const std::string path = CurrentLogFileName();
  if (!options || path.empty() || context.BugReportText.empty()) return;
  const TVidedoOptionsData data = options->Snapshot();
  const TVidedoExceptionRecord record = CurrentExceptionRecord();
  // Action handlers may clear the go-ahead before the log is saved; an error handler may ask for
  // another attempt, which saves again.
  bool goAhead = true;
  RunOnRaisingThread([&] { FireExceptionAction(record, kLogActionBefore, &goAhead); });
  for (bool retry = true; retry;) {
    retry = false;
    try {
      TLogFile log(path, false);
      if (data.LogSwitches & 1)
        log.AddOrCountReport(context.BugReportText, context.ExceptionID, data.LogReportLimit,
                             options->GetCustomizedText(52));
      else log.AddReport(context.BugReportText, data.LogReportLimit);
      if (goAhead) log.Save();
    } catch (...) {
      ReportInternalError("Log", &context);
      goAhead = false;
      RunOnRaisingThread([&] { FireExceptionError(record, kLogError, &retry); });
      goAhead = retry;
    }
  }
  RunOnRaisingThread([&] { FireExceptionAction(record, kLogActionAfter, &goAhead); });
}

void DeleteLogOfOtherVersion() {
  const TVidedoModuleOptionsEx* options = CurrentOptions();
  const std::string path = CurrentLogFileName();
  if (!options || path.empty() || !(options->Get(&TVidedoOptionsData::LogSwitches) & kDeleteLogOfOtherVersion) ||
      !FileExists(path))
    return;
  std::string version;
  {
    const TLogFile log(path, true);
    if (log.GetReportCount() > 0) version = log.GetFieldValue("1.3", log.GetReportCount() - 1);
  }
  if (!version.empty() && version != GetApplicationVersion()) DeleteFile(path);
}

void AddCustomDataSection(TExceptionReportContext& context) {
  TStringList data;
  FireCustomDataRequest(data);
  TVidedoModuleOptionsEx* options = CurrentOptions();
  const std::uint64_t shown = options ? options->Get(&TVidedoOptionsData::ShownFields) : 0;
  if (data.Count() == 0 || !((shown >> kCustomDataShownBit) & 1)) return;
  std::vector<std::string> lines;
  for (int i = 0; i < data.Count(); ++i) lines.push_back(data[i]);
  TReportTexts texts;
  texts.Header = context.ReportHeader;
  texts.BugReportText = context.BugReportText;
  InsertReportSection(texts, ReportDataSection(kCustomDataSection, options->GetCustomizedText(91), lines));
  context.BugReportText = texts.BugReportText;
  context.ReportHeader = texts.Header;
}

void SendReportForContext(const TExceptionReportContext& context) {
  TVidedoModuleOptionsEx* options = CurrentOptions();
  if (!options) return;
  const TVidedoOptionsData data = options->Snapshot();
  TReportDelivery delivery;
  delivery.Options = options;
  delivery.ReportText = context.BugReportText;
  delivery.DirectRun = IsHandlingThread();
  delivery.Exception = CurrentExceptionRecord();
  delivery.ExceptionMessage = delivery.Exception.ExceptionMessage ? delivery.Exception.ExceptionMessage : "";
  delivery.ExceptionID = context.ExceptionID;
  delivery.ExceptionClass = GetExceptionClassText(context.Exception.Object, context.ClassName);
  TAttachmentSettings& files = delivery.Attachments;
  files.SendSwitches = data.SendSwitches;
  files.AppendToLog = data.AppendToLog;
  files.LogFileName = CurrentLogFileName();
  files.TempFolder = ReportTempFolder();
  files.AttachedFileList = data.AttachedFileList;
  files.ComputerName = GetComputerNameText();
  files.TimeStamp = TimeStampText(context.ExceptionTime);
  // The screenshot captured at the exception, written where the attachments are gathered.
  const RECT shot = ScreenshotRect();
  files.ScreenshotTaken = !IsRectEmpty(&shot);
  if (files.ScreenshotTaken) SaveScreenshotAsPNG(GetScreenshotFileName(files));
  ReleaseScreenshot();
  delivery.LastHTMLPage = context.LastHTMLPage;
  files.PageCaptured = !context.LastHTMLPage.empty();
  delivery.CGIProgram = IsCGIApplication();
  StartReportSending(delivery, !delivery.DirectRun && (data.SendSwitches & kSendInThread));
}
