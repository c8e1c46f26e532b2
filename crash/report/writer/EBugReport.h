#pragma once
// The bug report text: the header of numbered fields, the call stack by thread, the modules and
// processes, the assembler listing and the CPU part, built once per handled exception from what
// the central handler captured.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "crash/report/format/EReportTables.h"
#include "rtl/DateTime.h"

class TVidedoModulesList;
class TVidedoProcessesList;

// The version line every report starts with.
inline constexpr const char* kReportVersionLine = "DazideRud 6.0.20";

struct TBugReportInput {
  // Options: one show bit per header field, the log switches (0x10 modules and processes,
  // 0x20 assembler and CPU) and the text table by number.
  std::uint64_t ShownFields = (std::uint64_t{1} << 48) - 1;
  std::uint8_t LogSwitches = 0x30;
  std::function<std::string(int)> Text;
  // Hosted in a ".vshost" process; a GUI program (web and console programs show no controls).
  bool HostedMode = false;
  bool GUIApplication = true;

  const void* ExceptionObject = nullptr;
  // The type the object was thrown as; nullptr: the object's own class, read from it.
  const std::type_info* ExceptionType = nullptr;
  const EXCEPTION_RECORD* ExceptionRecord = nullptr;
  // The handler's own description of the failure, for what the object does not tell (a system
  // exception that was not turned into an object); used when not empty.
  std::string ExceptionClassName, ExceptionMessage;
  std::uint32_t ExceptionAddress = 0;
  const CONTEXT* Context = nullptr;
  std::uint32_t StackPointer = 0;
  std::string ControlClass, ControlText;
  TDateTime StartTime = 0, ExceptionTime = 0;
  // Computed by the handler from the same fields and the first thread's entries.
  std::string ExceptionID;
  std::string UserEmail;

  // The shown entries, in order, with their thread captions.
  std::vector<TCallStackRow> CallStack;
  const TVidedoModulesList* Modules = nullptr;
  const TVidedoProcessesList* Processes = nullptr;
  // The assembler listing of the exception address and its title line; unset: the listing of
  // BuildAssemblerListing.
  std::function<std::string(std::uint32_t address, std::string& title)> AssemblerListing;
  // Told each stage of the building as it starts, so that a failure inside can name it.
  std::function<void(int)> Stage;
};

struct TBugReport {
  std::string ErrorIntro;
  std::string Header, Middle, AssemblerTitle, Assembler, CPU;
  std::string Report;
  // What the handler keeps as the last exception's type and message.
  std::string LastExceptionType, LastExceptionMessage;
};

// The stages of the building, in order: the intro, the header (its start, each of its sections,
// its alignment), then the call stack, modules, processes, assembler listing, CPU part, the
// report joined, and the intro set again.
enum TReportStage : int {
  kStageIntro = 7021,
  kStageHeader = 7022,
  kStageHeaderStart = 702200,
  kStageApplication = 7027,
  kStageException = 7028,
  kStageUser = 7029,
  kStageActiveControls = 7030,
  kStageComputer = 7031,
  kStageOperatingSystem = 7032,
  kStageNetwork = 7033,
  kStageHeaderText = 702233,
  kStageCallStack = 7034,
  kStageModules = 7035,
  kStageProcesses = 7036,
  kStageAssembler = 7037,
  kStageCPU = 7038,
  kStageJoin = 7039,
  kStageDone = 7040,
};

TBugReport BuildBugReportText(const TBugReportInput& input);
// The header alone: the version line, an empty line and the numbered fields.
std::string BuildReportHeader(const TBugReportInput& input, TBugReport& report);
