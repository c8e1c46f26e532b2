/*
 * Builds and runs the detail pages of the exception dialog: one child dialog at a time is created
 * inside the tab control, filled from CurrentDialogInput as an owner-drawn list (call stack,
 * modules, processes) or a rich-text view (general, assembler, CPU), and destroyed when another
 * tab is picked. The page number and its TListViewItems live in file-level state that
 * WM_INITDIALOG sets and WM_DESTROY clears after saving column widths, so ShowDetailPage destroys
 * the old page before creating the new one. List column widths come from saved settings, fall back
 * to defaults and widen to fit their text. Activating a call-stack row that has a line sends its
 * source location over a mailslot.
 */
#include "crash/report/dialogs/EDetailPages.h"

#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "crash/capture/base/EListTexts.h"
#include "crash/capture/snapshot/EModulesList.h"
#include "crash/capture/snapshot/EProcessesList.h"
#include "crash/capture/base/EStackFlags.h"
#include "crash/capture/base/EStackList.h"
#include "crash/capture/system/ESystemInfo.h"
#include "crash/capture/system/EWindows.h"
#include "crash/report/display/EDialogPlacement.h"
#include "crash/report/display/EDialogState.h"
#include "crash/report/display/EDialogTools.h"
#include "crash/report/dialogs/EExceptionDialog.h"
#include "crash/report/display/EListView.h"
#include "crash/report/writer/EReportFields.h"
#include "crash/report/format/EReportTables.h"
#include "crash/report/format/ERtf.h"
#include "rtl/FileNames.h"
#include "rtl/StrUtils.h"

namespace {

// Dialog resource name of a page and the dialog-text number of its title.
struct TPageKind {
  const char* Resource;
  int Title;
};
// The order fixes the page numbers (general, call stack, modules, processes, assembler, CPU),
// which PageOfTab's shifts by two rely on.
constexpr TPageKind kPages[kPageCount] = {
    {"VD_TAB_GENERAL", 6},        {"VD_TAB_CALLSTACK", 8},  {"VD_TAB_MODULESLIST", 10},
    {"VD_TAB_PROCESSESLIST", 12}, {"VD_TAB_ASSEMBLER", 14}, {"VD_TAB_CPU", 16},
};
constexpr int kTitleId = 102, kContentId = 103, kTabControlId = 1000;

// The page now showing and its list.
int CurrentPage = -1;
// Rows of the list page now open; empty on the rich-text pages and after WM_DESTROY, so the
// handlers below test it before use.
std::unique_ptr<TListViewItems> Items;

std::string Text(int number) { return CurrentDialogInput().Text(number); }

struct TColumn {
  int Text;
  bool Right;
};

// Column i gets the text numbered columns[i].Text and the width widths[i]; widths must hold at
// least as many entries as columns.
void AddColumns(HWND list, const std::vector<TColumn>& columns, const std::vector<int>& widths) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string title = Text(columns[i].Text);
    LVCOLUMNA column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    column.fmt = columns[i].Right ? LVCFMT_RIGHT : LVCFMT_LEFT;
    column.cx = widths[i];
    column.pszText = const_cast<char*>(title.c_str());
    column.iSubItem = static_cast<int>(i);
    SendMessageA(list, LVM_INSERTCOLUMNA, i, reinterpret_cast<LPARAM>(&column));
  }
}

// A column whose width the user never set is widened to its widest cell; a width kept in the
// INI file is the user's and stays.
void FitUnsetColumns(HWND list, const std::vector<int>& saved) {
  if (!Items) return;
  HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
  for (int column = 0; column < static_cast<int>(saved.size()); ++column) {
    // A negative saved width is the -1 default LoadColumnWidths was given, so the user never set
    // this column.
    if (saved[static_cast<std::size_t>(column)] >= 0) continue;
    char title[128] = {};
    HDITEMA item{};
    item.mask = HDI_TEXT;
    item.pszText = title;
    item.cchTextMax = sizeof title;
    SendMessageA(header, HDM_GETITEMA, column, reinterpret_cast<LPARAM>(&item));
    // The header title plus 16 is the floor; each cell adds 12, or 22 in the first column plus one
    // indent step on indented rows.
    int widest = MeasureTextWidth(list, DialogFonts.List, title) + 16;
    for (int row = 0; row < Items->Count(); ++row) {
      const TListViewItemRec* record = Items->RowAt(row);
      // Header rows and rows with fewer cells than this column don't count.
      if (record->Header || column >= static_cast<int>(record->Columns.size())) continue;
      const int margin = column == 0 ? 22 + (record->Indented ? Items->IndentStep() : 0) : 12;
      widest = std::max(
          widest, MeasureTextWidth(list, DialogFonts.List, record->Columns[static_cast<std::size_t>(column)]) + margin);
    }
    // The column only widens: a default already wider than every cell stays.
    if (widest > SendMessageA(list, LVM_GETCOLUMNWIDTH, column, 0))
      SendMessageA(list, LVM_SETCOLUMNWIDTH, column, widest);
  }
}

// White background, black text and full-row selection, whatever the system colours are.
void PrepareList(HWND page) {
  HWND list = GetDlgItem(page, kContentId);
  SendMessageA(list, WM_SETFONT, reinterpret_cast<WPARAM>(DialogFonts.List), FALSE);
  SendMessageA(list, LVM_SETBKCOLOR, 0, RGB(255, 255, 255));
  SendMessageA(list, LVM_SETTEXTBKCOLOR, 0, RGB(255, 255, 255));
  SendMessageA(list, LVM_SETTEXTCOLOR, 0, RGB(0, 0, 0));
  SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
}

// Program and package kinds get their own images; any other kind shows as a library.
int ImageOfModuleKind(std::uint8_t kind) {
  return kind == kModuleKindProgram ? kImageProgram : kind == kModuleKindPackage ? kImagePackage : kImageLibrary;
}

// Module columns sit on screen as ..., Modified, Path while their keys are Path 5, Modified 6.
int ModuleKeyOfColumn(int column) { return column == 5 ? 6 : column == 6 ? 5 : column; }

// Each negative saved width takes the default at the same position; saved {-1, 150} with defaults
// {89, 92} gives {89, 150}.
std::vector<int> Or(const std::vector<int>& saved, const std::vector<int>& defaults) {
  std::vector<int> widths(saved);
  for (std::size_t i = 0; i < widths.size(); ++i)
    if (widths[i] < 0) widths[i] = defaults[i];
  return widths;
}

const std::vector<int> kStackWidths{89, 92, 126, 126, 200, 61};
const std::vector<int> kModuleWidths{80, 96, 175, 50, 54, 712, 80};
const std::vector<int> kProcessWidths{48, 134, 232, 56, 57, 47, 52, 330};

void FillModules(HWND page) {
  HWND list = GetDlgItem(page, kContentId);
  Items = std::make_unique<TListViewItems>(list);
  PrepareList(page);
  // Widths are loaded in key order and read through ModuleKeyOfColumn: screen column 5 (Modified)
  // takes key 6 and its default 80, column 6 (Path) takes key 5 and 712.
  const std::vector<int> keyed = LoadColumnWidths("ColMod", std::vector<int>(kModuleWidths.size(), -1));
  std::vector<int> widths(keyed.size()), saved(keyed.size());
  for (int i = 0; i < static_cast<int>(keyed.size()); ++i) {
    saved[i] = keyed[ModuleKeyOfColumn(i)];
    widths[i] = saved[i] >= 0 ? saved[i] : kModuleWidths[ModuleKeyOfColumn(i)];
  }
  AddColumns(list, {{126, false}, {127, false}, {128, false}, {129, true}, {130, true}, {131, false}, {132, false}},
             widths);
  const TVidedoModulesList* modules = CurrentDialogInput().Modules;
  for (int i = 0; modules && i < modules->Count(); ++i) {
    const TVidedoModuleInfo& m = *modules->EntryAt(i);
    const std::string ext = UpperCase(ExtractFileExt(m.FileName));
    // Unlike the call stack, a module's image comes from its file extension: .BPL and .DPL are
    // packages, .EXE the program, anything else a library.
    const int image = ext == ".BPL" || ext == ".DPL" ? kImagePackage : ext == ".EXE" ? kImageProgram : kImageLibrary;
    // Handles are shown as 32-bit hex, the Modified cell stays empty when FileDate is zero, and
    // the path loses its trailing delimiter.
    Items->AddRow({Hex8(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(m.Handle))),
                   ExtractFileName(m.FileName), m.Description, ShortVersionText(m.Version), SizeInKbText(m.Size),
                   m.FileDate != 0 ? FormatDialogDateTime(m.FileDate) : "",
                   ExcludeTrailingPathDelimiter(ExtractFilePath(m.FileName))},
                  "", false, 0, image);
  }
  // Given saved, not widths, so only columns without a stored width are widened.
  FitUnsetColumns(list, saved);
}

void FillProcesses(HWND page) {
  HWND list = GetDlgItem(page, kContentId);
  Items = std::make_unique<TListViewItems>(list);
  PrepareList(page);
  const std::vector<int> saved = LoadColumnWidths("ColPro", std::vector<int>(kProcessWidths.size(), -1));
  AddColumns(
      list,
      {{133, false}, {134, false}, {135, false}, {136, false}, {137, false}, {138, true}, {139, true}, {140, false}},
      Or(saved, kProcessWidths));
  const TVidedoProcessesList* processes = CurrentDialogInput().Processes;
  for (int i = 0; processes && i < processes->Count(); ++i) {
    const TVidedoProcessInfo& p = processes->EntryAt(i);
    Items->AddRow({std::to_string(p.ProcessID), ExtractFileName(p.FileName), p.Description, ShortVersionText(p.Version),
                   SizeInKbText(p.Memory), PriorityClassText(p.Priority), NumberOrUnknownText(p.Threads),
                   ExcludeTrailingPathDelimiter(ExtractFilePath(p.FileName))},
                  "", false, 0, kImageProgram);
  }
  FitUnsetColumns(list, saved);
}

void FillCallStack(HWND page) {
  HWND list = GetDlgItem(page, kContentId);
  Items = std::make_unique<TListViewItems>(list);
  PrepareList(page);
  const std::vector<int> saved = LoadColumnWidths("Col", std::vector<int>(kStackWidths.size(), -1));
  AddColumns(list, {{92, false}, {93, false}, {94, false}, {95, false}, {96, false}, {97, true}},
             Or(saved, kStackWidths));
  const TExceptionDialogInput& input = CurrentDialogInput();
  // Without a call stack the page keeps its columns and has no rows.
  if (!input.CallStack) return;
  const std::uint8_t shown = GetCallStackViewFlags(input.Options.CallStackSwitches);
  const TVidedoStackEntry* previous = nullptr;
  for (int i = 0; i < input.CallStack->Count(); ++i) {
    const TVidedoStackEntry& entry = input.CallStack->EntryAt(i);
    // Kinds above 7 have no bit in the 8-bit view flags and are dropped, as is any kind whose bit
    // is clear.
    if (entry.Kind > 7 || !(shown & (1u << entry.Kind))) continue;
    // Unit entries of the program module itself are not listed.
    if (entry.Kind == kEntryUnit && entry.Module && entry.Module->ModuleKind == kModuleKindProgram) continue;
    const bool running = (entry.ThreadKind & kStackThreadRunning) != 0;
    const bool exceptionThread = (entry.ThreadKind & kStackExceptionThread) != 0;
    // A new group starts when the thread changes, when ThreadKind differs in any bit but
    // kStackGroupStart, when that bit is set, or at the exception address; consecutive frames of
    // one thread with equal kinds stay in one group.
    const bool newGroup = !previous || entry.ThreadId != previous->ThreadId ||
                          ((entry.ThreadKind ^ previous->ThreadKind) & ~kStackGroupStart) != 0 ||
                          (entry.ThreadKind & kStackGroupStart) != 0 || entry.IsExceptionAddress;
    if (newGroup) {
      // A blank spacer row goes before each running-thread group, except when nothing is listed
      // yet.
      if (previous && running) Items->AddRow({""}, "", false, 0, -1);
      // The header's state is 1 for a running thread plus 2 for the exception thread, so 3 for
      // both.
      Items->AddRow({""}, input.GroupTitle ? input.GroupTitle(entry) : std::string(), true,
                    (running ? 1 : 0) + (exceptionThread ? 2 : 0), -1);
    }
    const int image = entry.Kind == kEntryLine ? kImageSource
                      : entry.Module           ? ImageOfModuleKind(entry.Module->ModuleKind)
                                               : kImageLibrary;
    // The line cell reads "line[offset]", for example 42[3], which ParseLineCell reads back when
    // the row is activated.
    Items->AddRow(
        {Hex8(static_cast<std::uint32_t>(entry.Address)), entry.Module ? ExtractFileName(entry.Module->FileName) : "",
         entry.UnitName, entry.ClassName, entry.ProcedureName,
         entry.Line == 0 ? "" : std::to_string(entry.Line) + "[" + std::to_string(entry.LineOffset) + "]"},
        "", false, 0, image);
    previous = &entry;
  }
  FitUnsetColumns(list, saved);
}

// The system charset is set only when GetSystemCharset returns one (>= 0); otherwise TRtfFont
// keeps its own.
TRtfFont ReportFont() {
  TRtfFont font;
  font.Name = DialogFonts.FixedFace;
  font.Points = DialogFonts.FixedPoints;
  if (const int charset = GetSystemCharset(); charset >= 0) font.Charset = charset;
  return font;
}

// kind picks the general or assembler text; any other kind is rendered as the CPU view.
void FillRichText(HWND page, int kind) {
  HWND edit = GetDlgItem(page, kContentId);
  SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(DialogFonts.Fixed), FALSE);
  const TExceptionDialogInput& input = CurrentDialogInput();
  std::string rtf;
  if (kind == kPageGeneral) rtf = GeneralToRTF(input.ReportHeader, ReportFont());
  else if (kind == kPageAssembler) rtf = AssemblerToRTF(input.Assembler, ReportFont());
  else rtf = CPUToRTF(input.CPU, ReportFont(), MeasureTextWidth(edit, DialogFonts.Fixed, std::string(21, '-')) * 15);
  LoadRTF(edit, rtf);
  SetRichEditBackground(edit, RGB(255, 255, 255));
  // The page opens at the report's start, nothing selected.
  SendMessageA(edit, EM_SETSEL, 0, 0);
  SendMessageA(edit, EM_SCROLLCARET, 0, 0);
}

// The column counts 6, 7 and 8 match the default-width vectors; module columns are stored under
// their keys again, ModuleKeyOfColumn being its own inverse, so columns 5 and 6 swap back.
void SaveColumnWidths(HWND page) {
  HWND list = GetDlgItem(page, kContentId);
  const int columns = CurrentPage == kPageCallStack ? 6 : CurrentPage == kPageModules ? 7 : 8;
  const char* prefix = CurrentPage == kPageCallStack ? "Col" : CurrentPage == kPageModules ? "ColMod" : "ColPro";
  for (int i = 0; i < columns; ++i) {
    const int width = static_cast<int>(SendMessageA(list, LVM_GETCOLUMNWIDTH, i, 0));
    SaveColumnWidth(prefix, CurrentPage == kPageModules ? ModuleKeyOfColumn(i) : i, width);
  }
}

// Sends the row's unit, class, procedure, line and column, with the allocation base of its address
// as the module's low bound, to a mailslot named after the parent process ID, or after 0.
void SendSourceLocation(int row) {
  if (!Items) return;
  TListViewItemRec* record = Items->RowOfControlItem(row);
  if (!record || record->Header || record->Columns.size() < 6) return;
  // The address is read back from the hex text of column 0; text that does not parse gives 0,
  // which skips the memory query.
  const std::uint32_t address = static_cast<std::uint32_t>(std::strtoul(Trim(record->Columns[0]).c_str(), nullptr, 16));
  std::int32_t line = 0, column = -1;
  ParseLineCell(Trim(record->Columns[5]), line, column);
  std::uint32_t low = 0, high = 0;
  MEMORY_BASIC_INFORMATION info{};
  if (address &&
      VirtualQuery(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), &info, sizeof info) &&
      info.AllocationBase) {
    low = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(info.AllocationBase));
    high = 0;
  }
  DWORD processId = GetParentProcessID();
  // Only a parent that has an IDE window may take the foreground and names the mailslot; otherwise
  // the name ends in 0.
  if (processId && ProcessHasIDEWindow(processId)) AllowSetForegroundWindow(processId);
  else processId = 0;
  const std::string name = "\\\\.\\mailslot\\DazideRud" + std::to_string(processId);
  HANDLE slot =
      CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // When nobody created the mailslot, opening fails and nothing is sent.
  if (slot == INVALID_HANDLE_VALUE) return;
  const TSourceLocationMessage message = BuildSourceLocationMessage(Trim(record->Columns[2]), Trim(record->Columns[3]),
                                                                    Trim(record->Columns[4]), line, column, low, high);
  DWORD written = 0;
  WriteFile(slot, message.data(), message.size(), &written, nullptr);
  CloseHandle(slot);
}

// Only the call-stack page routes here. A click with no item under it falls back to the selected
// row and toggles a group at the click point; activating a row whose line cell holds text jumps to
// its source, and any other row toggles its group.
void HandleListNotify(const NMHDR& header) {
  if (!Items || header.idFrom != kContentId) return;
  const auto& activate = reinterpret_cast<const NMITEMACTIVATE&>(header);
  if (header.code == NM_CLICK) {
    const int row =
        activate.iItem >= 0
            ? activate.iItem
            : static_cast<int>(SendMessageA(header.hwndFrom, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (row >= 0) Items->ToggleGroupAt(row, activate.ptAction, true);
  } else if (header.code == LVN_ITEMACTIVATE) {
    const int row = activate.iItem;
    TListViewItemRec* record = row >= 0 ? Items->RowOfControlItem(row) : nullptr;
    if (!record) return;
    if (!record->Header && record->Columns.size() > 5 && !Trim(record->Columns[5]).empty()) SendSourceLocation(row);
    else Items->ToggleGroupAt(row, activate.ptAction, false);
  }
}

INT_PTR PageMessage(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  // Any user input, command, notification or mouse move restarts the dialog's auto-close
  // countdown.
  if (IsUserInputMessage(message) || message == WM_COMMAND || message == WM_NOTIFY || message == WM_MOUSEMOVE)
    RestartAutoCloseCount();
  switch (message) {
    case WM_INITDIALOG: {
      // lParam is the page number ShowDetailPage passed to CreateDialogParamA.
      CurrentPage = static_cast<int>(lParam);
      if (CurrentPage == kPageGeneral || CurrentPage == kPageAssembler || CurrentPage == kPageCPU)
        FillRichText(page, CurrentPage);
      else if (CurrentPage == kPageCallStack) FillCallStack(page);
      else if (CurrentPage == kPageModules) FillModules(page);
      else FillProcesses(page);
      SetDlgItemTextA(page, kTitleId, Text(kPages[CurrentPage].Title).c_str());
      SendDlgItemMessageA(page, kTitleId, WM_SETFONT, reinterpret_cast<WPARAM>(DialogFonts.Message), FALSE);
      // The focus stays where the user is: a rich-text control that took it would select all.
      return FALSE;
    }
    case WM_DRAWITEM:
      // Only the list's own owner-draw requests are taken; TRUE in DWLP_MSGRESULT tells the dialog
      // manager the row was drawn.
      if (Items && wParam == kContentId) {
        Items->DrawRow(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        SetWindowLongPtrA(page, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    case WM_NOTIFY:
      if (CurrentPage == kPageCallStack) HandleListNotify(*reinterpret_cast<const NMHDR*>(lParam));
      return FALSE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORDLG: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(0, 0, 0));
      // Unthemed, the dialog background keeps default handling while static text gets the
      // button-face brush; themed, one solid brush is made on first use and reused by every later
      // page.
      if (!ThemedLook)
        return message == WM_CTLCOLORDLG ? FALSE : reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
      static HBRUSH themed = CreateSolidBrush(RGB(212, 208, 200));
      return reinterpret_cast<INT_PTR>(themed);
    }
    case WM_DESTROY:
      // Widths are saved while the list still exists; then the shared state is cleared for the
      // next page.
      if (Items) SaveColumnWidths(page);
      Items.reset();
      CurrentPage = -1;
      return FALSE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    return PageMessage(page, message, wParam, lParam);
  } catch (...) {
    // Nothing may unwind through the dialog manager; the page stays as it is.
    return FALSE;
  }
}

struct TStreamSource {
  const std::string* Text;
  std::size_t Position;
};

// Hands the rich edit up to size bytes from the current position and advances it; once the text is
// used up it reports 0 bytes read, which ends the stream, while a nonzero return aborts it.
DWORD CALLBACK ReadRtf(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* read) {
  auto* source = reinterpret_cast<TStreamSource*>(cookie);
  if (!source || !buffer || size < 0) return 1;
  const std::size_t left = source->Text->size() - source->Position;
  const std::size_t count = left < static_cast<std::size_t>(size) ? left : static_cast<std::size_t>(size);
  std::memcpy(buffer, source->Text->data() + source->Position, count);
  source->Position += count;
  *read = static_cast<LONG>(count);
  return 0;
}

}  // namespace

// A negative index names a page directly (-3 gives 3), tabs 0 and 1 are fixed, and each page pair
// whose log switch is clear is skipped by two. With neither 0x10 nor 0x20 set, tab 2 goes 2, 4, 6,
// past the last page, and falls back to kPageGeneral.
int PageOfTab(int index, std::uint8_t logSwitches) {
  if (index < 0) return -index;
  if (index < 2) return index;
  if ((index == 2 || index == 3) && !(logSwitches & 0x10)) index += 2;
  if ((index == 4 || index == 5) && !(logSwitches & 0x20)) index += 2;
  return index < kPageCount ? index : kPageGeneral;
}

// Searches the tab numbers for the one PageOfTab maps to page; 0 when none does.
int TabOfPage(int page, std::uint8_t logSwitches) {
  for (int tab = 0; tab < kPageCount; ++tab)
    if (PageOfTab(tab, logSwitches) == page) return tab;
  return 0;
}

// The old page goes first, so its WM_DESTROY saves widths and clears Items and CurrentPage before
// the new page's WM_INITDIALOG fills them.
void ShowDetailPage(int index, HWND dialog) {
  RestartAutoCloseCount();
  DestroyDetailPage();
  const int page = PageOfTab(index, CurrentDialogInput().Options.LogSwitches);
  HWND tabs = GetDlgItem(dialog, kTabControlId);
  // PageWindow still holds nothing while WM_INITDIALOG runs inside this call; the page is placed
  // only after it is set.
  PageWindow = CreateDialogParamA(DialogResourceModule(), kPages[page].Resource, tabs, PageProc, page);
  FitPageToTabs(dialog);
  if (HWND shown = PageWindow) {
    SendDlgItemMessageA(shown, kContentId, WM_VSCROLL, SB_TOP, 0);
    ShowWindow(shown, SW_SHOW);
  }
}

void DestroyDetailPage() {
  // exchange empties PageWindow before DestroyWindow, so a repeated call finds nothing to destroy.
  if (HWND page = PageWindow.exchange(nullptr)) DestroyWindow(page);
}

void FitPageToTabs(HWND dialog) {
  HWND page = PageWindow;
  if (!page) return;
  HWND tabs = GetDlgItem(dialog, kTabControlId);
  RECT display;
  GetWindowRect(tabs, &display);
  OffsetRect(&display, -display.left, -display.top);
  // The tab control's size, moved to 0,0, is shrunk to its display area; the page sits 3 pixels
  // left and 1 up of it, and the content starts at y 20 below the title, 8 narrower and 24 shorter
  // than the page.
  SendMessageA(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  const int width = display.right - display.left + 3, height = display.bottom - display.top + 1;
  MoveWindow(page, display.left - 3, display.top - 1, width, height, TRUE);
  MoveWindow(GetDlgItem(page, kContentId), display.left, 20, width - 8, height - 24, TRUE);
}

bool LoadRTF(HWND control, const std::string& rtf) {
  TStreamSource source{&rtf, 0};
  EDITSTREAM stream{};
  stream.dwCookie = reinterpret_cast<DWORD_PTR>(&source);
  stream.pfnCallback = ReadRtf;
  // source lives on this stack frame; EM_STREAMIN reads all of it through ReadRtf before
  // SendMessageA returns.
  SendMessageA(control, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
  return stream.dwError == 0;
}

void SetRichEditBackground(HWND control, long colour) {
  // A negative colour names a system colour by its low byte, so low byte 5 gives GetSysColor(5);
  // any other value is used as an RGB COLORREF.
  const COLORREF value = colour < 0 ? GetSysColor(static_cast<int>(colour & 0xFF)) : static_cast<COLORREF>(colour);
  SendMessageA(control, EM_SETBKGNDCOLOR, 0, value);
}

TSourceLocationMessage BuildSourceLocationMessage(const std::string& unit, const std::string& className,
                                                  const std::string& procedure, std::int32_t line, std::int32_t column,
                                                  std::uint32_t moduleLow, std::uint32_t moduleHigh) {
  // The message starts zeroed and its first 90 bytes stay so; each text slot is 90 bytes wide but
  // takes at most 89, which keeps a zero after every text, and the four 32-bit numbers fill bytes
  // 360-375 in native byte order.
  TSourceLocationMessage message{};
  auto put = [&](std::size_t offset, const std::string& text) {
    std::memcpy(message.data() + offset, text.data(), text.size() < 89 ? text.size() : 89);
  };
  put(90, unit);
  put(180, className);
  put(270, procedure);
  std::memcpy(message.data() + 360, &line, 4);
  std::memcpy(message.data() + 364, &column, 4);
  std::memcpy(message.data() + 368, &moduleLow, 4);
  std::memcpy(message.data() + 372, &moduleHigh, 4);
  return message;
}

void ParseLineCell(const std::string& cell, std::int32_t& line, std::int32_t& column) {
  line = 0;
  std::size_t i = 0;
  while (i < cell.size() && cell[i] >= '0' && cell[i] <= '9') line = line * 10 + (cell[i++] - '0');
  column = -1;
  const std::size_t open = cell.find('[');
  if (open == std::string::npos) return;
  std::int32_t value = 0;
  bool any = false;
  for (std::size_t j = open + 1; j < cell.size() && cell[j] >= '0' && cell[j] <= '9'; ++j, any = true)
    value = value * 10 + (cell[j] - '0');
  if (any) column = value;
}

