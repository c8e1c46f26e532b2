#pragma once
// The detailed exception dialog (short and detailed view with its detail pages) and the show
// routine that runs the dialog of DialogType and leaves the user's choice in EDialogState.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "crash/capture/base/EOptionsStream.h"
#include "crash/report/format/EReportSections.h"

class TVidedoStackList;
struct TVidedoStackEntry;
class TVidedoModulesList;
class TVidedoProcessesList;

// What the central handler hands the dialog for one exception.
struct TExceptionDialogInput {
  TVidedoOptionsData Options;
  // The options' texts by number (customised, variables expanded).
  std::function<std::string(int)> Text;
  std::string ExceptionMessage;
  // Parts of the bug report: the header part (general page), the assembler listing, the CPU part.
  std::string ReportHeader, Assembler, CPU;
  const TVidedoStackList* CallStack = nullptr;
  // The group title of a call-stack group starting at the entry.
  std::function<std::string(const TVidedoStackEntry&)> GroupTitle;
  const TVidedoModulesList* Modules = nullptr;
  const TVidedoProcessesList* Processes = nullptr;
  // No sending for this exception (a filter or the handler barred it).
  bool SendBarred = false;
  // Exceptions so far, against the terminate button's threshold.
  int ErrorCount = 1;
  // Runs a routine on the raising thread; unset: the central handler's own RunOnRaisingThread.
  std::function<void(const std::function<void()>&)> Sync;
  // The exception-action event for the terminate button; may clear the flag to cancel.
  std::function<void(bool& terminate)> TerminateAction;
  // Remembers the send and screenshot choices in the options' dialog switches.
  std::function<void(std::uint16_t)> StoreDialogSwitches;
  std::function<void(int code, const std::string& text)> InternalWarning;
  // The report's texts that take the e-mail address the user enters (none: only the options and
  // "DazideRud.ini" do), and where the address and the reproduce text are kept in the options.
  TReportTexts* Report = nullptr;
  std::function<void(const std::string& address)> StoreSenderAddress;
  std::function<void(const std::string& text)> StoreReproduceText;
};

// The dialog's data while it shows (the pages read it).
const TExceptionDialogInput& CurrentDialogInput();

void ShowExceptionDialog(const TExceptionDialogInput& input, bool beep);
// The custom button of either dialog: fires its event on the raising thread; a handler's answer
// is left in CustomButtonCloses.
void RunCustomButtonEvent();
