/*
 * Tests the text tables of the crash report. AppendTableRow bars and pads cells without ever
 * cutting them. BuildTableSection lays out the rows from CallStackRows, opening a titled group
 * when the thread, the kind or the NewGroup flag changes, and widens a column for a long caption.
 * CleanCell and CleanCaptionPart replace characters that would break a cell or caption.
 * BuildCPUPart prints registers, stack and memory dump, with placeholders when there is no context
 * or dump.
 */
#include <gtest/gtest.h>

#include "crash/report/format/ELogItem.h"
#include "crash/report/format/EReportTables.h"

namespace {

// Address, module, unit and line are fixed, so only thread, group kind, NewGroup flag, caption and
// procedure vary between rows.
TCallStackRow Entry(std::uint32_t thread, int group, bool newGroup, const std::string& caption,
                    const std::string& procedure = "Run") {
  TCallStackRow row;
  row.Address = 0x401000;
  row.Module = "P.EXE";
  row.Unit = "u.cpp";
  row.Procedure = procedure;
  row.Line = 12;
  row.LineOffset = 3;
  row.ThreadId = thread;
  row.GroupKind = group;
  row.NewGroup = newGroup;
  row.Caption = caption;
  return row;
}

std::vector<std::string> Lines(const std::string& text) { return SplitCRLF(text); }

}  // namespace

TEST(EReportTables, RowsAreBarredAndNeverCut) {
  std::string buffer;
  // Widths 4, 3, 2: "ab" is padded to 4, text longer than 3 is kept whole, and the empty cell
  // becomes two spaces.
  AppendTableRow(buffer, {"ab", "longer than its column", ""}, {4, 3, 2});
  EXPECT_EQ(buffer, "|ab  |longer than its column|  |\r\n");
}

TEST(EReportTables, CallStackGroupsByThreadAndKind) {
  const std::vector<TCallStackRow> entries = {
      Entry(1, 1, false, "Exception Thread: ID=1"),    Entry(1, 1, false, "Exception Thread: ID=1"),
      Entry(1, 0, false, "Calling Thread: ID=1"),      Entry(2, 1, false, "Running Thread: ID=2"),
      Entry(2, 1, true, "Running Thread: ID=2 again"),
  };
  const std::string table =
      BuildTableSection("Call Stack Information", {"Address", "Module", "Unit", "Class", "Procedure/Method", "Line"},
                        {8}, CallStackRows(entries), 4);
  const std::vector<std::string> lines = Lines(table);
  // lines[1] is the rule under the header; every nonempty line after it must be that wide.
  const std::size_t width = lines[1].size();
  std::vector<std::string> kinds;
  // Skips the last element of the split.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (i > 0 && !lines[i].empty()) {
      EXPECT_EQ(lines[i].size(), width) << "line " << i << ": " << lines[i];
    }
    // Barred lines are classed by their inside: all dashes a separator, all spaces an empty line,
    // no inner bar a title, otherwise a row.
    if (lines[i].size() > 2 && lines[i][0] == '|') {
      const std::string inner = lines[i].substr(1, lines[i].size() - 2);
      if (inner.find_first_not_of('-') == std::string::npos) kinds.push_back("sep");
      else if (inner.find_first_not_of(' ') == std::string::npos) kinds.push_back("empty");
      else if (inner.find('|') == std::string::npos) kinds.push_back("title");
      else kinds.push_back("row");
    }
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"row", "title", "sep", "row", "row", "sep", "title", "sep", "row", "sep",
                                             "empty", "title", "sep", "row", "sep", "empty", "title", "sep", "row"}));
  EXPECT_NE(table.find("|00401000|P.EXE |u.cpp|     |Run             |12[3]|"), std::string::npos) << table;
  // Column widths 8 + 6 + 5 + 5 + 16 + 5 plus 7 bars give a 52-character rule.
  EXPECT_EQ(lines[1], std::string(8 + 6 + 5 + 5 + 16 + 5 + 7, '-'));
}

// A caption wider than the row once ran past the table's buffer; now the column makes room.
TEST(EReportTables, WideCaptionWidensItsColumn) {
  const std::string caption = "Running Thread: ID=7; Priority=0; Class=" + std::string(200, 'C');
  const std::string table =
      BuildTableSection("Call Stack Information", {"Address", "Module", "Unit", "Class", "Procedure/Method", "Line"},
                        {8}, CallStackRows({Entry(7, 1, false, caption)}), 4);
  const std::vector<std::string> lines = Lines(table);
  // The caption is wider than all columns together, so the table grows to hold it whole as its
  // title line.
  EXPECT_EQ(lines[4], "|" + caption + "|");
  // Every line from the rule on is the caption plus its two bars.
  for (std::size_t i = 1; i + 3 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), caption.size() + 2) << i;
}

TEST(EReportTables, ManyGroupsFarBeyondTheThreadCount) {
  std::vector<TCallStackRow> entries;
  for (int group = 0; group < 2000; ++group)
    entries.push_back(Entry(0, 1, true, "Memory Leak: Type=T" + std::to_string(group)));
  const std::string table =
      BuildTableSection("Call Stack Information", {"Address", "Module", "Unit", "Class", "Procedure/Method", "Line"},
                        {8}, CallStackRows(entries), 4);
  // 2000 groups of 3 lines, 1999 gaps of 2 lines, plus 4 leading and 3 trailing lines: 10005.
  EXPECT_EQ(Lines(table).size(), 4 + 2000 * 3 + 2 * 1999 + 3u);
  EXPECT_NE(table.find("Type=T1999"), std::string::npos);
}

TEST(EReportTables, CellsAndCaptionsKeepTheirSeparatorsOut) {
  static constexpr struct {
    const char* text;
    const char* cell;
    const char* caption;
  } kCases[] = {
      {"operator|", "operator\xA6", "operator\xA6"},
      {"a\r\nb", "a  b", "a  b"},
      {"x;y=z", "x;y=z", "x,y:z"},
      {"{lambda()#1}", "{lambda()#1}", "{lambda()#1}"},
      {"(anonymous namespace)::T", "(anonymous namespace)::T", "(anonymous namespace)::T"},
  };
  // Cells only lose bars and line breaks; captions also turn ';' into ',' and '=' into ':', the
  // characters ThreadCaption uses between its parts.
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    EXPECT_EQ(CleanCell(kCases[i].text), kCases[i].cell) << i;
    EXPECT_EQ(CleanCaptionPart(kCases[i].text), kCases[i].caption) << i;
  }
  // Parts joined as "key=value" with "; ", the name in brackets and the last part in parentheses,
  // each cleaned as a caption.
  EXPECT_EQ(ThreadCaption("Exception Thread", "ID", 5, "Priority", "0", "Class", "T;x=1", "Main", true, "w|1"),
            "Exception Thread: ID=5; Priority=0; Class=T,x:1; [Main] (w\xA6"
            "1)");
}

TEST(EReportTables, CPUPartWithoutContextOrDump) {
  TCPUData data;
  const std::vector<std::string> lines = Lines(BuildCPUPart("Registers", "Stack", "Memory Dump", data));
  EXPECT_EQ(lines[2], "EAX: ????       EDI: ????    ");
  EXPECT_EQ(lines[7], "Stack:               Memory Dump:");
  // Without a dump the part stops at ten lines.
  EXPECT_EQ(lines.size(), 10u);
  data.HasContext = data.HasDump = true;
  data.Eax = 0x12AB;
  data.StackPointer = 0x0012FF00;
  data.DumpAddress = 0x00401000;
  data.Stack[0] = 0x78;
  data.Code[0] = 'A';
  data.Code[1] = 0x90;
  const std::vector<std::string> dump = Lines(BuildCPUPart("Registers", "Stack", "Memory Dump", data));
  EXPECT_EQ(dump[2], "EAX: 000012AB   EDI: 00000000");
  // The stack word at the stack pointer, then 16 code bytes in hex and as text, with non-printing
  // bytes shown as '.'.
  EXPECT_EQ(dump[9],
            "0012FF00: 00000078   00401000:  41 90 00 00 00 00 00 00 00 00 00 00 00 00 00 00 A...............");
  // Each line steps the stack by 4 and the dump by 16: 15 lines after dump[9], 0x0012FF00 + 60 =
  // 0x0012FF3C and 0x00401000 + 240 = 0x004010F0.
  EXPECT_EQ(dump[24].substr(0, 31), "0012FF3C: 00000000   004010F0: ");
}
