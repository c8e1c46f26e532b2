// The events the report side's own steps fire: the custom-data request that adds a section to the
// report, and the action and error events around saving the crash log. Each handler steers one
// choice; the report or the log shows what it chose.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crash/capture/handler/ECore.h"
#include "crash/capture/handler/EEvents.h"
#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/handler/EInternalError.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "crash/report/writer/ELogFile.h"
#include "crash/report/format/ELogItem.h"
#include "crash/report/side/EReportSteps.h"
#include "crash/report/delivery/ESendReport.h"
#include "tests/support/Files.h"

namespace {

// A report as the builder lays it out: the header, then the call stack.
struct TReportParts {
  std::string Header, BugReportText;
};

TReportParts Report() {
  TLogItem item(0);
  item.AddSection("Application");
  item.AddField("Start Date", "Sat, 12 Dec 2026 10:00:00", true);
  item.AddSection("Exception");
  item.AddField("Message", "program fault", true);
  TReportParts parts;
  parts.Header = "DazideRud 6.0.20\r\n\r\n" + item.GetText();
  parts.BugReportText = parts.Header + "\r\nCall Stack Information:\r\n---------\r\n|Address|\r\n---------\r\n";
  return parts;
}

class ReportEventsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The posts made here fail on purpose; their warnings are no concern of these cases.
    ShowInternalWarnings(false);
    EEventsInit();
    context_.Message = "program fault";
  }
  void TearDown() override { EEventsInit(); }

  TExceptionLog facility_;
  TExceptionReportContext context_;
};

TEST_F(ReportEventsTest, CustomDataBecomesAReportSection) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    bool shown;
    const char* title;
    std::vector<std::string> expected;
  } rows[] = {
      {"two fields",
       {"Farm\341cia=Central", " Caixa = 3 "},
       true,
       nullptr,
       {"Custom Information:\r\n", "  7.1 Farm\341cia: Central\r\n", "  7.2 Caixa   : 3\r\n"}},
      {"own title", {"Loja=1"}, true, "Dados da loja", {"Dados da loja:\r\n", "  7.1 Loja: 1\r\n"}},
      {"not shown", {"Loja=1"}, false, nullptr, {}},
      {"no data", {}, true, nullptr, {}},
  };
  for (const auto& row : rows) {
    TVidedoModuleOptionsEx& options = *Facility().Options;
    const std::uint64_t all = TVidedoOptionsData::kAllShownFields;
    options.Set(&TVidedoOptionsData::ShownFields, row.shown ? all : all & ~(std::uint64_t{1} << 15));
    options.SetCustomizedText(91, row.title ? row.title : "Custom Information");
    std::string seen;
    DazideRudGlobalEvents().OnCustomDataRequest = [&](const TVidedoExceptionRecord& record, TStringList& list) {
      seen = record.ExceptionMessage;
      for (const std::string& line : row.lines) list.Add(line);
    };
    const TCurrentExceptionScope current(context_);
    context_.ReportHeader = Report().Header;
    context_.BugReportText = Report().BugReportText;
    AddCustomDataSection(context_);
    const std::string& report = context_.BugReportText;
    EXPECT_EQ(seen, "program fault") << row.name;
    if (row.expected.empty()) {
      EXPECT_EQ(report, Report().BugReportText) << row.name;
      EXPECT_EQ(context_.ReportHeader, Report().Header) << row.name;
      continue;
    }
    // Behind the header, before the call stack; the header then holds it, so that a later section
    // goes behind it.
    const std::size_t section = report.find(row.expected[0]);
    ASSERT_NE(section, std::string::npos) << row.name << "\n" << report;
    EXPECT_EQ(section, Report().Header.size() + 2) << row.name;
    EXPECT_LT(section, report.find("Call Stack Information:")) << row.name;
    for (const std::string& line : row.expected)
      EXPECT_NE(report.find(line), std::string::npos) << row.name << ": " << line << "\n" << report;
    EXPECT_EQ(report.rfind(context_.ReportHeader, 0), 0u) << row.name;
    EXPECT_NE(context_.ReportHeader.find(row.expected.back()), std::string::npos) << row.name;
  }
}

// A delivery asks for the attached files and the web fields while the report is sent, long after
// the handler made the report's exception current: those requests still reach the exported
// events of the module that raised it first, then this module's own handlers.
TEST_F(ReportEventsTest, DeliveryRequestsReachTheModuleThatRaised) {
  const struct {
    const char* library;
    bool reached;
  } rows[] = {{EVENTS_LIB_6000, true}, {EVENTS_LIB_5999, false}};
  testsupport::TScratchFolderA files{"report_events_delivery"};
  TVidedoModuleOptionsEx& options = *Facility().Options;
  // The upload is refused at once: only the request before it matters.
  options.Set(&TVidedoOptionsData::WebDeliveryMode, std::uint8_t{1});
  options.Set(&TVidedoOptionsData::WebUrl, std::string("http://127.0.0.1/report.php"));
  options.Set(&TVidedoOptionsData::WebPortNumber, std::uint32_t{9});
  options.Set(&TVidedoOptionsData::ProxyUrl, std::string());
  options.Set(&TVidedoOptionsData::SendSwitches, std::uint16_t{0x100});
  for (const auto& row : rows) {
    const HMODULE library = LoadLibraryA(row.library);
    ASSERT_NE(library, nullptr) << row.library;
    const auto steer =
        reinterpret_cast<void (*)(const char*)>(reinterpret_cast<void*>(GetProcAddress(library, "EventsLib_Steer")));
    const auto fault =
        reinterpret_cast<std::uint32_t>(reinterpret_cast<void*>(GetProcAddress(library, "EventsLib_Fault")));
    steer("clear");
    steer("files");
    steer("web");
    std::string attached, fields;
    DazideRudGlobalEvents().OnAttachedFilesRequest = [&](const TVidedoExceptionRecord&, TStringList& list) {
      attached = list.Text();
    };
    DazideRudGlobalEvents().OnCustomWebFieldsRequest = [&](const TVidedoExceptionRecord&, TStringList& list) {
      fields = list.Text();
    };
    TReportDelivery delivery;
    delivery.Options = &options;
    delivery.ReportText = Report().BugReportText;
    delivery.Attachments.TempFolder = files.Path("");
    delivery.Attachments.LogFileName = files.Path("crash.log");
    // The log copy the delivery sends, so that there is something to upload.
    testsupport::WriteWhole(files.Path("crash.log"), delivery.ReportText);
    // As the handler hands it over: reported by this module's facility, raised in the library.
    delivery.Exception.Module = FacilityModule();
    delivery.Exception.ExceptionAddress = fault + 1;
    PackAttachments(delivery, true);
    SendReportToWeb(delivery);
    EXPECT_EQ(attached.find("C:\\steered.log") != std::string::npos, row.reached) << row.library << ": " << attached;
    EXPECT_EQ(fields.find("steered=1") != std::string::npos, row.reached) << row.library << ": " << fields;
    steer("clear");
    FreeLibrary(library);
  }
}

// The log of this test program in a folder of its own. A folder named as the temporary copy that
// saving writes first makes the save fail; the log's own name stays free, so the facility keeps
// it there.
class LogEventsTest : public ReportEventsTest {
protected:
  void SetUp() override {
    ReportEventsTest::SetUp();
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    folder_ = std::string(temp) + "report_events_" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(folder_.c_str(), nullptr);
    Facility().Options->Set(&TVidedoOptionsData::LogOutputPath, folder_);
    Facility().Options->Set(&TVidedoOptionsData::LogSwitches, std::uint8_t{0x30});
    log_ = CurrentLogFileName();
    ASSERT_FALSE(log_.empty());
    blocker_ = log_ + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
    DeleteFileA(log_.c_str());
    context_.BugReportText = Report().BugReportText;
    context_.ExceptionID = "BEEF";
  }
  void TearDown() override {
    RemoveDirectoryA(blocker_.c_str());
    DeleteFileA(log_.c_str());
    RemoveDirectoryA(folder_.c_str());
    ReportEventsTest::TearDown();
  }
  int LoggedReports() const { return TLogFile(log_, true).GetReportCount(); }

  std::string folder_, log_, blocker_;
};

TEST_F(LogEventsTest, HandlersStopOrRetryTheSaving) {
  const struct {
    const char* name;
    bool blocked;
    // What the handlers do: "stop" clears the go-ahead before saving, "mend" clears the way and
    // asks for another attempt, "give up" only hears of the error.
    const char* handler;
    const char* seen;
    int reports;
  } rows[] = {
      {"saved", false, "", "action2 go, action3 go, ", 1},
      {"stopped", false, "stop", "action2 go, action3 stop, ", 0},
      {"mended", true, "mend", "action2 go, error3, action3 go, ", 1},
      {"given up", true, "give up", "action2 go, error3, action3 stop, ", 0},
  };
  for (const auto& row : rows) {
    DeleteFileA(log_.c_str());
    RemoveDirectoryA(blocker_.c_str());
    if (row.blocked) {
      ASSERT_TRUE(CreateDirectoryA(blocker_.c_str(), nullptr)) << row.name;
    }
    const std::string handler = row.handler;
    std::string seen;
    DazideRudGlobalEvents().OnExceptionActionNotify = [&](const TVidedoExceptionRecord&, std::int32_t action,
                                                          void* data) {
      bool& goAhead = *static_cast<bool*>(data);
      seen += "action" + std::to_string(action) + (goAhead ? " go, " : " stop, ");
      if (action == 2 && handler == "stop") goAhead = false;
    };
    DazideRudGlobalEvents().OnExceptionErrorNotify = [&](const TVidedoExceptionRecord&, std::int32_t error,
                                                         void* data) {
      seen += "error" + std::to_string(error) + ", ";
      if (handler == "mend" && RemoveDirectoryA(blocker_.c_str())) *static_cast<bool*>(data) = true;
    };
    const TCurrentExceptionScope current(context_);
    // A log that cannot be saved is the error event's to report: nothing is thrown at the handler.
    EXPECT_NO_THROW(WriteLogForContext(context_)) << row.name;
    EXPECT_EQ(seen, row.seen) << row.name;
    EXPECT_EQ(CurrentLogFileName(), log_) << row.name;
    EXPECT_EQ(LoggedReports(), row.reports) << row.name;
  }
}

// A library's options chosen for its failure count repeats, or not, whatever the program's say:
// the log they name holds the failure, and only options that count repeats call it a repeat.
TEST_F(LogEventsTest, TheChosenOptionsDecideWhatIsARepeat) {
  const struct {
    std::uint8_t program, chosen;
    bool repeat;
  } rows[] = {{0x30, 0x31, true}, {0x31, 0x30, false}};
  // A report whose "2.7" names the failure, as the log finds repeats by it.
  TLogItem item(0);
  item.AddSection("Application");
  item.AddField("Start Date", "Sat, 12 Dec 2026 10:00:00", true);
  item.AddSection("Exception");
  for (int field = 1; field <= 6; ++field) item.AddField("Hidden", "", false);
  item.AddField("ID", context_.ExceptionID, true);
  context_.BugReportText = "DazideRud 6.0.20\r\n\r\n" + item.GetText() +
                           "\r\nCall Stack Information:\r\n---------\r\n|Address|\r\n---------\r\n";
  TFacility& facility = Facility();
  const TCurrentExceptionScope current(context_);
  for (const auto& row : rows) {
    facility.Options->Set(&TVidedoOptionsData::LogSwitches, row.program);
    facility.HandlerOptions->Assign(facility.Options.get());
    facility.HandlerOptions->Set(&TVidedoOptionsData::LogSwitches, row.chosen);
    facility.HandlerOptionsInForce = true;
    const std::string chosenLog = CurrentLogFileName();
    WriteLogForContext(context_);
    EXPECT_EQ(TLogFile(chosenLog, true).GetReportCount(), 1) << chosenLog;
    EXPECT_EQ(IsLoggedAlready(context_), row.repeat) << int(row.chosen);
    facility.HandlerOptionsInForce = false;
    DeleteFileA(chosenLog.c_str());
  }
}

}  // namespace
