// What the central handler notes about the raising thread's focused control, the thread it runs
// on and the environment variables it sets: failures raised in this program, some while a control
// of the main thread has the focus, reported through the facility's manager to a stand-in of the
// report side.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "crash/capture/handler/EEvents.h"
#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "crash/capture/snapshot/EThreadsList.h"
#include "crash/capture/system/EObjects.h"
#include "rtl/Exception.h"
#include "rtl/Thread.h"

// Named as one of the facility's own thread classes: never listed.
class TSendThread : public TThread {
protected:
  void Execute() override {}
};

namespace {

struct TSeen {
  std::string ControlClass;
  std::string ControlText;
  int Priority = THREAD_PRIORITY_ERROR_RETURN;
  int Reports = 0;
  std::string ExceptionID;
  // The environment variables as the events found them.
  std::string Variables;
};

std::string Variable(const char* name) {
  char value[512] = {};
  GetEnvironmentVariableA(name, value, sizeof value);
  return value;
}

class TRecordingSide : public TReportSide {
public:
  TSeen Seen;
  int FindExceptionFilter(const TExceptionReportContext&, const std::vector<TVidedoExceptionFilter>&) override {
    return -1;
  }
  void BuildBugReport(TExceptionReportContext& context) override {
    Seen.ControlClass = context.Params.ControlClass;
    Seen.ControlText = context.Params.ControlText;
    Seen.Priority = GetThreadPriority(GetCurrentThread());
    ++Seen.Reports;
    Seen.ExceptionID = context.ExceptionID;
    context.BugReportText = "report of " + context.Message;
  }
  void NotifyEvents(TExceptionReportContext&) override {
    for (const char* name : {"_MainModuleName", "_ExceptModuleName", "_ExceptMsg", "_BugReport", "_LineBreak"})
      Seen.Variables += std::string(name) + "=" + Variable(name) + ";";
  }
  void TakeScreenshot(TExceptionReportContext&) override {}
  void ShowDialog(TExceptionReportContext& context) override { context.DialogType = 0; }
  void WriteLog(TExceptionReportContext&) override {}
  void Send(TExceptionReportContext&) override {}
};

__attribute__((noinline)) void RaisingRoutine() { asm volatile(""); }

// Reports one failure, raised in this program with the object given, to the side. Each report
// its own object: the manager takes an object it reported already for that report.
void ReportObject(TReportSide& side, const Exception& error) {
  // The suite reports more failures within a minute than the automatic restart allows.
  Facility().Options->Set(&TVidedoOptionsData::AutoCrashAction, std::uint8_t{0});
  RegisterReportSide(&side);
  TRaisedException raised;
  raised.Object = &error;
  raised.Type = &typeid(error);
  raised.Address = reinterpret_cast<std::uint32_t>(&RaisingRoutine);
  ExceptionManager(raised, kDisplayAutomatic, GetModuleHandleA(nullptr));
  RegisterReportSide(nullptr);
}

void Report(TReportSide& side, const char* message) {
  static std::deque<Exception> errors;
  ReportObject(side, errors.emplace_back(message));
}

// Reports one failure while `focus` has the focus.
TSeen ReportWithFocus(HWND focus, const char* message = "focused") {
  TExceptionLog facility;
  TRecordingSide side;
  SetFocus(focus);
  EXPECT_EQ(GetFocus(), focus);
  Report(side, message);
  return side.Seen;
}

struct TFocusCase {
  const char* Name;
  bool Unicode;
  const char* ClassName;
  DWORD Style;
  const char* Text;
  const char* ExpectedClass;
  const char* ExpectedText;
};

const TFocusCase kFocusCases[] = {
    {"plain edit", false, "EDIT", 0, "order 42", "Edit", "order 42"},
    {"password edit", false, "EDIT", ES_PASSWORD, "secret", "Edit", "******"},
    {"multi-line edit", false, "EDIT", ES_MULTILINE, "line one", "Edit", ""},
    // Another class than an edit shows its text, whatever its style has in the bits of an
    // edit's multi-line and password styles.
    {"button", false, "BUTTON", ES_MULTILINE | ES_PASSWORD, "OK", "Button", "OK"},
    // Its class name is kept; its text is not read.
    {"Unicode edit", true, "EDIT", 0, "order 42", "Edit", ""},
};

class FocusedControl : public ::testing::TestWithParam<TFocusCase> {};

TEST_P(FocusedControl, IsNotedAsTheReportShowsIt) {
  const TFocusCase& c = GetParam();
  const HWND parent = CreateWindowA("STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                                    nullptr, nullptr);
  ASSERT_TRUE(parent);
  const DWORD style = WS_CHILD | WS_VISIBLE | c.Style;
  HWND control;
  if (c.Unicode) {
    const std::wstring className(c.ClassName, c.ClassName + std::strlen(c.ClassName));
    const std::wstring text(c.Text, c.Text + std::strlen(c.Text));
    control = CreateWindowW(className.c_str(), text.c_str(), style, 0, 0, 150, 40, parent, nullptr, nullptr, nullptr);
  } else {
    control = CreateWindowA(c.ClassName, c.Text, style, 0, 0, 150, 40, parent, nullptr, nullptr, nullptr);
  }
  ASSERT_TRUE(control);
  ASSERT_EQ(IsWindowUnicode(control) != FALSE, c.Unicode);
  const TSeen seen = ReportWithFocus(control);
  DestroyWindow(parent);
  ASSERT_EQ(seen.Reports, 1);
  EXPECT_EQ(seen.ControlClass, c.ExpectedClass);
  EXPECT_EQ(seen.ControlText, c.ExpectedText);
}

INSTANTIATE_TEST_SUITE_P(Cases, FocusedControl, ::testing::ValuesIn(kFocusCases),
                         [](const ::testing::TestParamInfo<TFocusCase>& info) {
                           std::string name = info.param.Name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(HandlerThread, RunsAtTheHighestPriority) {
  const TSeen seen = ReportWithFocus(nullptr);
  ASSERT_EQ(seen.Reports, 1);
  EXPECT_EQ(seen.Priority, THREAD_PRIORITY_HIGHEST);
  EXPECT_EQ(seen.ControlClass, "");
}

// The variables that programs started from the events and %NAME% texts read are set before the
// events run, for each failure anew.
TEST(HandlerSteps, SetTheEnvironmentBeforeTheEvents) {
  ReportWithFocus(nullptr, "first failure");
  const TSeen seen = ReportWithFocus(nullptr, "second failure");
  EXPECT_EQ(seen.Variables,
            "_MainModuleName=crash_handler_thread_tests.exe;_ExceptModuleName=crash_handler_thread_tests.exe;"
            "_ExceptMsg=second failure;_BugReport=report of second failure;_LineBreak=\r\n;");
}

// A side whose dialog runs a routine of the program on the raising thread, as the real dialogs
// do with the program's event handlers; the log holds the failure once the routine ran.
class TSyncingSide : public TRecordingSide {
public:
  DWORD RoutineThread = 0;
  int Refreshes = 0;
  int RefreshesOnReturn = -1;
  DWORD RefreshThread = 0;
  bool Sent = false;

  void ShowDialog(TExceptionReportContext& context) override {
    // The handler runs routines of its own there too (the main window restored before a dialog).
    const int before = Refreshes;
    RunOnRaisingThread([this] {
      RoutineThread = GetCurrentThreadId();
      logged_ = true;
    });
    RefreshesOnReturn = Refreshes - before;
    // The user asks for the report to be sent.
    context.SendRequested = true;
    context.DialogType = 0;
  }
  void RefreshDuplicate(TExceptionReportContext& context) override {
    ++Refreshes;
    RefreshThread = GetCurrentThreadId();
    context.Duplicate = logged_;
  }
  void Send(TExceptionReportContext&) override { Sent = true; }

private:
  bool logged_ = false;
};

// After such a routine the handler goes on with the log's answer whether it holds the failure,
// asked again on the handler's thread: a failure logged already is not sent again.
TEST(HandlerSteps, AskTheLogAgainAfterARoutineOnTheRaisingThread) {
  TExceptionLog facility;
  TVidedoModuleOptionsEx& options = *Facility().Options;
  options.Set(&TVidedoOptionsData::DialogKind, std::uint8_t{2});
  options.Set(&TVidedoOptionsData::MailDeliveryMode, std::uint8_t{1});
  TSyncingSide side;
  Report(side, "synced");
  ASSERT_EQ(side.Seen.Reports, 1);
  EXPECT_EQ(side.RoutineThread, GetCurrentThreadId());
  EXPECT_EQ(side.RefreshesOnReturn, 1);
  EXPECT_NE(side.RefreshThread, GetCurrentThreadId());
  EXPECT_FALSE(side.Sent);
}

// A side whose dialog runs a routine of the program that changes the program's options, as an
// event handler may; the report goes on with the changed options.
class TOptionsChangingSide : public TRecordingSide {
public:
  std::string RecipientsAfterRoutine;

  void ShowDialog(TExceptionReportContext& context) override {
    RunOnRaisingThread([] {
      Facility().Options->Set(&TVidedoOptionsData::MailRecipients, std::string("suporte@quintara.test"));
    });
    RecipientsAfterRoutine = CurrentOptions()->Get(&TVidedoOptionsData::MailRecipients);
    context.DialogType = 0;
  }
};

TEST(HandlerSteps, GoOnWithTheOptionsARoutineChanged) {
  TExceptionLog facility;
  TVidedoModuleOptionsEx& options = *Facility().Options;
  options.Set(&TVidedoOptionsData::DialogKind, std::uint8_t{2});
  options.Set(&TVidedoOptionsData::MailRecipients, std::string("antigo@quintara.test"));
  TOptionsChangingSide side;
  Report(side, "options changed");
  ASSERT_EQ(side.Seen.Reports, 1);
  EXPECT_EQ(side.RecipientsAfterRoutine, "suporte@quintara.test");
  EXPECT_EQ(options.Get(&TVidedoOptionsData::MailRecipients), "suporte@quintara.test");
}

// A side that starts a thread of one of the facility's own classes (TSendThread) from the
// handler's thread, as a delivery starts its sending thread, and notes whether the threads list
// took it in.
class TSendingSide : public TRecordingSide {
public:
  bool Listed = true;

  void Send(TExceptionReportContext&) override {
    auto* thread = new TSendThread;
    thread->Resume();
    TVidedoThreadsList& threads = *Facility().Threads;
    threads.LockRead();
    Listed = threads.IndexOfThreadID(thread->ThreadID()) >= 0;
    threads.UnlockRead();
    thread->WaitFor();
    delete thread;
  }
};

TEST(HandlerSteps, StartTheFacilitysOwnThreadsOutsideTheThreadsList) {
  TExceptionLog facility;
  Facility().Options->Set(&TVidedoOptionsData::DialogKind, std::uint8_t{0});
  Facility().Options->Set(&TVidedoOptionsData::MailDeliveryMode, std::uint8_t{1});
  TSendingSide side;
  Report(side, "sent from the handler");
  ASSERT_EQ(side.Seen.Reports, 1);
  EXPECT_FALSE(side.Listed);
}

// A side whose report grows at the steps the export is taken again after, as the program's custom
// data and the address the user enters make a real one grow. Its dialog asks for the report to be
// sent, and its delivery tells the program's handlers as a real one does.
class TGrowingSide : public TRecordingSide {
public:
  std::string CustomData;
  std::string FinalText;

  void TakeScreenshot(TExceptionReportContext& context) override {
    context.BugReportText += CustomData;
    FinalText = context.BugReportText;
  }
  void ShowDialog(TExceptionReportContext& context) override {
    context.BugReportText += "\r\nE-mail: usuario@quintara.test";
    FinalText = context.BugReportText;
    context.SendRequested = true;
    context.DialogType = 0;
  }
  void Send(TExceptionReportContext&) override { FireExceptionAction(CurrentExceptionRecord(), 4, nullptr); }
};

// Custom data lines "Name00001=vvv..." of 100 characters with their line break, up to size.
std::string CustomDataLines(std::size_t size) {
  std::string lines = "\r\n\r\nCustom Information:";
  for (int i = 1; lines.size() < size; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "\r\nName%05d=", i);
    lines += name + std::string(100 - std::strlen(name), 'v');
  }
  return lines;
}

// The text the export pointed at when the report was first built stays readable through the
// report's later events, though the report grew twice since (a freed copy reads the fill).
TEST(HandlerSteps, KeepTheExportedReportReadableUntilTheNextReport) {
  TExceptionLog facility;
  Facility().Options->Set(&TVidedoOptionsData::DialogKind, std::uint8_t{1});
  Facility().Options->Set(&TVidedoOptionsData::MailDeliveryMode, std::uint8_t{1});
  TGrowingSide side;
  side.CustomData = CustomDataLines(3000);
  const char* kept = nullptr;
  std::string keptText;
  bool readBack = false;
  auto events = std::make_shared<TDazideRudEvents>();
  events->OnExceptionNotify = [&](const TVidedoExceptionRecord&, bool&) {
    kept = _BugReport;
    keptText = kept;
  };
  events->OnExceptionActionNotify = [&](const TVidedoExceptionRecord&, std::int32_t action, void*) {
    if (action == 4 && kept) readBack = std::memcmp(kept, keptText.c_str(), keptText.size() + 1) == 0;
  };
  DazideRudHandlers().Add(events);
  Report(side, "a report that grows");
  DazideRudHandlers().Remove(events);
  ASSERT_EQ(side.Seen.Reports, 1);
  EXPECT_EQ(keptText, "report of a report that grows");
  EXPECT_TRUE(readBack);
  EXPECT_STREQ(_BugReport, side.FinalText.c_str());
}

// A report longer than an environment variable holds: the variable keeps as many whole lines of
// it as fit, never the report before it.
TEST(HandlerSteps, CutAReportTooLongForTheEnvironmentAtALineEnd) {
  TExceptionLog facility;
  Facility().Options->Set(&TVidedoOptionsData::DialogKind, std::uint8_t{0});
  TGrowingSide side;
  Report(side, "a short report before");
  side.CustomData = CustomDataLines(40000);
  Report(side, "a report with much custom data");
  ASSERT_EQ(side.Seen.Reports, 2);
  const std::string& report = side.FinalText;
  ASSERT_GT(report.size(), 32767u);
  std::string variable(32768, '\0');
  variable.resize(GetEnvironmentVariableA("_BugReport", variable.data(), static_cast<DWORD>(variable.size())));
  EXPECT_LE(variable.size(), 32766u);
  ASSERT_EQ(report.compare(0, variable.size(), variable), 0) << variable.substr(0, 100);
  // It ends where a line ends, and the line after it would not have fit.
  EXPECT_EQ(report.compare(variable.size(), 2, "\r\n"), 0);
  EXPECT_GT(report.find("\r\n", variable.size() + 2), 32766u);
}

// Automation servers' exceptions are told apart by the class each server named, as the report's
// "Type" tells them: their IDs differ as those of two classes do.
TEST(HandlerSteps, NameAnAutomationFailureByTheClassItsServerNamed) {
  TExceptionLog facility;
  Facility().Options->Set(&TVidedoOptionsData::DialogKind, std::uint8_t{0});
  static std::deque<TActiveXException> errors;
  std::vector<std::string> ids;
  for (const char* serverClass : {"EOleSysError", "EOleException", "EOleSysError"}) {
    TActiveXException& error = errors.emplace_back("Falha do servidor");
    error.ClassText = serverClass;
    TRecordingSide side;
    ReportObject(side, error);
    ASSERT_EQ(side.Seen.Reports, 1);
    ids.push_back(side.Seen.ExceptionID);
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(ids[0], ids[2]);
}

}  // namespace
