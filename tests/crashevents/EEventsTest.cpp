// The events of the crash facility across two modules: this program, which exports the event
// procedures through its .def file as the program does, and a library carrying its own copy of
// the facility (built once per data-block version). Each library handler is steered to change
// one choice; the result shows which stages ran and in which order.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "crash/capture/handler/EEventExports.h"
#include "crash/capture/handler/EEvents.h"
#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/base/EOptionsStream.h"
#include "crash/capture/handler/EImportStubs.h"
#include "crash/capture/handler/ERaiseHooks.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "crash/capture/snapshot/EModuleData.h"
#include "crash/capture/snapshot/EThreadsList.h"
#include "rtl/Exception.h"

namespace {

RTL_DECLARE_EXCEPTION(EProgramFault, Exception);
RTL_REGISTER_EXCEPTION(EProgramFault, Exception);

// One copy of the test library, its entries by name.
class TEventsLibrary {
public:
  explicit TEventsLibrary(const char* path) : module_(LoadLibraryA(path)) {}
  ~TEventsLibrary() {
    if (module_) FreeLibrary(module_);
  }
  HMODULE Module() const { return module_; }
  template <typename Procedure>
  Procedure Entry(const char* name) const {
    auto procedure = reinterpret_cast<Procedure>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    EXPECT_NE(procedure, nullptr) << name;
    return procedure;
  }
  void Steer(const char* choice) const { Entry<void (*)(const char*)>("EventsLib_Steer")(choice); }
  std::uint32_t FaultAddress() const {
    return reinterpret_cast<std::uint32_t>(Entry<void (*)()>("EventsLib_Fault")) + 1;
  }
  std::uint32_t CurrentAddress() const { return Entry<std::uint32_t (*)()>("EventsLib_CurrentAddress")(); }

private:
  HMODULE module_;
};

// The library that speaks this facility's version, with the whole data block its own facility
// runs with.
const TEventsLibrary& Library() {
  static const TEventsLibrary library(EVENTS_LIB_whole);
  return library;
}

// Each test starts with no handler in either module and a failure raised in the library.
class EventsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(Library().Module(), nullptr);
    EEventsInit();
    Library().Steer("clear");
    raised_.Object = &object_;
    raised_.Type = &typeid(object_);
    raised_.Address = Library().FaultAddress();
    record_.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    record_.NumberParameters = 2;
    context_.Exception = raised_;
    context_.ExceptionAddress = raised_.Address;
    context_.Params.ExceptionRecord = &record_;
    context_.Message = "program fault";
  }
  void TearDown() override {
    EEventsInit();
    Library().Steer("clear");
  }

  EProgramFault object_{"program fault"};
  TRaisedException raised_;
  EXCEPTION_RECORD record_{};
  TExceptionReportContext context_;
};

// What every event gives back, in one place, after firing each of them once.
struct TOutcome {
  bool Notify = true;
  bool Handled = true;
  std::int32_t Action = 0;
  std::int32_t Error = 0;
  std::string Password = "given";
  std::string Data = "Mode=given\r\n";
  std::string Files;
  std::string Web;
  bool Button = false;
};

TOutcome FireAll() {
  TOutcome outcome;
  outcome.Notify = FireExceptionNotify(true);
  outcome.Handled = FireHandledExceptionNotify(true);
  FireExceptionAction(CurrentExceptionRecord(), 1, &outcome.Action);
  FireExceptionError(CurrentExceptionRecord(), 2, &outcome.Error);
  outcome.Password = FirePasswordRequest(outcome.Password);
  TStringList data, files, web;
  data.SetText(outcome.Data);
  FireCustomDataRequest(data);
  FireAttachedFilesRequest(files);
  FireCustomWebFieldsRequest(web);
  outcome.Data = data.Text();
  outcome.Files = files.Text();
  outcome.Web = web.Text();
  outcome.Button = FireCustomButtonClick(false);
  return outcome;
}

// The program's own procedures for a choice: the same effects as the library's, so one
// expectation serves every stage.
void SteerProgram(TDazideRudEvents& events, const std::string& c) {
  if (c == "notify") events.OnExceptionNotify = [](const TVidedoExceptionRecord&, bool& handle) { handle = false; };
  if (c == "handled")
    events.OnHandledExceptionNotify = [](const TVidedoExceptionRecord&, bool& handle) { handle = false; };
  if (c == "action")
    events.OnExceptionActionNotify = [](const TVidedoExceptionRecord&, std::int32_t action, void* data) {
      *static_cast<std::int32_t*>(data) = action + 100;
    };
  if (c == "error")
    events.OnExceptionErrorNotify = [](const TVidedoExceptionRecord&, std::int32_t error, void* data) {
      *static_cast<std::int32_t*>(data) = error + 200;
    };
  if (c == "password")
    events.OnPasswordRequest = [](const TVidedoExceptionRecord&, std::string& password) {
      password = "steered secret";
    };
  if (c == "data")
    events.OnCustomDataRequest = [](const TVidedoExceptionRecord&, TStringList& list) {
      list[0] = "Mode=steered";
    };
  if (c == "files")
    events.OnAttachedFilesRequest = [](const TVidedoExceptionRecord&, TStringList& list) {
      list.Add("C:\\steered.log");
    };
  if (c == "web")
    events.OnCustomWebFieldsRequest = [](const TVidedoExceptionRecord&, TStringList& list) { list.Add("steered=1"); };
  if (c == "button") events.OnCustomButtonClick = [](const TVidedoExceptionRecord&, bool& result) { result = true; };
}

TOutcome Expected(const std::string& c) {
  TOutcome o;
  if (c == "notify") o.Notify = false;
  if (c == "handled") o.Handled = false;
  if (c == "action") o.Action = 101;
  if (c == "error") o.Error = 202;
  if (c == "password") o.Password = "steered secret";
  if (c == "data") o.Data = "Mode=steered\r\n";
  if (c == "files") o.Files = "C:\\steered.log\r\n";
  if (c == "web") o.Web = "steered=1\r\n";
  if (c == "button") o.Button = true;
  return o;
}

void ExpectOutcome(const TOutcome& actual, const TOutcome& expected, const std::string& row) {
  EXPECT_EQ(actual.Notify, expected.Notify) << row;
  EXPECT_EQ(actual.Handled, expected.Handled) << row;
  EXPECT_EQ(actual.Action, expected.Action) << row;
  EXPECT_EQ(actual.Error, expected.Error) << row;
  EXPECT_EQ(actual.Password, expected.Password) << row;
  EXPECT_EQ(actual.Data, expected.Data) << row;
  EXPECT_EQ(actual.Files, expected.Files) << row;
  EXPECT_EQ(actual.Web, expected.Web) << row;
  EXPECT_EQ(actual.Button, expected.Button) << row;
}

const char* const kChoices[] = {"notify", "handled", "action", "error", "password", "data", "files", "web", "button"};

TEST_F(EventsTest, EachStageSteersEachChoiceAlone) {
  enum TStage { kLibraryExport, kRegistered, kGlobal };
  for (TStage stage : {kLibraryExport, kRegistered, kGlobal}) {
    for (const char* choice : kChoices) {
      const std::string row = std::to_string(stage) + " " + choice;
      EEventsInit();
      Library().Steer("clear");
      const TCurrentExceptionScope current(context_);
      if (stage == kLibraryExport) Library().Steer(choice);
      if (stage == kGlobal) SteerProgram(DazideRudGlobalEvents(), choice);
      if (stage == kRegistered) {
        auto handler = std::make_shared<TDazideRudEvents>();
        SteerProgram(*handler, choice);
        DazideRudHandlers().Add(handler);
      }
      ExpectOutcome(FireAll(), Expected(choice), row);
      // The library's record is its own again once its export has returned.
      EXPECT_EQ(Library().CurrentAddress(), 0u) << row;
    }
  }
}

TEST_F(EventsTest, AFailureOfThisModuleCallsNoExport) {
  context_.ExceptionAddress = reinterpret_cast<std::uint32_t>(&FireAll) + 1;
  const TCurrentExceptionScope current(context_);
  for (const char* choice : kChoices) Library().Steer(choice);
  ExpectOutcome(FireAll(), TOutcome(), "own module");
}

TEST_F(EventsTest, StagesRunExportThenNewestHandlerThenGlobal) {
  const TCurrentExceptionScope current(context_);
  Library().Steer("order");
  for (const char* tag : {"program handler 1", "program handler 2"}) {
    auto handler = std::make_shared<TDazideRudEvents>();
    handler->OnCustomDataRequest = [tag](const TVidedoExceptionRecord&, TStringList& list) { list.Add(tag); };
    DazideRudHandlers().Add(handler);
  }
  DazideRudGlobalEvents().OnCustomDataRequest = [](const TVidedoExceptionRecord& record, TStringList& list) {
    // Every stage gets the record of the failure.
    EXPECT_STREQ(record.ExceptionMessage, "program fault");
    list.Add("program global");
  };
  TStringList list;
  list.Add("given");
  FireCustomDataRequest(list);
  EXPECT_EQ(list.Text(),
            "given\r\nlibrary handler 2\r\nlibrary handler 1\r\nlibrary global\r\n"
            "program handler 2\r\nprogram handler 1\r\nprogram global\r\n");
}

TEST_F(EventsTest, OnlyModulesOfACompatibleBlockVersionHaveTheirExportsCalled) {
  const struct {
    const char* path;
    std::uint16_t version;
    bool called;
  } rows[] = {{EVENTS_LIB_5999, 5999, false},
              {EVENTS_LIB_6000, 6000, true},
              {EVENTS_LIB_6100, 6100, true},
              {EVENTS_LIB_6101, 6101, false}};
  for (const auto& row : rows) {
    const TEventsLibrary library(row.path);
    ASSERT_NE(library.Module(), nullptr) << row.path;
    EXPECT_EQ(DataBlockVersionOf(library.Module()), row.version);
    library.Steer("password");
    EXPECT_EQ(FirePasswordRequest("given", library.Module()), row.called ? "steered secret" : "given") << row.version;
    library.Steer("clear");
  }
}

TEST_F(EventsTest, ThePasswordComesBackCutToTheCallersLength) {
  Library().Steer("long password");
  using TPasswordEx = void(__stdcall*)(const TVidedoExceptionRecord*, unsigned char*, std::int32_t);
  auto exported = Library().Entry<TPasswordEx>("DazideRud_PasswordRequestEventEx");
  const struct {
    std::int32_t max;
    std::size_t length;
  } rows[] = {{10, 10}, {255, 255}, {300, 255}, {0, 0}, {-5, 0}};
  for (const auto& row : rows) {
    TShortString buffer = {4, 'o', 'l', 'd', '!'};
    exported(&CurrentExceptionRecord(), buffer, row.max);
    EXPECT_EQ(buffer[0], row.length) << row.max;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 1), buffer[0]), std::string(row.length, 'p')) << row.max;
  }
  // Through the firing operation, the longest a short string holds.
  EXPECT_EQ(FirePasswordRequest("", Library().Module()), std::string(255, 'p'));
}

TEST_F(EventsTest, AnExportThatRaisesRestoresTheRecordAndFreesTheObjectItMade) {
  const TCurrentExceptionScope current(context_);
  Library().Steer("throw");
  // The handler raises: the program goes on with its own stages.
  bool programSaw = false;
  DazideRudGlobalEvents().OnExceptionNotify = [&](const TVidedoExceptionRecord& record, bool&) {
    programSaw = record.ExceptionObject == &object_;
  };
  EXPECT_TRUE(FireExceptionNotify(true));
  EXPECT_TRUE(programSaw);
  // Inside, the program's object was replaced by one the library made of the system record.
  EXPECT_STREQ(Library().Entry<const char* (*)()>("EventsLib_SeenClass")(), "ECountedFault");
  EXPECT_EQ(Library().Entry<std::uint32_t (*)()>("EventsLib_SeenAddress")(), raised_.Address);
  EXPECT_EQ(Library().Entry<int (*)()>("EventsLib_LiveCreated")(), 0);
  EXPECT_EQ(Library().CurrentAddress(), 0u);
}

TEST_F(EventsTest, TwoThreadsInExportsKeepTheirOwnRecords) {
  Library().Steer("hold");
  using TButton = void(__stdcall*)(const TVidedoExceptionRecord*, std::uint8_t*);
  auto exported = Library().Entry<TButton>("DazideRud_CustomButtonClickEvent");
  auto entered = Library().Entry<int (*)()>("EventsLib_Entered");
  TVidedoExceptionRecord first, second;
  first.ExceptionAddress = 0x11111111;
  second.ExceptionAddress = 0x22222222;
  std::uint8_t firstKept = 0, secondKept = 0;
  std::thread a([&] { exported(&first, &firstKept); });
  while (entered() < 1) Sleep(1);
  std::thread b([&] { exported(&second, &secondKept); });
  a.join();
  b.join();
  EXPECT_EQ(firstKept, 1);
  EXPECT_EQ(secondKept, 1);
  EXPECT_EQ(Library().CurrentAddress(), 0u);
}

TEST_F(EventsTest, TheLibraryFiresThroughTheProgramsExports) {
  const HMODULE program = GetModuleHandleA(nullptr);
  DazideRudGlobalEvents().OnExceptionNotify = [](const TVidedoExceptionRecord&, bool& handle) { handle = false; };
  DazideRudGlobalEvents().OnPasswordRequest = [](const TVidedoExceptionRecord&, std::string& password) {
    password = "program secret";
  };
  auto handler = std::make_shared<TDazideRudEvents>();
  handler->OnAttachedFilesRequest = [](const TVidedoExceptionRecord&, TStringList& list) {
    list.Add("C:\\program.log");
  };
  DazideRudHandlers().Add(handler);
  EXPECT_EQ(Library().Entry<int (*)(HMODULE)>("EventsLib_FireNotify")(program), 0);
  char text[300];
  Library().Entry<void (*)(HMODULE, char*, int)>("EventsLib_AskPassword")(program, text, sizeof text);
  EXPECT_STREQ(text, "program secret");
  Library().Entry<void (*)(HMODULE, char*, int)>("EventsLib_AskFiles")(program, text, sizeof text);
  EXPECT_STREQ(text, "C:\\program.log\r\n");
}

// The report side's steps as the central handler calls them.
class TRecordingSide : public TReportSide {
public:
  std::string Steps;
  // What the last report was built of.
  std::string ClassName;
  std::uint32_t Address = 0;
  bool FaultingThreadListed = false;
  bool HadContext = false;
  int FindExceptionFilter(const TExceptionReportContext&, const std::vector<TVidedoExceptionFilter>&) override {
    return -1;
  }
  void BuildBugReport(TExceptionReportContext& context) override {
    Steps += "report ";
    context.BugReportText = "report of " + context.Message;
    ClassName = context.ClassName;
    Address = context.ExceptionAddress;
    FaultingThreadListed =
        context.ThreadsSnapshot && context.ThreadsSnapshot->IndexOfThreadID(context.Params.ThreadID) >= 0;
    HadContext = context.Params.Context != nullptr;
  }
  void NotifyEvents(TExceptionReportContext&) override { Steps += "notify "; }
  void TakeScreenshot(TExceptionReportContext&) override { Steps += "screenshot "; }
  void ShowDialog(TExceptionReportContext& context) override {
    Steps += "dialog ";
    context.DialogType = 0;
  }
  void WriteLog(TExceptionReportContext&) override {}
  void Send(TExceptionReportContext&) override {}
};

TEST_F(EventsTest, TheCentralHandlerFiresTheEventsOfTheFaultingLibrary) {
  const struct {
    std::uint8_t handled;
    const char* steer;
    const char* steps;
    const char* seen;
  } rows[] = {
      {0, "clear", "report notify screenshot dialog ", "notify go program fault action0 action1 "},
      {0, "notify", "report notify ", "notify stop program fault "},
      // A caught exception has its own notify event: the other one's choice does not count.
      {1, "notify", "report notify screenshot dialog ", "handled go program fault action0 action1 "},
      {1, "handled", "report notify ", "handled stop program fault "},
  };
  for (const auto& row : rows) {
    TExceptionLog facility;
    TRecordingSide side;
    RegisterReportSide(&side);
    Facility().Options->Set(&TVidedoOptionsData::DialogKind, std::uint8_t{1});
    Library().Steer(row.steer);
    std::string seen;
    auto handler = std::make_shared<TDazideRudEvents>();
    auto note = [&seen](const char* name) {
      return [&seen, name](const TVidedoExceptionRecord& record, bool& handle) {
        seen += std::string(name) + (handle ? " go " : " stop ") + record.ExceptionMessage + " ";
      };
    };
    handler->OnExceptionNotify = note("notify");
    handler->OnHandledExceptionNotify = note("handled");
    handler->OnExceptionActionNotify = [&](const TVidedoExceptionRecord&, std::int32_t action, void*) {
      seen += "action" + std::to_string(action) + " ";
    };
    DazideRudHandlers().Add(handler);
    record_.ExceptionAddress = reinterpret_cast<void*>(raised_.Address);
    raised_.Record = &record_;
    DispatchException(raised_, row.handled, kKindNotCaught, GetModuleHandleA(nullptr), kDisplayAutomatic, nullptr, 0,
                      0);
    RegisterReportSide(nullptr);
    const std::string name = std::string(row.steer) + " " + std::to_string(row.handled);
    EXPECT_EQ(side.Steps, row.steps) << name;
    EXPECT_EQ(seen, row.seen) << name;
    Library().Steer("clear");
  }
}

// The program's entry points as another module of the process finds them: by their plain names
// only, never by the decorated ones.
TEST_F(EventsTest, AnotherModuleFindsTheProgramsEntryPointsByTheirPlainNames) {
  const auto has = Library().Entry<int (*)(HMODULE, const char*)>("EventsLib_ProgramHas");
  const struct {
    const char* name;
    int found;
  } rows[] = {
      {"ExceptionManager", 1},
      {"ExceptionManager@16", 0},
      {"_ExceptionManager@16", 0},
      {"DazideRud_CallExceptObject", 1},
      {"DazideRud_CallExceptObject@12", 0},
      {"_DazideRud_CallExceptObject@12", 0},
      {"DazideRud_LastDelphiException", 1},
      {"DazideRud_LastDelphiException@0", 0},
      {"_DazideRud_LastDelphiException@0", 0},
      {"_BugReport", 1},
      {"__BugReport", 0},
  };
  for (const auto& row : rows) EXPECT_EQ(has(GetModuleHandleA(nullptr), row.name), row.found) << row.name;
}

TEST_F(EventsTest, AnotherModuleReportsThroughTheProgramsExceptionManager) {
  const HMODULE program = GetModuleHandleA(nullptr);
  const auto report = Library().Entry<int (*)(HMODULE)>("EventsLib_ReportThroughProgram");
  const auto makeObject = Library().Entry<void* (*)(HMODULE, int)>("EventsLib_ProgramExceptObject");
  const auto bugReport = Library().Entry<const char* (*)(HMODULE)>("EventsLib_ProgramBugReport");
  // No facility runs: the library's own handling is to run.
  EXPECT_EQ(report(program), 1);
  TExceptionLog facility;
  TRecordingSide side;
  RegisterReportSide(&side);
  // The library links a C++ run-time of its own; its object is still an object to the program,
  // reported with the library's message.
  report(program);
  EXPECT_EQ(ExceptionCount(), 1u);
  EXPECT_EQ(LastExceptionMessage(), "failed in the library");
  // The program's own object of a fault in the library, made on the main thread, becomes the
  // last raised exception and stands in for it.
  const auto* made = static_cast<const Exception*>(makeObject(program, 1));
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->ClassName(), "EAccessViolation");
  EXPECT_EQ(ExceptionCount(), 1u);
  // A module with no object of its own to hand over.
  ExceptionManager(static_cast<const void*>(nullptr), 0u, kDisplayAutomatic, Library().Module());
  EXPECT_EQ(ExceptionCount(), 2u);
  EXPECT_EQ(side.Steps.substr(0, 7), "report ");
  EXPECT_EQ(LastExceptionMessage(), made->Message());
  EXPECT_STREQ(bugReport(program), ("report of " + made->Message()).c_str());
  RegisterReportSide(nullptr);
}

// Failures whose objects lie at one address are reported each: the library's static object handed
// over twice, and the program's objects of faults in the library until one is made where an
// earlier one was freed. Only a boundary that catches the raise reported at its raise reuses a
// report.
TEST_F(EventsTest, FailuresWithObjectsAtOneAddressAreReportedEach) {
  const HMODULE program = GetModuleHandleA(nullptr);
  const auto report = Library().Entry<int (*)(HMODULE)>("EventsLib_ReportThroughProgram");
  const auto makeObject = Library().Entry<void* (*)(HMODULE, int)>("EventsLib_ProgramExceptObject");
  TExceptionLog facility;
  // Not so many failures within a minute that the options' automatic restart ends the suite.
  Facility().Options->Set(&TVidedoOptionsData::AutoCrashAction, std::uint8_t{0});
  TRecordingSide side;
  RegisterReportSide(&side);
  report(program);
  report(program);
  EXPECT_EQ(ExceptionCount(), 2u);
  // Each object is freed when the next one is made: one of the next few takes a freed one's place.
  std::vector<const void*> made;
  bool reused = false;
  for (int i = 0; i < 8 && !reused; ++i) {
    const void* object = makeObject(program, 1);
    reused = std::find(made.begin(), made.end(), object) != made.end();
    made.push_back(object);
    const std::uint32_t before = ExceptionCount();
    ExceptionManager(object, Library().FaultAddress(), kDisplayAutomatic, Library().Module());
    EXPECT_EQ(ExceptionCount(), before + 1) << "object " << i;
  }
  EXPECT_TRUE(reused) << "no object was made where an earlier one was";
  RegisterReportSide(nullptr);
}

// A library whose options give way to the program's leaves the watching for freezes to the
// program's facility: a freeze thread of its own would report the same hang a second time.
TEST_F(EventsTest, ALibraryGivingWayToTheProgramsOptionsWatchesNoFreezes) {
  const auto facility = Library().Entry<void (*)(int)>("EventsLib_Facility");
  const auto watch = Library().Entry<int (*)()>("EventsLib_WatchFreezes");
  TExceptionLog programFacility;
  facility(1);
  EXPECT_EQ(watch(), 0);
  facility(0);
}

// A library that starts its facility in its entry point, under the loader's lock, and fails
// there: the failure is reported on the loading thread, which no handler thread could be started
// beside, and its facility's threads are ended when it stops in its entry point.
TEST_F(EventsTest, ALibraryStartingAndStoppingInItsEntryPointReportsItsFailure) {
  TExceptionLog facility;
  Facility().Options->Set(&TVidedoOptionsData::AutoCrashAction, std::uint8_t{0});
  TRecordingSide side;
  RegisterReportSide(&side);
  const HMODULE library = LoadLibraryA(EVENTS_LIB_entry);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(ExceptionCount(), 1u);
  EXPECT_EQ(LastExceptionMessage(), "failed while the library starts");
  EXPECT_TRUE(FreeLibrary(library));
  RegisterReportSide(nullptr);
}

// A library running its own facility hands what reaches its boundaries to the program's facility.
TEST_F(EventsTest, ALibrarysFacilityHandsItsExceptionsToTheProgramsFacility) {
  const HMODULE program = GetModuleHandleA(nullptr);
  const auto facility = Library().Entry<void (*)(int)>("EventsLib_Facility");
  const auto reportOwn = Library().Entry<int (*)()>("EventsLib_ReportThroughOwnManager");
  const auto makeObject = Library().Entry<void* (*)(HMODULE, int)>("EventsLib_ProgramExceptObject");
  TExceptionLog programFacility;
  TRecordingSide side;
  RegisterReportSide(&side);
  const auto* made = static_cast<const Exception*>(makeObject(program, 0));
  ASSERT_NE(made, nullptr);
  // Alone, the library's facility would have nothing raised of its own to report: the program's
  // reports its last raised exception, and answers that the library's own handling is not needed.
  facility(1);
  EXPECT_EQ(reportOwn(), 0);
  EXPECT_EQ(ExceptionCount(), 1u);
  EXPECT_EQ(LastExceptionMessage(), made->Message());
  facility(0);
  // Stopped, it hands nothing over.
  EXPECT_EQ(reportOwn(), 1);
  EXPECT_EQ(ExceptionCount(), 1u);
  RegisterReportSide(nullptr);
}

// A library loaded while the program's facility runs, as a plug-in is, has its imports hooked by
// its own facility (it carries the facility's whole data block): that facility hands its threads
// and raises to the program's.
TEST_F(EventsTest, ALibrarysThreadsAndRaisesReachTheProgramsFacility) {
  TExceptionLog programFacility;
  TRecordingSide side;
  RegisterReportSide(&side);
  const TEventsLibrary library(EVENTS_LIB_whole);
  ASSERT_NE(library.Module(), nullptr);
  const auto facility = library.Entry<void (*)(int)>("EventsLib_Facility");
  const auto start = library.Entry<HANDLE (*)(HANDLE, DWORD*)>("EventsLib_StartRaisingThread");
  facility(1);
  const HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  const HANDLE thread = start(go, &id);
  ASSERT_NE(thread, nullptr);
  TVidedoThreadsList& threads = *Facility().Threads;
  threads.LockRead();
  const int index = threads.IndexOfThreadID(id);
  const bool listed = index >= 0;
  const std::uint32_t resumer = listed ? threads.EntryAt(index).ResumerID : 0;
  const std::uint32_t creatorStack = listed ? threads.EntryAt(index).StackCopySize() : 0;
  threads.UnlockRead();
  EXPECT_TRUE(listed);
  // Started by this thread, whose stack the program keeps as the thread's creator stack.
  EXPECT_EQ(resumer, GetCurrentThreadId());
  EXPECT_GT(creatorStack, 0u);
  SetEvent(go);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  GetExitCodeThread(thread, &exitCode);
  EXPECT_EQ(exitCode, 1u);
  // Reported by the program, once, at the raise in the library, with the library's class.
  EXPECT_EQ(ExceptionCount(), 1u);
  EXPECT_EQ(side.Steps.substr(0, 7), "report ");
  EXPECT_EQ(LastExceptionMessage(), "raised in a thread of the library");
  EXPECT_EQ(side.ClassName, "ELibraryRaise");
  EXPECT_EQ(ModuleOfAddress(side.Address), library.Module());
  EXPECT_TRUE(side.FaultingThreadListed);
  // Its end left the program's list as well.
  threads.LockRead();
  EXPECT_LT(threads.IndexOfThreadID(id), 0);
  threads.UnlockRead();
  facility(0);
  CloseHandle(thread);
  CloseHandle(go);
  RegisterReportSide(nullptr);
}

// The library's exception-object routine also has the program make its own object of the record.
TEST_F(EventsTest, ALibrarysExceptionObjectRoutineHandsTheRecordToTheProgram) {
  TExceptionLog programFacility;
  TRecordingSide side;
  RegisterReportSide(&side);
  const auto facility = Library().Entry<void (*)(int)>("EventsLib_Facility");
  using TExceptObject = void*(__stdcall*)(const EXCEPTION_RECORD*, const CONTEXT*, BOOL);
  const auto makeObject = Library().Entry<TExceptObject>("DazideRud_CallExceptObject");
  EXCEPTION_RECORD record{};
  record.ExceptionCode = EXCEPTION_INT_DIVIDE_BY_ZERO;
  record.ExceptionAddress = reinterpret_cast<void*>(Library().FaultAddress());
  facility(1);
  makeObject(&record, nullptr, FALSE);
  facility(0);
  // The program's last raised exception is now its own object of the library's record.
  ExceptionManager(static_cast<const void*>(nullptr), 0u, kDisplayAutomatic, Library().Module());
  EXPECT_EQ(ExceptionCount(), 1u);
  EXPECT_EQ(side.ClassName, "EDivByZero");
  EXPECT_EQ(side.Address, Library().FaultAddress());
  RegisterReportSide(nullptr);
}

// A raise has no registers of its own: those of an earlier fault on the thread must not stand
// for them in its report.
TEST_F(EventsTest, ARaiseHandedOverCarriesNoRegistersOfAnEarlierFault) {
  TExceptionLog programFacility;
  TRecordingSide side;
  RegisterReportSide(&side);
  CONTEXT registers{};
  RtlCaptureContext(&registers);
  DazideRud_CallExceptObject(&record_, &registers, FALSE);
  const ULONG_PTR arguments[7] = {raised_.Address, reinterpret_cast<ULONG_PTR>(&object_)};
  DazideRud_CallGeneralRaise(kLanguageRaiseCode, EXCEPTION_NONCONTINUABLE, 7,
                             reinterpret_cast<std::uint32_t>(__builtin_frame_address(0)), arguments);
  ExceptionManager(&object_, raised_.Address, kDisplayAutomatic, Library().Module());
  EXPECT_EQ(ExceptionCount(), 1u);
  EXPECT_EQ(side.ClassName, "EProgramFault");
  EXPECT_FALSE(side.HadContext);
  RegisterReportSide(nullptr);
}

TEST_F(EventsTest, AnotherModuleAsksWhetherTheProgramsLastExceptionWasAThrow) {
  const HMODULE program = GetModuleHandleA(nullptr);
  const auto lastThrow = Library().Entry<int (*)(HMODULE)>("EventsLib_ProgramLastThrow");
  const auto makeObject = Library().Entry<void* (*)(HMODULE, int)>("EventsLib_ProgramExceptObject");
  TExceptionLog facility;
  try {
    throw EProgramFault("thrown");
  } catch (const Exception&) {
  }
  EXPECT_EQ(lastThrow(program), 1);
  makeObject(program, 0);
  EXPECT_EQ(lastThrow(program), 0);
}

}  // namespace
