/*
 * Assembles the text bug report from a TBugReportInput. The parts are a header of labelled fields
 * in sections, the call stack, the module and process tables, the assembler listing and the CPU
 * part, all joined into report.Report. Every caption comes from input.Text when that is set,
 * otherwise from kDefaultCustomizedTexts by number. input.Stage, when set, is told of each stage
 * before its work begins. Which header fields get values is chosen by consecutive bits of
 * ShownFields, which the field helpers consume in a fixed order.
 */
#include "crash/report/writer/EBugReport.h"

#include <cstring>

#include "crash/capture/base/EListTexts.h"
#include "crash/capture/snapshot/EModulesList.h"
#include "crash/capture/system/EObjects.h"
#include "crash/capture/snapshot/EProcessesList.h"
#include "crash/capture/system/ESysUtils.h"
#include "crash/capture/system/ESystemInfo.h"
#include "crash/capture/base/ETextFormat.h"
#include "crash/capture/base/ETexts.h"
#include "crash/report/writer/EAsmListing.h"
#include "crash/report/format/ELogItem.h"
#include "crash/report/writer/EReportFields.h"
#include "rtl/FileNames.h"

namespace {

void MarkStage(const TBugReportInput& input, TReportStage stage) {
  if (input.Stage) input.Stage(stage);
}

std::string TextOf(const TBugReportInput& input, int number) {
  if (input.Text) return input.Text(number);
  // A custom Text callback receives the number unchecked. With the defaults, a number out of range
  // gives "".
  return number >= 0 && number < kCustomizedTextCount ? kDefaultCustomizedTexts[number] : "";
}

std::string ReportFolder(const std::string& fileName) {
  std::string folder = ExtractFileDir(fileName);
  if (folder.rfind("\\??\\", 0) == 0) folder.erase(0, 4);
  return folder;
}

std::string ModulesSection(const TBugReportInput& input) {
  const std::string title = TextOf(input, 10);
  // The table is filled only when LogSwitches has bit 0x10 and a list is given; otherwise only the
  // title is shown. The seven cells per row match the seven captions, 126 to 132.
  if (!(input.LogSwitches & 0x10) || !input.Modules) return TitleOnlySection(title);
  std::vector<TTableRow> rows;
  rows.reserve(input.Modules->Count());
  for (int i = 0; i < input.Modules->Count(); ++i) {
    const TVidedoModuleInfo& module = *input.Modules->EntryAt(i);
    rows.push_back({TTableRow::Row,
                    {Hex8(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(module.Handle))),
                     CleanCell(ExtractFileName(module.FileName)), CleanCell(module.Description),
                     CleanCell(module.Version), std::to_string(module.Size), FormatDialogDateTime(module.FileDate),
                     CleanCell(ReportFolder(module.FileName))}});
  }
  std::vector<std::string> titles;
  for (int number = 126; number <= 132; ++number) titles.push_back(TextOf(input, number));
  return BuildTableSection(title, titles, {8}, rows);
}

std::string ProcessesSection(const TBugReportInput& input) {
  const std::string title = TextOf(input, 12);
  // The same switch governs this table. The eight cells per row match the eight captions, 133 to
  // 140.
  if (!(input.LogSwitches & 0x10) || !input.Processes) return TitleOnlySection(title);
  std::vector<TTableRow> rows;
  rows.reserve(input.Processes->Count());
  for (int i = 0; i < input.Processes->Count(); ++i) {
    const TVidedoProcessInfo& process = input.Processes->EntryAt(i);
    rows.push_back({TTableRow::Row,
                    {std::to_string(process.ProcessID), CleanCell(ExtractFileName(process.FileName)),
                     CleanCell(process.Description), CleanCell(process.Version), std::to_string(process.Memory),
                     PriorityClassText(process.Priority), NumberOrUnknownText(process.Threads),
                     CleanCell(ReportFolder(process.FileName))}});
  }
  std::vector<std::string> titles;
  for (int number = 133; number <= 140; ++number) titles.push_back(TextOf(input, number));
  return BuildTableSection(title, titles, {}, rows);
}

std::string CallStackSection(const TBugReportInput& input) {
  std::vector<std::string> titles;
  // Captions 92 to 97 head the six call-stack columns.
  for (int number = 92; number <= 97; ++number) titles.push_back(TextOf(input, number));
  // A caption wider than the row widens the procedure column.
  return BuildTableSection(TextOf(input, 8), titles, {8}, CallStackRows(input.CallStack), 4);
}

TCPUData CPUDataOf(const TBugReportInput& input) {
  TCPUData data;
  // Registers are copied only when a context is present. The stack and code dump below does not
  // depend on it.
  if (input.Context) {
    const CONTEXT& c = *input.Context;
    data.HasContext = true;
    data.Eax = c.Eax, data.Ebx = c.Ebx, data.Ecx = c.Ecx, data.Edx = c.Edx;
    data.Edi = c.Edi, data.Esi = c.Esi, data.Esp = c.Esp, data.Eip = c.Eip;
  }
  // The stack decides: a fault at an address where nothing is mapped (a call through a bad
  // pointer) has a valid stack, and only its code lines stay unread.
  const void* stack = reinterpret_cast<const void*>(input.StackPointer);
  if (input.StackPointer && IsReadableMemory(stack, sizeof data.Stack)) {
    data.HasDump = true;
    data.StackPointer = input.StackPointer;
    data.DumpAddress = input.ExceptionAddress;
    std::memcpy(data.Stack, stack, sizeof data.Stack);
    data.ReadableCodeLines = 0;
    // Sixteen lines of 16 bytes are copied from the exception address. Bit i of ReadableCodeLines
    // marks line i as copied. For example, if only the first two lines are readable, the mask is
    // 3.
    for (int line = 0; line < 16; ++line) {
      const std::uint32_t address = input.ExceptionAddress + 16u * static_cast<std::uint32_t>(line);
      const void* code = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address));
      // Address 0, and any line not fully readable, is left out of both the copy and the mask.
      if (!address || !IsReadableMemory(code, 16)) continue;
      std::memcpy(data.Code + 16 * line, code, 16);
      data.ReadableCodeLines = static_cast<std::uint16_t>(data.ReadableCodeLines | 1u << line);
    }
  }
  return data;
}

}  // namespace

std::string BuildReportHeader(const TBugReportInput& input, TBugReport& report) {
  MarkStage(input, kStageHeaderStart);
  TLogItem item(0);
  int bit = 0;
  // Each call of field consumes the next bit of ShownFields: labels 38–43 take bits 0–5, 45–54
  // take bits 6–15, and 56–58 take bits 16–18. A hidden field is still added, with an empty value,
  // and its getter never runs.
  auto field = [&](int label, const std::function<std::string()>& value) {
    const bool show = (input.ShownFields >> bit++) & 1;
    item.AddField(TextOf(input, label), show ? value() : std::string(), show);
  };
  // Type and message are kept for the handler whether shown or not.
  report.LastExceptionType = GetExceptionClassText(input.ExceptionObject, input.ExceptionClassName);
  std::string message = GetExceptionMessageField(input.ExceptionObject, input.ExceptionType, input.ExceptionRecord);
  // When only the generic fallback text comes back and the input carries a message, that message
  // is used instead, ending in a period.
  if (message == "Unknown error message." && !input.ExceptionMessage.empty()) {
    message = input.ExceptionMessage;
    if (message.back() != '.') message += '.';
  }
  report.LastExceptionMessage = BlankControlChars(message);

  MarkStage(input, kStageApplication);
  item.AddSection(TextOf(input, 37));
  field(38, [&] { return FormatRFC822DateTime(input.StartTime); });
  field(39, [&] { return GetApplicationNameText(input.HostedMode); });
  field(40, [] { return GetApplicationVersion(); });
  field(41, [] { return GetCommandLineParams(); });
  field(42, [] { return GetCompilationDateText(); });
  field(43, [&] {
    // The times differ in days. Multiplying by 86400 and adding 0.5 rounds to the nearest second;
    // for example, 0.0001 days gives 8.64 + 0.5, which is 9 seconds.
    return FormatDuration(static_cast<long long>((input.ExceptionTime - input.StartTime) * 86400.0 + 0.5));
  });
  MarkStage(input, kStageException);
  item.AddSection(TextOf(input, 44));
  field(45, [&] { return FormatRFC822DateTime(input.ExceptionTime); });
  field(46, [&] { return input.ExceptionAddress ? Hex8(input.ExceptionAddress) : std::string(); });
  const std::uint32_t moduleAddress =
      input.HostedMode && !input.CallStack.empty() ? input.CallStack.front().Address : input.ExceptionAddress;
  field(47, [&] { return GetModuleNameOfAddress(moduleAddress); });
  field(48, [&] { return GetModuleVersionOfAddress(moduleAddress); });
  field(49, [&] { return report.LastExceptionType; });
  field(50, [&] { return report.LastExceptionMessage; });
  field(51, [&] { return input.ExceptionID; });
  field(52, [] { return std::string("1"); });
  field(53, [] { return std::string("New"); });
  field(54, [] { return std::string(); });
  MarkStage(input, kStageUser);
  item.AddSection(TextOf(input, 55));
  field(56, [] { return GetLoginUserName(); });
  field(57, [] { return GetRegisteredOwner(); });
  field(58, [&] { return input.UserEmail; });
  // Company has bit 20 and privileges bit 19: their fields stand in the other order.
  const bool company = (input.ShownFields >> 20) & 1, privileges = (input.ShownFields >> 19) & 1;
  item.AddField(TextOf(input, 59), company ? GetRegisteredCompany() : "", company);
  item.AddField(TextOf(input, 60), privileges ? GetPrivilegesText() : "", privileges);
  // Bits 19 and 20 were read directly, without field, so the counter is set past them by hand.
  bit = 21;
  MarkStage(input, kStageActiveControls);
  item.AddSection(TextOf(input, 61));
  const bool controls = input.GUIApplication;
  auto controlField = [&](int label, const std::function<std::string()>& value) {
    // Control fields use bits 21–24 and also need a GUI application. The bits are consumed even
    // when nothing is shown, so the later fields keep their bits: 67–77 take 25–35, 79–83 take
    // 36–40, and 85–90 take 41–46.
    const bool show = ((input.ShownFields >> bit++) & 1) && controls;
    item.AddField(TextOf(input, label), show ? value() : std::string(), show);
  };
  controlField(62, [] { return GetForegroundWindowClass(); });
  controlField(63, [] { return GetForegroundWindowText(); });
  controlField(64, [&] { return input.ControlClass; });
  controlField(65, [&] { return CollapseControlChars(input.ControlText); });
  MarkStage(input, kStageComputer);
  item.AddSection(TextOf(input, 66));
  field(67, [] { return GetComputerNameText(); });
  field(68, [] { return GetTotalMemoryText(); });
  field(69, [] { return GetFreeMemoryText(); });
  field(70, [] { return GetTotalDiskText(); });
  field(71, [] { return GetFreeDiskText(); });
  field(72, [] { return GetSystemUpTimeText(); });
  field(73, [] { return GetProcessorText(); });
  field(74, [] { return GetDisplayModeText(); });
  field(75, [] { return GetDisplayDPIText(); });
  field(76, [] { return GetVideoCardText(); });
  field(77, [] { return GetDefaultPrinterText(); });
  MarkStage(input, kStageOperatingSystem);
  item.AddSection(TextOf(input, 78));
  field(79, [] { return GetWindowsVersionText(); });
  field(80, [] { return GetWindowsBuildText(); });
  field(81, [] { return GetServicePackText(); });
  field(82, [] { return GetLanguageText(); });
  field(83, [] { return GetCharsetText(); });
  MarkStage(input, kStageNetwork);
  item.AddSection(TextOf(input, 84));
  const bool anyNetwork = ((input.ShownFields >> 41) & 0x3F) != 0;
  // The network lookup runs once, and only when at least one of bits 41–46 asks for a network
  // field.
  const TNetworkFields network = anyNetwork ? GetNetworkFields() : TNetworkFields{};
  field(85, [&] { return network.Address; });
  field(86, [&] { return network.Mask; });
  field(87, [&] { return network.Gateway; });
  field(88, [&] { return network.Dns1; });
  field(89, [&] { return network.Dns2; });
  field(90, [&] { return network.Dhcp; });
  MarkStage(input, kStageHeaderText);
  return std::string(kReportVersionLine) + "\r\n\r\n" + item.GetText();
}

TBugReport BuildBugReportText(const TBugReportInput& input) {
  TBugReport report;
  MarkStage(input, kStageIntro);
  report.ErrorIntro = TextOf(input, 4) + "\r\n\r\n";
  MarkStage(input, kStageHeader);
  report.Header = BuildReportHeader(input, report);
  MarkStage(input, kStageCallStack);
  report.Middle = CallStackSection(input);
  MarkStage(input, kStageModules);
  report.Middle += ModulesSection(input);
  MarkStage(input, kStageProcesses);
  report.Middle += ProcessesSection(input);
  const std::string asmTitle = TextOf(input, 14) + ":";
  const std::string registersTitle = TextOf(input, 141);
  // LogSwitches bit 0x20 enables both the assembler listing and the CPU part. A listing supplied
  // by the caller replaces the built-in one.
  if (input.LogSwitches & 0x20) {
    std::string title;
    MarkStage(input, kStageAssembler);
    report.Assembler = input.AssemblerListing ? input.AssemblerListing(input.ExceptionAddress, title)
                                              : BuildAssemblerListing(input.ExceptionAddress, TextOf(input, 14), title);
    // Trailing CR LF pairs are stripped, so that the join below adds exactly one line end after
    // the listing.
    while (report.Assembler.size() >= 2 && report.Assembler.compare(report.Assembler.size() - 2, 2, "\r\n") == 0)
      report.Assembler.resize(report.Assembler.size() - 2);
    // A listing that leaves the title empty gets a dash line as long as the caption.
    report.AssemblerTitle = title.empty() ? asmTitle + "\r\n" + std::string(asmTitle.size(), '-') : title;
    MarkStage(input, kStageCPU);
    report.CPU = BuildCPUPart(registersTitle, TextOf(input, 142), TextOf(input, 143), CPUDataOf(input));
  } else {
    report.AssemblerTitle = asmTitle + "\r\n" + std::string(asmTitle.size(), '-');
    report.CPU = TitleOnlySection(registersTitle);
  }
  MarkStage(input, kStageJoin);
  // The order is the header, the middle tables, the assembler title and listing, a blank line,
  // then the CPU part. An empty listing contributes no extra line.
  report.Report = report.Header + "\r\n" + report.Middle + report.AssemblerTitle + "\r\n" +
                  (report.Assembler.empty() ? "" : report.Assembler + "\r\n") + "\r\n" + report.CPU;
  MarkStage(input, kStageDone);
  report.ErrorIntro = TextOf(input, 4) + "\r\n\r\n";
  return report;
}
