/*
 * Exercises the bug report builder from a TBugReportInput: which header fields show, how the class
 * and message of the failure are found, the order of the report's parts under the log switches,
 * and the stages announced while building. Other tests cover helpers the report uses: command-line
 * parameters, call-stack rows and their group titles, the per-thread raise snapshot, the
 * last-exception store, and a log file whose save fails. Input gives each case a fresh base with a
 * fixed exception ID.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "crash/capture/snapshot/EModulesList.h"
#include "crash/capture/base/EStackFlags.h"
#include "crash/capture/base/ETexts.h"
#include "crash/report/writer/EBugReport.h"
#include "crash/report/writer/ECallStackRows.h"
#include "crash/report/writer/ELogFile.h"
#include "crash/capture/snapshot/ERaiseSnapshot.h"
#include "crash/capture/system/EObjects.h"
#include "crash/report/side/EExceptionMessage.h"
#include "crash/report/writer/EReportFields.h"
#include "rtl/Exception.h"
#include "tests/support/Files.h"

namespace {

// Text of the default table; it serves as the texts source for group titles and as the expected
// error intro.
std::string Text(int number) { return kDefaultCustomizedTexts[number]; }

TBugReportInput Input() {
  TBugReportInput input;
  input.StartTime = Now() - 0.5;
  input.ExceptionTime = Now();
  input.ExceptionID = "0A0B";
  return input;
}

}  // namespace

TEST(EBugReport, EveryShowBitOffLeavesTheVersionLineOnly) {
  TBugReportInput input = Input();
  input.ShownFields = 0;
  TBugReport report;
  // No field is shown, so nothing but the version and a blank line remains.
  EXPECT_EQ(BuildReportHeader(input, report), "DazideRud 6.0.20\r\n\r\n");
}

TEST(EBugReport, PartsInOrderWithAndWithoutTheLogSwitches) {
  static constexpr struct {
    // Switch 0x10 brings the modules table and 0x20 the register and memory dump; the section
    // titles appear whatever the switches.
    std::uint8_t switches;
    bool modulesTable, dump;
  } kCases[] = {{0x30, true, true}, {0x10, true, false}, {0x20, false, true}, {0, false, false}};
  EAbort object("stop");
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    TBugReportInput input = Input();
    // Only field bit 11 is on, so the header holds just the Exception section with its 2.6 message
    // line.
    input.ShownFields = std::uint64_t{1} << 11;
    input.LogSwitches = kCases[i].switches;
    input.ExceptionObject = &object;
    // A code address and a stack that are readable: the dump shows when the switch asks for it.
    input.ExceptionAddress = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&Text));
    // The stack pointer points into this frame's array so the dump has readable stack memory.
    int local[64] = {};
    input.StackPointer = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(local));
    TVidedoModulesList modules;
    modules.FillModulesList(true);
    input.Modules = &modules;
    const TBugReport report = BuildBugReportText(input);
    // The message gets a closing period: "stop" is shown as "stop.".
    EXPECT_EQ(report.Header, "DazideRud 6.0.20\r\n\r\nException:\r\n--------------------\r\n  2.6 Message: stop.\r\n");
    EXPECT_EQ(report.ErrorIntro, Text(4) + "\r\n\r\n");
    const std::string& text = report.Report;
    // The report opens with the header, a blank line and then the call stack.
    EXPECT_EQ(text.find(report.Header + "\r\nCall Stack Information:\r\n"), 0u) << i;
    const std::size_t modulesAt = text.find("Modules Information:\r\n");
    const std::size_t processesAt = text.find("Processes Information:\r\n");
    const std::size_t assemblerAt = text.find("Assembler Information:\r\n");
    const std::size_t registersAt = text.find("Registers:\r\n");
    EXPECT_TRUE(modulesAt < processesAt && processesAt < assemblerAt && assemblerAt < registersAt) << text;
    const std::string titleOnly = "Modules Information:\r\n--------------------\r\n\r\n";
    // Without the modules switch the modules title is followed directly by a blank line.
    EXPECT_EQ(text.compare(modulesAt, titleOnly.size(), titleOnly) == 0, !kCases[i].modulesTable) << i;
    EXPECT_EQ(text.find("\r\n|Handle  |Name") != std::string::npos, kCases[i].modulesTable) << i;
    EXPECT_EQ(text.find("EAX: ????       EDI: ????    ") != std::string::npos, kCases[i].dump) << i;
    EXPECT_EQ(text.find("Memory Dump:") != std::string::npos, kCases[i].dump) << i;
    EXPECT_EQ(report.LastExceptionType, "EAbort");
    EXPECT_EQ(report.LastExceptionMessage, "stop.");
  }
}

// What the object cannot tell comes from the handler's description; the object wins otherwise.
TEST(EBugReport, ClassAndMessageOfTheFailure) {
  EAbort object("own");
  std::runtime_error standard("what");
  // An automation server's exception names the class it stored; one that stored none its own.
  TActiveXException automation("server fault");
  // Stored class text replaces the object's own class name in the report.
  automation.ClassText = "EOleException";
  TActiveXException unnamed("no class");
  static const struct {
    const void* object;
    const char* className;
    const char* message;
    const char* type;
    const char* shown;
  } kCases[] = {
      {&object, "Other", "other", "EAbort", "own."},
      {&standard, "", "", "std::runtime_error", "Unknown error message."},
      {&automation, "", "", "EOleException", "server fault."},
      {&unnamed, "", "", "TActiveXException", "no class."},
      {nullptr, "EDivByZero", "Division by zero", "EDivByZero", "Division by zero."},
      {nullptr, "", "", "Unknown exception type", "Unknown error message."},
  };
  // Row by row: a known object wins over the given class and message; a standard exception gives
  // its type name but the fallback message; with no object the given class and message are used,
  // and with neither the fallback texts.
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    TBugReportInput input = Input();
    input.ExceptionObject = kCases[i].object;
    input.ExceptionClassName = kCases[i].className;
    input.ExceptionMessage = kCases[i].message;
    TBugReport report;
    BuildReportHeader(input, report);
    EXPECT_EQ(report.LastExceptionType, kCases[i].type) << i;
    EXPECT_EQ(report.LastExceptionMessage, kCases[i].shown) << i;
  }
}

// A class whose root exception is not its first base: the message is read from where that base
// lies inside the object, as thrown and as read from the object alone.
class TSideBase {
public:
  // The virtual destructor and the filler put this base, with its own vtable, ahead of Exception
  // inside EMixedFailure.
  virtual ~TSideBase() = default;
  int Filler[5] = {1, 2, 3, 4, 5};
};
class EMixedFailure : public TSideBase, public Exception {
public:
  using Exception::Exception;
};

TEST(EBugReport, TheMessageOfAnExceptionThatIsASecondBase) {
  EMixedFailure object("mixed message");
  // The most-derived address is what a throw hands over; the assertion below makes sure the
  // Exception part lies elsewhere.
  const void* thrown = dynamic_cast<const void*>(&object);
  ASSERT_NE(thrown, static_cast<const void*>(static_cast<const Exception*>(&object)));
  // Once with the thrown type and once with none, so the class must also be found from the object
  // itself.
  for (const std::type_info* type : {&typeid(EMixedFailure), static_cast<const std::type_info*>(nullptr)}) {
    TBugReportInput input = Input();
    input.ExceptionObject = thrown;
    input.ExceptionType = type;
    TBugReport report;
    BuildReportHeader(input, report);
    EXPECT_EQ(report.LastExceptionMessage, "mixed message.") << (type ? "thrown type" : "own class");
  }
}

// A quoted program ends at its closing quote, an unquoted one at the first space; outer blanks go,
// inner ones stay, and an unclosed quote leaves nothing.
TEST(EBugReport, ParametersAreTheCommandLineLessTheProgram) {
  static constexpr struct {
    const char* line;
    const char* params;
  } kCases[] = {
      {"\"C:\\Program Files\\P.EXE\" /a  b ", "/a  b"},
      {"C:\\P.EXE -x", "-x"},
      {"P.EXE", ""},
      {"\"C:\\P.EXE\"", ""},
      {"\"unclosed /a", ""},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i)
    EXPECT_EQ(ParamsOfCommandLine(kCases[i].line), kCases[i].params) << "row " << i;
}

TEST(EBugReport, StackListRowsFollowTheSharedFlags) {
  TVidedoStackList list;
  auto add = [&list](std::uint8_t kind, std::int32_t thread, std::uint8_t flags, const char* procedure) {
    TVidedoStackEntry entry;
    entry.Kind = kind;
    entry.ThreadId = thread;
    entry.ThreadKind = flags;
    entry.ProcedureName = procedure;
    list.Add(std::move(entry));
  };
  // Seven entries give five rows: the entries of kinds 2 and 0 are not shown under view flags 0.
  const std::uint8_t raising = kStackThreadRunning | kStackExceptionThread;
  add(4, 5, raising | kStackGroupStart, "Fault");
  add(4, 5, raising, "Caller");
  add(2, 5, raising, "HiddenProcedure");
  add(0, 5, raising, "Hidden");
  // Same thread with other flags starts a new group, titled Calling Thread with GroupKind 0.
  add(4, 5, 0, "Creator");
  add(4, 6, kStackThreadRunning, "Other");
  // A negative thread id is shown as 0 in its row.
  add(4, -1, kStackThreadRunning, "Negative");
  std::vector<std::string> titled;
  // The title callback runs only when a row starts a group, so titled names one entry per group.
  auto rows = CallStackRowsOf(list, GetCallStackViewFlags(0), [&](const TVidedoStackEntry& entry) {
    titled.push_back(entry.ProcedureName);
    return ThreadGroupTitle(entry.ThreadKind, static_cast<std::uint32_t>(entry.ThreadId), "", "", false, "", Text);
  });
  ASSERT_EQ(rows.size(), 5u);
  // Caller continues Fault's group and repeats its caption.
  EXPECT_FALSE(rows[1].NewGroup);
  EXPECT_EQ(rows[1].Caption, rows[0].Caption);
  rows.erase(rows.begin() + 1);
  EXPECT_EQ(titled, (std::vector<std::string>{"Fault", "Creator", "Other", "Negative"}));
  EXPECT_EQ(rows[0].Caption, "Exception Thread: ID=5; Priority=??");
  EXPECT_TRUE(rows[0].NewGroup);
  EXPECT_EQ(rows[1].Caption, "Calling Thread: ID=5; Priority=??");
  EXPECT_EQ(rows[1].GroupKind, 0);
  EXPECT_EQ(rows[2].Caption, "Running Thread: ID=6; Priority=??");
  EXPECT_EQ(rows[3].ThreadId, 0u);
  EXPECT_EQ(GetCallStackViewFlags(3), 0x1C);
  EXPECT_EQ(LeakGroupTitle("Data", 160, 10, true, Text), "+Memory Leak: Type=Data; Total size=160; Count=10");
}

TEST(ERaiseSnapshot, KeepsTheRaisingThreadsStackForThatThreadOnly) {
  volatile int marker[4] = {0x5EED5EED, 1, 2, 3};
  // The given code address is stored rounded down: 0x401005 reads back as 0x401000.
  SaveRaiseStackSnapshot(reinterpret_cast<const void*>(0x401005), true);
  TRaiseSnapshot snapshot;
  ASSERT_TRUE(ReadRaiseStackSnapshot(GetCurrentThreadId(), snapshot));
  EXPECT_EQ(snapshot.Address, 0x401000u);
  EXPECT_GT(snapshot.Bytes.size(), 0u);
  EXPECT_LE(snapshot.Bytes.size(), kRaiseSnapshotSize);
  // The marker of this frame must lie within the copied bytes, at its offset from Start.
  const auto at = reinterpret_cast<std::uintptr_t>(&marker[0]);
  ASSERT_GE(at, snapshot.Start);
  ASSERT_LT(at - snapshot.Start + 4, snapshot.Bytes.size());
  int copied = 0;
  std::memcpy(&copied, snapshot.Bytes.data() + (at - snapshot.Start), 4);
  EXPECT_EQ(copied, 0x5EED5EED);
  // Only the thread that saved the snapshot can read it.
  EXPECT_FALSE(ReadRaiseStackSnapshot(GetCurrentThreadId() + 4, snapshot));
}

TEST(ERaiseSnapshot, MessagesAndLastException) {
  SetLastExceptionMessage("last");
  EXPECT_EQ(GetExceptionMessageText(), "last");
  // A custom message takes precedence over the last message.
  SetCustomExceptionMessage("custom");
  EXPECT_EQ(GetExceptionMessageText(), "custom");
  SetCustomExceptionMessage("");
  int object = 0;
  SetLastException(reinterpret_cast<const void*>(0x1234), &object, true);
  // The null call returns nullptr; the values read next keep the address and object given to
  // SetLastException.
  EXPECT_EQ(RecordLastException(nullptr, nullptr, false), nullptr);
  const TLastException last = GetLastException();
  EXPECT_EQ(last.Address, reinterpret_cast<const void*>(0x1234));
  EXPECT_EQ(last.Object, &object);
  EXPECT_EQ(last.MirrorAddress, nullptr);
  EXPECT_FALSE(last.Flag);
  // A freed object is forgotten, with its address.
  ForgetLastException(&object);
  EXPECT_EQ(GetLastException().Object, nullptr);
  EXPECT_EQ(GetLastException().Address, nullptr);
}

// A log that cannot be replaced (here: its temporary file cannot be made) stays whole and the
// failure is reported.
TEST(ELogFile, FailedSaveLeavesTheLogAsItWas) {
  testsupport::TScratchFolderA folder("logfile");
  const std::string name = folder.Path("crash.log");
  TBugReportInput input = Input();
  // Field bit 12 puts the exception ID in the report, read back below as field 2.7.
  input.ShownFields = std::uint64_t{1} << 12;
  input.LogSwitches = 0;
  {
    TLogFile log(name, false);
    log.AddReport(BuildBugReportText(input).Report, 0);
    log.Save();
  }
  const std::string before = testsupport::ReadWhole(name);
  ASSERT_NE(before.find("0A0B"), std::string::npos);
  // A folder at the path the save would use for its temporary file, the log name plus process id
  // and .tmp, makes that file impossible to create.
  CreateDirectoryA((name + "." + std::to_string(GetCurrentProcessId()) + ".tmp").c_str(), nullptr);
  TLogFile log(name, false);
  input.ExceptionID = "0C0D";
  log.AddReport(BuildBugReportText(input).Report, 0);
  EXPECT_THROW(log.Save(), Exception);
  // The failed save leaves the earlier file byte for byte, holding one report with the first ID.
  EXPECT_EQ(testsupport::ReadWhole(name), before);
  TLogFile reread(name, true);
  EXPECT_EQ(reread.GetReportCount(), 1);
  EXPECT_EQ(reread.GetFieldValue("2.7", 0), "0A0B");
}

// Each stage is told as it starts, in the order the report is built; without the assembler and
// CPU switch those two stages are not reached.
TEST(EBugReport, StagesInTheOrderOfBuilding) {
  // Stages common to both cases, up to the processes part.
  const std::vector<int> header = {kStageIntro,           kStageHeader,          kStageHeaderStart,
                                   kStageApplication,     kStageException,       kStageUser,
                                   kStageActiveControls,  kStageComputer,        kStageOperatingSystem,
                                   kStageNetwork,         kStageHeaderText,      kStageCallStack,
                                   kStageModules,         kStageProcesses};
  const struct {
    std::uint8_t switches;
    std::vector<int> tail;
  } cases[] = {
      {0x30, {kStageAssembler, kStageCPU, kStageJoin, kStageDone}},
      {0x00, {kStageJoin, kStageDone}},
  };
  for (const auto& c : cases) {
    TBugReportInput input = Input();
    // 0x30 adds the assembler and CPU stages before the join; with 0 they are skipped.
    input.LogSwitches = c.switches;
    std::vector<int> stages;
    // Records each stage number as it is announced.
    input.Stage = [&stages](int stage) { stages.push_back(stage); };
    BuildBugReportText(input);
    std::vector<int> expected = header;
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(stages, expected) << int(c.switches);
  }
}
