// A program that fails again and again (caught failures, reported while it goes on), with the
// crash facility and the report side's own steps behind the central handler: the report text,
// the reproduce request after the detailed dialog, the log, and delivery. request_test.py drives
// it from outside. Arguments are name=value pairs:
//   out=FOLDER      the log, "report-N.txt" (each report as logged) and "notes.txt" go there
//   failures=N      how many failures (1)
//   dialog=N        the options' dialog kind (3, the detailed dialog, which the stand-in below
//                   answers at once)
//   log=N           the log switches (2: the reproduce text goes into the report)
//   writelog=0|1    the log is written (1)
//   prefill=1       the reproduce text the options start with is set
//   longlabel=1     the dialog's question is a long Portuguese text
//   themed=1        the dialogs draw their own caption
//   autoclose=N     the dialogs close themselves after N seconds without input
//   duplicate=1     the log is taken to hold the failure already (no report goes out)
//   failed=1        the exception dialog is taken to have failed to show
//   autocrash=A count=C window=W   the automatic end after C failures in W minutes (A: 1
//                   terminate, 2 restart)
//   mail=1          each report is mailed from a thread of its own (to a closed loopback port)
//   mail=2          each report is mailed at once by the handler (to the same port)
//   smtpport=N      the mail goes to this loopback port instead
//   xml=1           the mail carries the XML form of the log
//   whole=1         the mail carries the whole log rather than the current report
//   stamp=1         the names the files are sent under carry the time stamp
//   slow=N          the user answers the stand-in dialog after N milliseconds
//   warnings=1      the facility's boxes for a report that could not go out are shown (off by
//                   default here: the mail and upload above go to a closed port)
//   dialogfails=1   the exception dialog fails with an exception of its own (2: with a thrown
//                   value that is no exception)
//   filtered=1      a filter of the probe's exception gives the message "Mensagem do filtro" and
//                   asks for the plain message box, which the facility's own dialog step shows
//   web=1|2         the same with an upload by HTTP (to the same port) instead of the mail
//   send=0          the user left the exception dialog with the send choice off
//   closing=1       the failure comes from a second thread, with a screenshot for the mail, and
//                   the program ends while its dialog is still up; "pid=" and "temp=" are noted
// A run started again by a restart notes "restarted" and ends.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <typeinfo>

#include "crash/capture/handler/ECore.h"
#include "crash/capture/handler/EEvents.h"
#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/handler/EInternalError.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "crash/report/display/EDialogState.h"
#include "crash/report/side/EReportSide.h"
#include "crash/report/side/EReportSteps.h"
#include "crash/report/dialogs/ERequestDialog.h"
#include "rtl/Exception.h"
#include "tests/support/HandledReports.h"

RTL_DECLARE_EXCEPTION(ERequestProbe, Exception);
RTL_REGISTER_EXCEPTION(ERequestProbe, Exception);

namespace {

std::map<std::string, std::string> Args;
std::string folder;
int failureNumber = 0;
// The stand-in dialog is showing.
HANDLE dialogUp = CreateEventA(nullptr, TRUE, FALSE, nullptr);

int Arg(const std::string& name, int fallback) {
  auto it = Args.find(name);
  return it == Args.end() ? fallback : std::atoi(it->second.c_str());
}

void Note(const std::string& line) {
  FILE* file = std::fopen((folder + "\\notes.txt").c_str(), "ab");
  if (!file) return;
  std::fprintf(file, "%s\r\n", line.c_str());
  std::fclose(file);
}

void WriteFile(const std::string& name, const std::string& text) {
  FILE* file = std::fopen((folder + "\\" + name).c_str(), "wb");
  if (!file) return;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

__attribute__((noinline)) void FailInTheDialog(bool plainValue) {
  if (plainValue) throw 42;                        // FAULT: dialog value
  throw ERequestProbe("A janela de erro falhou");  // FAULT: dialog
}

// The report side of this program: the facility's own report, request, log and delivery; the
// exception dialog is a stand-in that the user left with the send choice as the arguments say,
// and no screenshot goes with the mail.
class TRequestSide : public TFacilityReportSide {
public:
  void BuildBugReport(TExceptionReportContext& context) override {
    TFacilityReportSide::BuildBugReport(context);
    if (Arg("duplicate", 0)) context.Duplicate = true;
  }
  // Asked again after each routine run on the raising thread: the log still "holds" it.
  void RefreshDuplicate(TExceptionReportContext& context) override {
    TFacilityReportSide::RefreshDuplicate(context);
    if (Arg("duplicate", 0)) context.Duplicate = true;
  }
  void TakeScreenshot(TExceptionReportContext& context) override {
    if (Arg("closing", 0)) TFacilityReportSide::TakeScreenshot(context);
  }
  void ShowDialog(TExceptionReportContext& context) override {
    if (Arg("dialogfails", 0)) FailInTheDialog(Arg("dialogfails", 0) == 2);
    if (Arg("filtered", 0)) return TFacilityReportSide::ShowDialog(context);
    if (Arg("closing", 0)) {
      // The dialog is up: the program closes meanwhile, and the user answers a moment later.
      SetEvent(dialogUp);
      Sleep(1500);
      AttachScreenshotChosen = true;
    }
    Sleep(static_cast<DWORD>(Arg("slow", 0)));
    DialogFailed = Arg("failed", 0) != 0;
    context.SendRequested = Arg("send", 1) != 0;
    context.DialogType = 0;
  }
  void AskReproduce(TExceptionReportContext& context) override {
    Note("asked=" + std::string(AskReproduceForContext(context) ? "1" : "0"));
  }
  void WriteLog(TExceptionReportContext& context) override {
    TFacilityReportSide::WriteLog(context);
    WriteFile("report-" + std::to_string(failureNumber) + ".txt", context.BugReportText);
  }
};

// The end of a delivery on its own thread: the after-e-mail or after-web event.
HANDLE delivered = nullptr;

// Two places taking turns (their texts differ, or the compiler makes one routine of them): a
// caught failure of the place reported just before is not reported again.
__attribute__((noinline)) void FailHere() { throw ERequestProbe("Falha n\xba " + std::to_string(failureNumber)); }
__attribute__((noinline)) void FailThere() { throw ERequestProbe("Erro n\xba " + std::to_string(failureNumber)); }

DWORD WINAPI FailOnASecondThread(void*) {
  try {
    FailHere();
  } catch (const ERequestProbe&) {
  }
  return 0;
}

void SetOptions(TVidedoModuleOptionsEx& options) {
  options.Set(&TVidedoOptionsData::LogOutputPath, folder + "\\");
  options.Set(&TVidedoOptionsData::LogSwitches, static_cast<std::uint8_t>(Arg("log", 2)));
  options.Set(&TVidedoOptionsData::WriteLogFile, Arg("writelog", 1) != 0);
  options.Set(&TVidedoOptionsData::DialogKind, static_cast<std::uint8_t>(Arg("dialog", 3)));
  options.Set(&TVidedoOptionsData::DialogAutoCloseSeconds, static_cast<std::int32_t>(Arg("autoclose", 0)));
  options.Set(&TVidedoOptionsData::MailDeliveryMode, std::uint8_t{0});
  options.Set(&TVidedoOptionsData::WebDeliveryMode, std::uint8_t{0});
  options.Set(&TVidedoOptionsData::AutoCrashAction, static_cast<std::uint8_t>(Arg("autocrash", 0)));
  options.Set(&TVidedoOptionsData::AutoCrashCount, static_cast<std::int32_t>(Arg("count", 10)));
  options.Set(&TVidedoOptionsData::AutoCrashWindowMinutes, static_cast<std::int32_t>(Arg("window", 1)));
  if (Arg("filtered", 0)) {
    TVidedoExceptionFilter filter;
    filter.ExceptionClassName = "ERequestProbe";
    filter.ExceptionMessage = "Mensagem do filtro";
    filter.DialogChoice = 2;   // the plain message box
    filter.HandlerChoice = 2;  // the facility's report
    options.Set(&TVidedoOptionsData::ExceptionFilters, std::vector<TVidedoExceptionFilter>{filter});
    options.Set(&TVidedoOptionsData::ApplyExceptionFilters, true);
  }
  if (Arg("prefill", 0)) options.SetReproduceText("Abri a tela de vendas e cliquei em \"Gravar\".");
  if (Arg("themed", 0))
    options.SetDialogSwitches(static_cast<std::uint16_t>(options.Get(&TVidedoOptionsData::DialogSwitches) | 0x40));
  if (Arg("longlabel", 0))
    options.SetCustomizedText(124,
                              "Por favor, descreva os passos que levaram ao erro: em qual tela voc\xea estava, o que "
                              "digitou e quais bot\xf5"
                              "es clicou antes de a mensagem aparecer na sua tela.");
  if (Arg("mail", 0)) {
    options.Set(&TVidedoOptionsData::MailDeliveryMode, std::uint8_t{2});
    options.Set(&TVidedoOptionsData::SmtpHost, std::string("127.0.0.1"));
    options.Set(&TVidedoOptionsData::SmtpPort, static_cast<std::uint16_t>(Arg("smtpport", 9)));
    options.Set(&TVidedoOptionsData::SmtpSender, std::string("reporter@example.test"));
    options.Set(&TVidedoOptionsData::MailRecipients, std::string("dev@example.test"));
    // Delivery on a thread of its own, or at once; no boxes; the screenshot with it when closing.
    options.Set(&TVidedoOptionsData::SendSwitches,
                static_cast<std::uint16_t>((Arg("mail", 0) == 1 ? 0x80 : 0) | (Arg("closing", 0) ? 0x10 : 0) |
                                           (Arg("xml", 0) ? 0x08 : 0) | (Arg("whole", 0) ? 0x04 : 0) |
                                           (Arg("stamp", 0) ? 0x100 : 0)));
    options.Set(&TVidedoOptionsData::BehaviourSwitches, std::uint16_t{0});
  }
  if (Arg("web", 0)) {
    options.Set(&TVidedoOptionsData::WebDeliveryMode, std::uint8_t{1});
    options.Set(&TVidedoOptionsData::WebUrl, std::string("http://127.0.0.1/report.php"));
    options.Set(&TVidedoOptionsData::WebPortNumber, std::uint32_t{9});
    options.Set(&TVidedoOptionsData::ProxyUrl, std::string());
    options.Set(&TVidedoOptionsData::SendSwitches, static_cast<std::uint16_t>(Arg("web", 0) == 1 ? 0x80 : 0));
    options.Set(&TVidedoOptionsData::BehaviourSwitches, std::uint16_t{0});
  }
}

// After a report mailed from its own thread: its delivery is done and the thread has left the
// dispatch lock. A program whose end was asked for waits here for that thread to end it.
void WaitForDelivery() {
  // Nothing goes out when the user did not want it sent.
  if ((!Arg("mail", 0) && !Arg("web", 0)) || !Arg("send", 1)) return;
  if (WaitForSingleObject(delivered, 30000) != WAIT_OBJECT_0) Note("never delivered");
  { TLockGuard done(Facility().DispatchLock); }
  if (IsTerminateRequested()) {
    Sleep(30000);
    Note("not ended");
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t equals = arg.find('=');
    Args[arg.substr(0, equals)] = equals == std::string::npos ? "1" : arg.substr(equals + 1);
  }
  folder = Args["out"];
  if (GetEnvironmentVariableA("REQUEST_PROBE_STARTED", nullptr, 0) > 0) {
    Note("restarted");
    return 0;
  }
  SetEnvironmentVariableA("REQUEST_PROBE_STARTED", "1");
  TExceptionLog facility;
  SetOptions(*Facility().Options);
  ShowInternalWarnings(Arg("warnings", 0) != 0);
  delivered = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  auto events = std::make_shared<TDazideRudEvents>();
  // The object the handler reported, and the one a delivery tells the program of: a delivery
  // that runs after the failing thread went on holds its own copy.
  static const void* reported = nullptr;
  events->OnHandledExceptionNotify = [](const TVidedoExceptionRecord& record, bool&) {
    reported = record.ExceptionObject;
  };
  events->OnExceptionActionNotify = [](const TVidedoExceptionRecord& record, std::int32_t action, void*) {
    if ((action == 4 || action == 6) && record.ExceptionType && *record.ExceptionType == typeid(ERequestProbe))
      Note((record.ExceptionObject == reported ? "the raised object: " : "a copy: ") +
           static_cast<const ERequestProbe*>(record.ExceptionObject)->Message());
    if (action == 5 || action == 7) SetEvent(delivered);
  };
  // The program's handlers expect to run where the failure happened, on this thread.
  static DWORD failingThread = GetCurrentThreadId();
  auto where = [] { return GetCurrentThreadId() == failingThread ? " on the failing thread" : " elsewhere"; };
  events->OnAttachedFilesRequest = [where](const TVidedoExceptionRecord&, TStringList&) {
    Note(std::string("files asked") + where());
  };
  events->OnCustomWebFieldsRequest = [where](const TVidedoExceptionRecord&, TStringList&) {
    Note(std::string("web fields asked") + where());
  };
  events->OnExceptionErrorNotify = [where](const TVidedoExceptionRecord&, std::int32_t error, void*) {
    if (error == 7) Note(std::string("web error told") + where());
  };
  DazideRudHandlers().Add(events);
  TRequestSide side;
  testsupport::ReportHandledExceptions(true);
  if (Arg("closing", 0)) {
    char temp[MAX_PATH] = "";
    GetTempPathA(MAX_PATH, temp);
    Note("pid=" + std::to_string(GetCurrentProcessId()));
    Note(std::string("temp=") + temp);
    failureNumber = 1;
    HANDLE failing = CreateThread(nullptr, 0, FailOnASecondThread, nullptr, 0, nullptr);
    WaitForSingleObject(dialogUp, 30000);
    CloseHandle(failing);
    // The program ends with the dialog still up: its report side goes first.
    DazideRudHandlers().Remove(events);
    Note("closing");
    return 0;
  }
  const int failures = Arg("failures", 1);
  for (failureNumber = 1; failureNumber <= failures; ++failureNumber) {
    try {
      if (failureNumber % 2) FailHere();
      else FailThere();
    } catch (const ERequestProbe&) {
    }
    WaitForDelivery();
    Note("survived=" + std::to_string(failureNumber));
  }
  DazideRudHandlers().Remove(events);
  return 0;
}
