// The report pages' RTF read back by the rich edit control, the placement kept in the INI file,
// the page table, the mailslot message and the owner-drawn list's groups.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// After <windows.h>, which they need.
#include <commctrl.h>
#include <richedit.h>

#include "crash/capture/base/EListTexts.h"
#include "crash/report/dialogs/EDetailPages.h"
#include "crash/report/display/EDialogPlacement.h"
#include "crash/capture/system/EWindows.h"
#include "crash/report/display/EDialogTools.h"
#include "crash/report/display/EListView.h"
#include "crash/report/format/EReportTables.h"
#include "crash/report/format/ERtf.h"
#include "tests/crashdialog/RtfFixtures.h"

namespace {

// Binary mode lets the "\r\n" pairs reach the file unchanged. A failed open makes ASSERT_NE return
// from this helper only, and the calling test goes on.
void WriteFile(const std::string& name, const std::string& bytes) {
  const std::string path = std::string(RTF_OUTPUT_DIR) + "\\" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// The buffer leaves room for the terminator. The string is then cut to the count that
// GetWindowTextA reports it copied, which can be less than the length asked for first.
std::string ReadBack(HWND edit) {
  const int length = GetWindowTextLengthA(edit);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  text.resize(static_cast<std::size_t>(GetWindowTextA(edit, text.data(), length + 1)));
  // Character positions count a paragraph end as one character.
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  return text;
}

// Selects the first occurrence of what and reads the character format of that selection. Positions
// come from text as ReadBack left it, with one character per paragraph end.
CHARFORMAT2A FormatAt(HWND edit, const std::string& text, const std::string& what) {
  const std::size_t at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  CHARRANGE range{static_cast<LONG>(at), static_cast<LONG>(at + what.size())};
  SendMessageA(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
  CHARFORMAT2A format{};
  format.cbSize = sizeof format;
  SendMessageA(edit, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  return format;
}

TEST(RtfTest, RichEditReadsBackTheColours) {
  // Loading the library registers the RICHEDIT_CLASSA class that CreateWindowA needs. The library
  // is freed only after the window is destroyed.
  HMODULE library = LoadLibraryA("RICHED20.DLL");
  ASSERT_NE(library, nullptr);
  HWND edit =
      CreateWindowA(RICHEDIT_CLASSA, "", ES_MULTILINE | WS_POPUP, 0, 0, 600, 400, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(edit, nullptr);
  const std::string rtf = GeneralToRTF(kHeader, TRtfFont{});
  ASSERT_TRUE(LoadRTF(edit, rtf));
  WriteFile("general.rtf", rtf);
  WriteFile("general.txt", kHeader);
  const std::string text = ReadBack(edit);
  // A doubled backslash in the C++ literal is one character. The text must hold the backslash and
  // braces as plain characters, so none of them was read as RTF markup.
  EXPECT_NE(text.find("\\{evil}"), std::string::npos) << text;
  EXPECT_NE(text.find("{probe}.exe\\x"), std::string::npos);
  const struct {
    std::string what;
    COLORREF colour;
    bool bold;
  } cases[] = {
      {"DazideRud 6.0.20", RGB(0, 100, 100), true},
      {"Application:", RGB(40, 40, 40), true},
      {"2.2", RGB(160, 0, 0), false},
      {"Message", RGB(0, 0, 0), false},
      {"\\{evil}", RGB(0, 0, 160), false},
      {"caf\xe9", RGB(0, 0, 160), false},
  };
  // Only the first occurrence of each text is checked. For example, "2.2" is first met as the
  // number of the message field.
  for (const auto& c : cases) {
    const CHARFORMAT2A format = FormatAt(edit, text, c.what);
    EXPECT_EQ(format.crTextColor, c.colour) << c.what;
    EXPECT_EQ((format.dwEffects & CFE_BOLD) != 0, c.bold) << c.what;
  }
  DestroyWindow(edit);
  TCPUData data;
  data.HasContext = true;
  data.HasDump = true;
  data.DumpAddress = 0x401000;
  // Code bytes 0 to 63 cycle through '{', '\' and '}' (i = 0, 1, 2, 3 gives {, \, }, {), and bytes
  // 64 to 255 hold their own index.
  for (int i = 0; i < 256; ++i) data.Code[i] = static_cast<std::uint8_t>(i < 64 ? "{\\}"[i % 3] : i);
  const std::string cpu = BuildCPUPart("Registers", "Stack", "Memory Dump", data);
  // 2400 is the tab stop between the stack and memory dump columns; ERtfTest finds it as \tx2400.
  WriteFile("cpu.rtf", CPUToRTF(cpu, TRtfFont{}, 2400));
  WriteFile("cpu.txt", cpu);
  WriteFile("assembler.rtf",
            AssemblerToRTF("; Unit.Proc\r\n00401000  A110000000     mov     eax, [$00000010]  ; {x}\r\n", TRtfFont{}));
  FreeLibrary(library);
}

TEST(PlacementTest, SavedPlacementIsMadeFitToShow) {
  const RECT work{0, 0, 1280, 1000};
  const SIZE minimum{340, 150};
  const struct {
    TDialogPlacement saved, shown;
  } cases[] = {
      {{100, 100, 745, 500, 1}, {100, 100, 745, 500, 1}},
      {{100, 100, 745, 500, 6}, {100, 100, 745, 500, 1}},  // minimised reopens normal
      {{100, 100, 745, 500, 3}, {100, 100, 745, 500, 3}},
      {{1000, 100, 745, 500, 1}, {267, 250, 745, 500, 1}},   // off the right edge: centred
      {{-3000, -40, 745, 500, 1}, {267, 250, 745, 500, 1}},  // another monitor's place
      {{10, 10, 20, 5, 1}, {10, 10, 340, 150, 1}},           // below the short view's minimum
      {{0, 0, 5000, 3000, 1}, {0, 0, 1280, 1000, 1}},        // larger than the work area
  };
  // A placement reads Left, Top, Width, Height, ShowState, where 1, 3 and 6 are the SW_ normal,
  // maximised and minimised states. Centring gives (1280 - 745) / 2 = 267 and (1000 - 500) / 2 =
  // 250. A 1000 left edge is centred because the window would end at 1745, past 1280. Too small a
  // size grows to the minimum and keeps its corner.
  for (const auto& c : cases) {
    const TDialogPlacement p = FitPlacement(c.saved, work, minimum);
    EXPECT_EQ(p.Left, c.shown.Left);
    EXPECT_EQ(p.Top, c.shown.Top);
    EXPECT_EQ(p.Width, c.shown.Width);
    EXPECT_EQ(p.Height, c.shown.Height);
    EXPECT_EQ(p.ShowState, c.shown.ShowState);
  }
}

// The same 34 is passed to save and load, and the saved placement fits the work area, so it comes
// back unchanged.
TEST(PlacementTest, KeptInTheIniFileAcrossShows) {
  const RECT work{0, 0, 1280, 1000};
  SaveDialogPlacement({120, 80, 800, 534, 1}, 34);
  TDialogPlacement p = LoadDialogPlacement(work, 34, SIZE{340, 150});
  EXPECT_EQ(p.Left, 120);
  EXPECT_EQ(p.Top, 80);
  EXPECT_EQ(p.Width, 800);
  EXPECT_EQ(p.Height, 534);
  // The minimised state is stored, but loading gives normal state 1, as FitPlacement does.
  SaveDialogPlacement({120, 80, 800, 534, 6}, 34);
  p = LoadDialogPlacement(work, 34, SIZE{340, 150});
  EXPECT_EQ(p.ShowState, 1);
  // LoadColumnWidths takes seven defaults, and entry 6 comes back as the saved 123 instead of 7.
  SaveColumnWidth("ColMod", 6, 123);
  EXPECT_EQ(LoadColumnWidths("ColMod", {1, 2, 3, 4, 5, 6, 7})[6], 123);
}

// Bits 0x10 and 0x20 each add a pair of pages after pages 0 and 1: 0x10 adds pages 2 and 3, and
// 0x20 adds 4 and 5. So with 0x20 alone, tab 2 shows page 4.
TEST(PagesTest, TabsMapToPages) {
  const struct {
    std::uint8_t log;
    std::vector<int> pages;
  } cases[] = {
      {0x30, {0, 1, 2, 3, 4, 5}},
      {0x20, {0, 1, 4, 5}},
      {0x10, {0, 1, 2, 3}},
      {0x00, {0, 1}},
  };
  for (const auto& c : cases)
    for (std::size_t tab = 0; tab < c.pages.size(); ++tab) {
      EXPECT_EQ(PageOfTab(static_cast<int>(tab), c.log), c.pages[tab]) << int(c.log) << " tab " << tab;
      EXPECT_EQ(TabOfPage(c.pages[tab], c.log), static_cast<int>(tab));
    }
  EXPECT_EQ(PageOfTab(-4, 0x00), 4);
}

// The message is a fixed block. Text slots start at offsets 90, 180 and 270, and two 32-bit
// numbers lie at 360 and 364.
TEST(PagesTest, SourceLocationMessage) {
  const std::string longName(200, 'u');
  const TSourceLocationMessage m = BuildSourceLocationMessage(longName, "TClass", "Proc", 120, 3, 0x400000, 0x1000);
  EXPECT_EQ(m[0], 0);
  // The 200-character name is cut to 89 characters, so with its terminator it fits the 90 bytes
  // before the next slot.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[90])), std::string(89, 'u'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[180])), "TClass");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[270])), "Proc");
  std::int32_t line, value;
  std::memcpy(&line, &m[360], 4);
  std::memcpy(&value, &m[364], 4);
  EXPECT_EQ(line, 120);
  EXPECT_EQ(value, 3);
  const struct {
    const char* cell;
    int line, value;
  } cells[] = {{"120[3]", 120, 3}, {"77", 77, -1}, {"", 0, -1}, {"9[x]", 9, -1}};
  for (const auto& c : cells) {
    ParseLineCell(c.cell, line, value);
    EXPECT_EQ(line, c.line) << c.cell;
    EXPECT_EQ(value, c.value) << c.cell;
  }
  // The first two parts are kept and the rest become x, so 1.5.2.4731 gives 1.5.x. A single part
  // stays as it is.
  EXPECT_EQ(ShortVersionText("6.0.20"), "6.0.x");
  EXPECT_EQ(ShortVersionText("1.5.2.4731"), "1.5.x");
  EXPECT_EQ(ShortVersionText("7"), "7");
}

TEST(PumpTest, QuitMessageIsPostedAgainWithItsCode) {
  MSG message;
  // The queue is emptied so that the posted quit is its only message.
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
  PostQuitMessage(7);
  // PumpOneMessage removes WM_QUIT and must post it again with exit code 7 for the check below to
  // find it.
  PumpOneMessage();
  ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(message.wParam, 7u);
}

class ListViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The class is registered before the window is created. LVS_SHAREIMAGELISTS stops the control
    // from destroying image lists set on it.
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&classes);
    list_ = CreateWindowA(WC_LISTVIEWA, "", WS_POPUP | LVS_REPORT | LVS_OWNERDRAWFIXED | LVS_SHAREIMAGELISTS, 0, 0, 400,
                          300, nullptr, nullptr, nullptr, nullptr);
    for (int i = 0; i < 3; ++i) {
      LVCOLUMNA column{};
      column.mask = LVCF_WIDTH | LVCF_FMT;
      column.cx = 100;
      column.fmt = i == 2 ? LVCFMT_RIGHT : LVCFMT_LEFT;
      SendMessageA(list_, LVM_INSERTCOLUMNA, i, reinterpret_cast<LPARAM>(&column));
    }
  }
  void TearDown() override { DestroyWindow(list_); }

  int ControlCount() const { return static_cast<int>(SendMessageA(list_, LVM_GETITEMCOUNT, 0, 0)); }
  // A point of a row's own coordinates in the list's.
  POINT At(int row, int x, int y) const {
    RECT r{};
    // LVM_GETITEMRECT reads the kind of rectangle from left on input; LVIR_BOUNDS asks for the
    // whole row.
    r.left = LVIR_BOUNDS;
    SendMessageA(list_, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r));
    return POINT{r.left + x, r.top + y};
  }
  // Comparing two of these vectors checks both which rows are shown and their order.
  std::vector<TListViewItemRec*> Shown(const TListViewItems& items) const {
    std::vector<TListViewItemRec*> rows;
    for (int i = 0; i < ControlCount(); ++i) rows.push_back(items.RowOfControlItem(i));
    return rows;
  }

  HWND list_ = nullptr;
};

TEST_F(ListViewTest, GroupsCollapseAndComeBackInOrder) {
  TListViewItems items(list_);
  // Row 0 opens a group holding rows 1 and 2, row 3 is a blank separator, and row 4 opens a group
  // holding rows 5 and 6.
  items.AddRow({""}, "Exception Thread", true, 3, -1);
  items.AddRow({"00401000", "a.exe", "1"}, "", false, 0, kImageSource);
  items.AddRow({"00401005", "a.exe", "2"}, "", false, 0, kImageProgram);
  items.AddRow({""}, "", false, 0, -1);
  items.AddRow({""}, "Calling Thread", true, 0, -1);
  items.AddRow({"00402000", "b.dll", "3"}, "", false, 0, kImageLibrary);
  items.AddRow({"00402005", "b.dll", "4"}, "", false, 0, kImageLibrary);
  ASSERT_EQ(ControlCount(), 7);
  EXPECT_TRUE(items.RowAt(3)->Separator);
  EXPECT_GE(items.IndentStep(), 14);
  const std::vector<TListViewItemRec*> all = Shown(items);

  // Beside the sign with sign-only: nothing; on the sign: the group closes.
  items.ToggleGroupAt(0, At(0, 60, 6), true);
  EXPECT_EQ(ControlCount(), 7);
  items.ToggleGroupAt(0, At(0, 6, 6), true);
  // Only rows 1 and 2 are hidden; the separator stays, so 7 items become 5.
  EXPECT_EQ(ControlCount(), 5);
  EXPECT_FALSE(items.RowAt(1)->Visible);
  // With false, a click anywhere in the row, here away from the sign, toggles the group.
  items.ToggleGroupAt(0, At(0, 60, 6), false);
  EXPECT_EQ(Shown(items), all);

  // The last group runs to the end of the list; its sign is one step right (colour code 0).
  const int step = items.IndentStep();
  // For this group, x = 6 misses the sign, while step + 6 closes it and hides rows 5 and 6.
  items.ToggleGroupAt(4, At(4, 6, 6), true);
  EXPECT_EQ(ControlCount(), 7);
  items.ToggleGroupAt(4, At(4, step + 6, 6), true);
  EXPECT_EQ(ControlCount(), 5);
  items.ToggleGroupAt(4, At(4, step + 6, 6), true);
  EXPECT_EQ(Shown(items), all);
}

TEST_F(ListViewTest, ImageListIsDetachedBeforeItIsFreed) {
  {
    // The rows live only in this block, so their destructor runs while the window still exists.
    TListViewItems items(list_);
    items.AddRow({"1"}, "", false, 0, kImageLibrary);
    EXPECT_NE(SendMessageA(list_, LVM_GETIMAGELIST, LVSIL_SMALL, 0), 0);
  }
  // The control no longer points at the freed list, so it cannot free or draw it again.
  EXPECT_EQ(SendMessageA(list_, LVM_GETIMAGELIST, LVSIL_SMALL, 0), 0);
  EXPECT_EQ(ControlCount(), 0);
}

TEST_F(ListViewTest, RemovedRowLeavesTheControlFirst) {
  TListViewItems items(list_);
  items.AddRow({""}, "Group", true, 1, -1);
  items.AddRow({"1"}, "", false, 0, 0);
  items.AddRow({"2"}, "", false, 0, 0);
  // The later rows move down, so row 1 is now "2" and still matches control item 1.
  items.DeleteRow(1);
  ASSERT_EQ(ControlCount(), 2);
  EXPECT_EQ(items.RowOfControlItem(1), items.RowAt(1));
  EXPECT_EQ(items.RowAt(1)->Columns[0], "2");
  items.ClearRows();
  EXPECT_EQ(ControlCount(), 0);
}

}  // namespace
