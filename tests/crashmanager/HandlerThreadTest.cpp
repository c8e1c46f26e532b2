// What the central handler notes about the raising thread's focused control, the thread it runs
// on and the environment variables it sets: failures raised in this program, some while a control
// of the main thread has the focus, reported through the facility's manager to a stand-in of the
// report side.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <cstring>
#include <deque>
#include <string>

#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "crash/capture/snapshot/EThreadsList.h"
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

// Reports one failure, raised in this program, to the side.
void Report(TReportSide& side, const char* message) {
  // The suite reports more failures within a minute than the automatic restart allows.
  Facility().Options->Set(&TVidedoOptionsData::AutoCrashAction, std::uint8_t{0});
  RegisterReportSide(&side);
  // Each report its own object: the manager takes an object it reported already for that report.
  static std::deque<Exception> errors;
  const Exception& error = errors.emplace_back(message);
  TRaisedException raised;
  raised.Object = &error;
  raised.Type = &typeid(error);
  raised.Address = reinterpret_cast<std::uint32_t>(&RaisingRoutine);
  ExceptionManager(raised, kDisplayAutomatic, GetModuleHandleA(nullptr));
  RegisterReportSide(nullptr);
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

}  // namespace
