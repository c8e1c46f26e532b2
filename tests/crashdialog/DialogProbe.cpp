// Shows the exception dialog for a real fault of this program, as the central handler does, so
// that a test can drive it from outside. Arguments are name=value pairs:
//   out=FILE        where the user's choice is written ("name=value" lines)
//   switches=N log=N first=N autoclose=N mail=N terminate=N threshold=N errors=N topmost
//   support=URL     options of the dialog (dialog switches, log switches, first page ...)
//   force=1         open in the detailed view without a Details button
//   keep=1          a terminate handler that cancels the termination
//   customclose=1   a custom-button event handler that closes the dialog
//   twice=1         show again afterwards with the detailed view forced, as the handler does
//   kind=N          the dialog type shown first (default 3, the detailed dialog); shown again,
//                   detailed view forced, while the dialog leaves a type, as the handler does
//   reproduce=TEXT  the options' reproduce text
//   busy=1          another thread keeps loading libraries, making windows and allocating
//   minimised=1     the program's main window starts minimised (shown with handler=1: the
//                   handler restores it when a dialog or a delivery the user sees is due); the
//                   result tells whether it was restored, on which thread and whether the
//                   exception dialog was up by then
//   sendswitches=N  with handler=1: the options' send switches, the mail (mail=2) going by SMTP
//                   to a closed loopback port
//   steal=1         once the dialog shows, the program's main window takes the foreground
//   handler=1       a caught failure goes through the running facility instead: its central
//                   handler and report side show the dialog (kind, switches, mail) and act on the
//                   choices; token=WORD goes into the failure's message; custom=TEXT is
//                   set by the program as the message its dialogs show; data=NAME=VALUE is the
//                   program's custom data for the report. The result then holds what the
//                   facility exports afterwards (the report's e-mail line and custom data)
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "crash/capture/handler/EEvents.h"
#include "crash/capture/handler/EInternalError.h"
#include "crash/capture/snapshot/ELookup.h"
#include "crash/capture/snapshot/EModulesList.h"
#include "crash/capture/snapshot/EProcessesList.h"
#include "crash/capture/base/EStackFlags.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "crash/capture/snapshot/EStackWalk.h"
#include "crash/capture/system/ESystemInfo.h"
#include "crash/capture/base/ETexts.h"
#include "crash/capture/system/EWindows.h"
#include "crash/report/writer/EBugReport.h"
#include "crash/report/writer/ECallStackRows.h"
#include "crash/report/display/EDialogState.h"
#include "crash/report/display/EDialogTools.h"
#include "crash/report/dialogs/EExceptionDialog.h"
#include "crash/report/dialogs/EMessageBoxDialog.h"
#include "crash/report/format/EReportTables.h"
#include "crash/report/side/EExceptionMessage.h"
#include "crash/report/side/EReportSide.h"
#include "rtl/Exception.h"
#include "tests/support/HandledReports.h"

namespace {

std::map<std::string, std::string> Args;
CONTEXT FaultContext;
EXCEPTION_RECORD FaultRecord;
volatile LONG Armed = 0;
std::unique_ptr<TVidedoStackList> Walked;

std::string Text(int number) {
  return number >= 0 && number < kCustomizedTextCount ? kDefaultCustomizedTexts[number] : "";
}

int Arg(const std::string& name, int fallback) {
  auto it = Args.find(name);
  return it == Args.end() ? fallback : std::atoi(it->second.c_str());
}

TStackWalkOptions WalkOptions() {
  TStackWalkOptions options;
  options.Locate = GetAddressLocation;
  options.ThreadKind = kStackThreadRunning | kStackExceptionThread;
  options.ThreadId = static_cast<std::int32_t>(GetCurrentThreadId());
  return options;
}

// Steps over the probe's own faulting read (A1 with a 32-bit address: 5 bytes), walking the
// stack where it faulted.
LONG CALLBACK StepOverFault(EXCEPTION_POINTERS* pointers) {
  const auto* code = reinterpret_cast<const unsigned char*>(pointers->ContextRecord->Eip);
  if (!Armed || pointers->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || code[0] != 0xA1)
    return EXCEPTION_CONTINUE_SEARCH;
  FaultContext = *pointers->ContextRecord;
  FaultRecord = *pointers->ExceptionRecord;
  Walked =
      WalkStack(FaultContext.Eip, FaultContext.Esp, reinterpret_cast<std::uintptr_t>(GetStackTop()), WalkOptions());
  pointers->ContextRecord->Eip += 5;
  Armed = 0;
  return EXCEPTION_CONTINUE_EXECUTION;
}

__attribute__((noinline)) void ReadNull() {
  Armed = 1;
  asm volatile("movl 0x10, %%eax" ::: "eax", "memory");
}

__attribute__((noinline)) void ProcessOrder() { ReadNull(); }

std::string ListingOf(std::uint32_t address, std::string& title) {
  title = Text(14) + ":\r\n" + std::string(Text(14).size() + 1, '-');
  char line[96];
  std::snprintf(line, sizeof line, "%08X  A110000000     mov     eax, [$00000010]  ; <-- EXCEPTION {\\}",
                static_cast<unsigned>(address));
  return std::string("; DialogProbe.ReadNull (Line=0 - Offset=0)\r\n; ---------------------\r\n") + line + "\r\n";
}

std::atomic<long> BusyRounds{0};
std::atomic<bool> BusyStop{false};

DWORD WINAPI BusyThread(LPVOID) {
  while (!BusyStop) {
    if (HMODULE module = LoadLibraryA("msimg32.dll")) FreeLibrary(module);
    HWND window = CreateWindowA("STATIC", "busy", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    DestroyWindow(window);
    void* block = HeapAlloc(GetProcessHeap(), 0, 4096);
    HeapFree(GetProcessHeap(), 0, block);
    ++BusyRounds;
  }
  return 0;
}

// A window of ours that was there before the dialog takes the foreground: the keep-in-front
// timer gives it back to the dialog.
std::atomic<bool> FrontKept{false};
DWORD WINAPI StealForeground(LPVOID parameter) {
  auto mainWindow = static_cast<HWND>(parameter);
  while (!DialogPainted || !FrontDialog.load()) Sleep(10);
  HWND dialog = FrontDialog;
  SetForegroundWindow(mainWindow);
  const DWORD start = GetTickCount();
  while (GetForegroundWindow() != dialog && GetTickCount() - start < 3000) Sleep(10);
  FrontKept = GetForegroundWindow() == dialog;
  // The user closes it afterwards: the test waits for this mark (out + ".front") before it does.
  const auto out = Args.find("out");
  if (out == Args.end()) return 0;
  if (FILE* mark = std::fopen((out->second + ".front").c_str(), "wb")) std::fclose(mark);
  return 0;
}

// The report's user e-mail line as it stands.
std::string EmailLine(const std::string& report) {
  const std::size_t at = report.find("\r\n  3.3 ");
  if (at == std::string::npos) return "";
  return report.substr(at + 2, report.find("\r\n", at + 2) - at - 2);
}

void WriteResult(const std::string& text) {
  auto it = Args.find("out");
  if (it == Args.end()) return;
  FILE* file = std::fopen(it->second.c_str(), "wb");
  if (!file) return;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

__attribute__((noinline)) void RefuseOrder() { throw Exception("Pedido recusado: " + Args["token"]); }

// When the handler restored the minimised main window: the thread that did it, and whether the
// exception dialog was up by then.
DWORD RestoreThread = 0;
bool DialogUpAtRestore = false;
WNDPROC MainWindowProc = nullptr;

LRESULT CALLBACK WatchRestore(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_RESTORE && !RestoreThread) {
    RestoreThread = GetCurrentThreadId();
    DialogUpAtRestore = FindWindowA("#32770", "Error occurred") != nullptr;
  }
  return CallWindowProcA(MainWindowProc, window, message, wParam, lParam);
}

// A caught failure reported at the end of its catch, with the options' defaults (English texts,
// no log, nothing sent) and the arguments' dialog.
int RunThroughHandler(HWND mainWindow) {
  TExceptionLog facility;
  TFacilityReportSide side;
  TVidedoModuleOptionsEx& options = *Facility().Options;
  options.SetDefaults();
  options.Set(&TVidedoOptionsData::WriteLogFile, false);
  options.Set(&TVidedoOptionsData::DialogKind, static_cast<std::uint8_t>(Arg("kind", kDialogDetailed)));
  options.Set(&TVidedoOptionsData::MailDeliveryMode, static_cast<std::uint8_t>(Arg("mail", 0)));
  options.SetDialogSwitches(static_cast<std::uint16_t>(Arg("switches", 399)));
  if (Args.count("sendswitches")) {
    options.Set(&TVidedoOptionsData::SendSwitches, static_cast<std::uint16_t>(Arg("sendswitches", 0)));
    options.Set(&TVidedoOptionsData::SmtpHost, std::string("127.0.0.1"));
    options.Set(&TVidedoOptionsData::SmtpPort, std::uint16_t{9});
    options.Set(&TVidedoOptionsData::MailRecipients, std::string("dev@example.test"));
    ShowInternalWarnings(false);
  }
  if (mainWindow)
    MainWindowProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(mainWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WatchRestore)));
  testsupport::ReportHandledExceptions(true);
  if (Args.count("custom")) SetCustomExceptionMessage(Args["custom"]);
  if (Args.count("data"))
    DazideRudGlobalEvents().OnCustomDataRequest = [](const TVidedoExceptionRecord&, TStringList& list) {
      list.Add(Args["data"]);
    };
  try {
    RefuseOrder();
  } catch (const Exception&) {
  }
  std::string result = std::string("CopyChosen=") + (CopyChosen ? "1" : "0") + "\r\n";
  result += "ExportedEmail=" + EmailLine(_BugReport) + "\r\n";
  char environment[32768] = "";
  GetEnvironmentVariableA("_BugReport", environment, sizeof environment);
  result += "EnvironmentEmail=" + EmailLine(environment) + "\r\n";
  if (Args.count("data")) {
    const std::string value = Args["data"].substr(Args["data"].find('=') + 1);
    result += std::string("ExportedData=") + (std::string(_BugReport).find(value) != std::string::npos ? "1" : "0") +
              "\r\n";
  }
  if (mainWindow) {
    result += std::string("MainWindowRestored=") + (IsIconic(mainWindow) ? "0" : "1") + "\r\n";
    result += std::string("RestoredOnFailingThread=") + (RestoreThread == GetCurrentThreadId() ? "1" : "0") + "\r\n";
    result += std::string("DialogUpAtRestore=") + (DialogUpAtRestore ? "1" : "0") + "\r\n";
  }
  WriteResult(result);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t equals = arg.find('=');
    Args[arg.substr(0, equals)] = equals == std::string::npos ? "1" : arg.substr(equals + 1);
  }
  HWND mainWindow = nullptr;
  if (Arg("minimised", 0) || Arg("steal", 0)) {
    mainWindow = CreateWindowA("STATIC", "Dialog probe", WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr, nullptr,
                               nullptr, nullptr);
    ShowWindow(mainWindow, Arg("minimised", 0) ? SW_SHOWMINIMIZED : SW_SHOWNORMAL);
  }
  if (Arg("handler", 0)) return RunThroughHandler(mainWindow);
  HANDLE busy = nullptr;
  if (Arg("busy", 0)) busy = CreateThread(nullptr, 0, BusyThread, nullptr, 0, nullptr);

  AddVectoredExceptionHandler(1, StepOverFault);
  ProcessOrder();

  TVidedoModulesList modules;
  modules.FillModulesList(true);
  TVidedoProcessesList processes;
  processes.FillProcessesList();
  auto groupTitle = [](const TVidedoStackEntry& entry) {
    return ThreadGroupTitle(entry.ThreadKind, static_cast<std::uint32_t>(entry.ThreadId), "0", "", true, "", Text);
  };
  TBugReportInput report;
  report.Text = Text;
  report.ExceptionRecord = &FaultRecord;
  report.ExceptionAddress = static_cast<std::uint32_t>(FaultContext.Eip);
  report.Context = &FaultContext;
  report.StackPointer = static_cast<std::uint32_t>(FaultContext.Esp);
  report.StartTime = Now() - 1.0 / 86400 * 61;
  report.ExceptionTime = Now();
  report.ExceptionID = "D1A1";
  report.UserEmail = "user@example.test";
  report.Modules = &modules;
  report.Processes = &processes;
  report.AssemblerListing = ListingOf;
  if (Walked) report.CallStack = CallStackRowsOf(*Walked, GetCallStackViewFlags(15), groupTitle);
  const TBugReport built = BuildBugReportText(report);

  // A second, calling-thread group: the thread that started this one, as the handler adds it.
  if (Walked && Walked->Count() > 0) {
    for (int i = 0; i < 2 && i < Walked->Count(); ++i) {
      TVidedoStackEntry entry = Walked->EntryAt(i);
      entry.ThreadKind = 0;
      entry.ThreadId = static_cast<std::int32_t>(GetCurrentThreadId()) + 4;
      entry.IsExceptionAddress = false;
      Walked->Add(entry);
    }
  }

  TExceptionDialogInput input;
  input.Options.DialogSwitches = static_cast<std::uint16_t>(Arg("switches", 399));
  input.Options.LogSwitches = static_cast<std::uint8_t>(Arg("log", 0x30));
  input.Options.FirstDialogPage = static_cast<std::uint8_t>(Arg("first", 0));
  input.Options.DialogAutoCloseSeconds = Arg("autoclose", 0);
  input.Options.MailDeliveryMode = static_cast<std::uint8_t>(Arg("mail", 0));
  input.Options.TerminateButtonAction = static_cast<std::uint8_t>(Arg("terminate", 2));
  input.Options.TerminateButtonThreshold = Arg("threshold", 3);
  if (Args.count("support")) input.Options.SupportPageUrl = Args["support"];
  if (Args.count("reproduce")) input.Options.ReproduceText = Args["reproduce"];
  input.Text = Text;
  input.ExceptionMessage = built.LastExceptionMessage;
  input.ReportHeader = built.Header;
  input.Assembler = built.Assembler;
  input.CPU = built.CPU;
  input.CallStack = Walked.get();
  input.GroupTitle = groupTitle;
  input.Modules = &modules;
  input.Processes = &processes;
  input.ErrorCount = Arg("errors", 1);
  std::string events;
  input.TerminateAction = [&](bool& terminate) {
    events += "TerminateAction\r\n";
    if (Arg("keep", 0)) terminate = false;
  };
  DazideRudGlobalEvents().OnCustomButtonClick = [&](const TVidedoExceptionRecord&, bool& closes) {
    events += "CustomButton\r\n";
    if (Arg("customclose", 0)) closes = true;
  };
  TReportTexts texts{built.Header, built.Report};
  input.Report = &texts;
  input.StoreSenderAddress = [&](const std::string& address) { events += "SenderAddress=" + address + "\r\n"; };
  input.StoreReproduceText = [&](const std::string& text) { events += "ReproduceText=" + text + "\r\n"; };
  std::uint16_t storedSwitches = input.Options.DialogSwitches;
  input.StoreDialogSwitches = [&](std::uint16_t value) { storedSwitches = value; };
  input.InternalWarning = [&](int code, const std::string& text) {
    events += "Warning" + std::to_string(code) + "=" + text + "\r\n";
  };

  HANDLE stealer = nullptr;
  if (Arg("steal", 0) && mainWindow) stealer = CreateThread(nullptr, 0, StealForeground, mainWindow, 0, nullptr);
  AttachScreenshotChosen = true;
  SendChosen = Arg("mail", 0) != 0;
  DialogType = static_cast<std::uint8_t>(Arg("kind", kDialogDetailed));
  ForceDetailedView = Arg("force", 0) != 0;
  std::string kinds;
  for (bool first = true; DialogType != kDialogNone; first = false) {
    kinds += (first ? "" : ",") + std::to_string(DialogType.load());
    ShowExceptionDialog(input, first);
    ForceDetailedView = true;
  }
  if (Arg("twice", 0)) {
    DialogType = kDialogDetailed;
    ForceDetailedView = true;
    ShowExceptionDialog(input, false);
  }

  std::string result = events;
  auto flag = [&](const char* name, bool value) { result += std::string(name) + "=" + (value ? "1" : "0") + "\r\n"; };
  flag("SendChosen", SendChosen);
  flag("CancelChosen", CancelChosen);
  flag("AttachScreenshotChosen", AttachScreenshotChosen);
  flag("CopyChosen", CopyChosen);
  flag("TerminateChosen", TerminateChosen);
  flag("DialogFailed", DialogFailed);
  result += "DialogType=" + std::to_string(DialogType.load()) + "\r\n";
  result += "StoredSwitches=" + std::to_string(storedSwitches) + "\r\n";
  result += "Shown=" + kinds + "\r\n";
  result += "UserEmail=" + UserEmail + "\r\n";
  result += "ReportEmail=" + EmailLine(texts.BugReportText) + "\r\n";
  result += "HeaderEmail=" + EmailLine(texts.Header) + "\r\n";
  if (busy) {
    // The busy thread still runs: nothing left it suspended.
    const long before = BusyRounds;
    const DWORD start = GetTickCount();
    while (BusyRounds == before && GetTickCount() - start < 5000) Sleep(10);
    flag("BusyThreadRuns", BusyRounds != before);
    BusyStop = true;
    WaitForSingleObject(busy, 5000);
    CloseHandle(busy);
  }
  if (stealer) {
    WaitForSingleObject(stealer, 10000);
    CloseHandle(stealer);
    flag("FrontKept", FrontKept);
  }
  WriteResult(result);
  return 0;
}
