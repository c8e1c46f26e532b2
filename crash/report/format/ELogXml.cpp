/*
 * Turns one stored report's text into TXMLItem elements. AddReportXML splits the report into lines
 * and finds its tables, each a dash line, bar rows and a closing dash line followed by an empty
 * line. The lines before the first table become General groups, the first table the call stack
 * grouped by thread, and the second the modules. The version text on the first line decides the
 * rest: reports from "6.0" on add processes, the assembler listing above the EAX line and the CPU
 * registers, stack and dump, while reports before "5.0" add the closing reproduce text. Call stack
 * names that start with "?" are deciphered with the given password.
 */
#include "crash/report/format/ELogXml.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "crash/capture/base/EEncrypt.h"
#include "crash/capture/base/EBase64.h"
#include "crash/report/format/ELogItem.h"

namespace {

using TLines = std::vector<std::string>;

std::string Trim(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

// At least one character, and all of them '-'.
bool IsDashLine(const std::string& line) {
  return !line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return c == '-'; });
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A row's cells between its bars; none for a line that is not a row.
std::vector<std::string> RowCells(const std::string& line) {
  std::vector<std::string> cells;
  // The line must begin and end with a bar; cells are the texts between consecutive bars, so
  // "|a|b|" gives "a" and "b", "|x|" a single cell, and "||" one empty cell.
  if (line.size() < 2 || line.front() != '|' || line.back() != '|') return cells;
  std::size_t start = 1;
  for (std::size_t bar = line.find('|', start); bar != std::string::npos; bar = line.find('|', start)) {
    cells.push_back(line.substr(start, bar - start));
    start = bar + 1;
  }
  return cells;
}

struct TTable {
  // titleRow is the row right after the opening dash line; firstRow is two lines below it, or end
  // when the table is shorter.
  std::size_t titleRow, firstRow, end;  // end: the closing dash line
};

// Tables run from a dash line followed by a row to the next dash line followed by an empty line.
std::vector<TTable> FindTables(const TLines& lines) {
  std::vector<TTable> tables;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (!IsDashLine(lines[i]) || lines[i + 1].empty() || lines[i + 1][0] != '|') continue;
    // A dash line at 10 and a row at 11 give titleRow 11 and firstRow 13; the scan for the closing
    // dash line starts at 12, and a dash line that is the very last line also closes. The search
    // resumes after end, so tables never overlap.
    std::size_t end = i + 2;
    while (end < lines.size() && !(IsDashLine(lines[end]) && (end + 1 == lines.size() || lines[end + 1].empty())))
      ++end;
    tables.push_back({i + 1, std::min(i + 3, end), end});
    i = end;
  }
  return tables;
}

bool IsNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '@' || c == '_'; }

// An enciphered name cell: "?" and the Base64 of the name's cipher text.
bool DecipherText(const std::string& base64, const std::string& password, std::string& name) {
  // The cipher text is deciphered in place and cut at its first NUL. The result is accepted only
  // when it is not empty and holds just letters, digits, '.', '@' and '_', so bytes that do not
  // decipher to such a name are refused.
  std::string bytes = DecodeBase64String(base64);
  if (bytes.empty()) return false;
  TEADecryptCBCWithKey(password, bytes.data(), bytes.data(), bytes.size());
  name = bytes.substr(0, bytes.find('\0'));
  return !name.empty() && std::all_of(name.begin(), name.end(), IsNameCharacter);
}

bool DecipherName(const std::string& cell, bool unit, const std::string& password, std::string& name) {
  if (cell.size() < 2 || cell[0] != '?') return false;
  // A unit whose module's names are not readable has "p" put in as its second character; a
  // Base64 text may begin with "p" too.
  const bool marked = unit && cell[1] == 'p' && DecipherText(cell.substr(2), password, name);
  // When the text after "?p" does not decipher, everything after "?" is tried, so a cipher text
  // whose Base64 starts with "p" still reads.
  if (!marked && !DecipherText(cell.substr(1), password, name)) return false;
  // A unit name without a dot gets ".cpp" when it came from the "p" form and ".pas" otherwise:
  // "Main" read after "?p" becomes "Main.cpp".
  if (unit && name.find('.') == std::string::npos) name += marked ? ".cpp" : ".pas";
  return true;
}

// Cells 2, 3 and 4 hold unit, class and procedure. Any of them that starts with "?" but does not
// decipher leaves the whole row as it is, and so does a row where nothing deciphered. The only
// caller passes rows of six or more cells, as indexes 2 to 4 require.
void DecipherNames(std::vector<std::string>& cells, const std::string& password) {
  if (password.empty()) return;
  std::string unit = cells[2], klass = cells[3], procedure = cells[4];
  bool any = false;
  if (DecipherName(cells[2], true, password, unit)) any = true;
  else if (!cells[2].empty() && cells[2][0] == '?') return;
  if (DecipherName(cells[3], false, password, klass)) any = true;
  else if (!cells[3].empty() && cells[3][0] == '?') return;
  if (DecipherName(cells[4], false, password, procedure)) {
    any = true;
    // A deciphered procedure such as "TForm.Click" with an empty class cell is split into class
    // "TForm" and procedure "Click".
    const std::size_t dot = procedure.find('.');
    if (dot != std::string::npos && klass.empty()) {
      klass = procedure.substr(0, dot);
      procedure = procedure.substr(dot + 1);
    }
  } else if (!cells[4].empty() && cells[4][0] == '?') {
    return;
  }
  if (!any) return;
  cells[2] = unit;
  cells[3] = klass;
  cells[4] = procedure;
}

void AddGeneral(TXMLItem& log, const TLines& lines, std::size_t end) {
  TXMLItem& general = log.AddChild("General");
  TXMLItem* group = nullptr;
  std::string groupLabel;
  for (std::size_t i = 1; i < end; ++i) {
    const std::string& line = lines[i];
    if (IsSectionTitleLine(line)) {
      groupLabel = line.substr(0, line.size() - 1);
      group = nullptr;
      continue;
    }
    // A field line is two blanks then a digit; the key runs to the next blank, the label from
    // there to the first ": ", and the value takes in every following line that begins with three
    // blanks.
    if (!StartsWith(line, "  ") || line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[2]))) continue;
    const std::size_t keyEnd = line.find(' ', 2);
    const std::size_t colon = line.find(": ", 2);
    if (keyEnd == std::string::npos || colon == std::string::npos || colon < keyEnd) continue;
    const std::string key = line.substr(2, keyEnd - 2);
    std::string stored = line.substr(colon + 2);
    while (i + 1 < end && StartsWith(lines[i + 1], "   ")) stored += "\r\n" + lines[++i];
    if (!group) {
      group = &general.AddChild("Group");
      // The group's ID is the key's part before the dot: "2.7" gives "2".
      group->AddAttribute("ID", key.substr(0, key.find('.')));
      group->AddAttribute("Label", groupLabel);
    }
    TXMLItem& field = group->AddChild("Line");
    field.AddAttribute("ID", key);
    field.AddAttribute("Label", Trim(line.substr(keyEnd + 1, colon - keyEnd - 1)));
    field.AddAttribute("Value", UnprepareFieldValue(stored));
  }
}

// The caption is cut at ';', and in the first part whatever comes before ": " is dropped. Pieces
// of the form "name=value" fill ID, Priority and Class, other names are ignored, and a piece
// starting with '[' marks the main thread. "Running thread: ID=12; Priority=0" gives ID "12",
// Priority "0", an empty Class and MainThread "False".
void AddThreadAttributes(TXMLItem& thread, const std::string& caption) {
  std::string id, priority, klass;
  bool main = false;
  std::size_t start = 0;
  for (int part = 0;; ++part) {
    const std::size_t semicolon = caption.find(';', start);
    std::string piece = caption.substr(start, semicolon == std::string::npos ? std::string::npos : semicolon - start);
    // The first part carries the thread kind before its ": ".
    if (part == 0) {
      const std::size_t colon = piece.find(": ");
      piece = colon == std::string::npos ? piece : piece.substr(colon + 2);
    }
    piece = Trim(piece);
    const std::size_t equals = piece.find('=');
    if (equals != std::string::npos) {
      const std::string name = Trim(piece.substr(0, equals)), value = Trim(piece.substr(equals + 1));
      if (name == "ID") id = value;
      else if (name == "Priority") priority = value;
      else if (name == "Class") klass = value;
    } else if (!piece.empty() && piece[0] == '[') {
      main = true;
    }
    if (semicolon == std::string::npos) break;
    start = semicolon + 1;
  }
  thread.AddAttribute("ID", id);
  thread.AddAttribute("Priority", priority);
  thread.AddAttribute("Class", klass);
  thread.AddAttribute("MainThread", main ? "True" : "False");
}

// Single-cell rows are thread captions or separators. The first caption makes an ExceptionThread,
// a caption after an empty single-cell row a new top-level RunningThread, and any other caption a
// CallingThread nested in the latest top-level thread. Rows of fewer than six cells are skipped,
// and a frame row before any caption gets an ExceptionThread of its own.
void AddCallStack(TXMLItem& log, const TLines& lines, const TTable& table, const std::string& password) {
  TXMLItem& stack = log.AddChild("CallStack");
  TXMLItem* top = nullptr;
  TXMLItem* current = nullptr;
  bool afterEmpty = false;
  for (std::size_t i = table.firstRow; i < table.end; ++i) {
    std::vector<std::string> cells = RowCells(lines[i]);
    if (cells.size() == 1) {
      const std::string text = Trim(cells[0]);
      if (text.empty()) {
        afterEmpty = true;
      } else if (!IsDashLine(text)) {
        const char* kind = !top ? "ExceptionThread" : afterEmpty ? "RunningThread" : "CallingThread";
        current = !top || afterEmpty ? &stack.AddChild(kind) : &top->AddChild(kind);
        if (!top || afterEmpty) top = current;
        AddThreadAttributes(*current, text);
        afterEmpty = false;
      }
      continue;
    }
    if (cells.size() < 6) continue;
    for (std::string& cell : cells) cell = Trim(cell);
    DecipherNames(cells, password);
    if (!current) top = current = &stack.AddChild("ExceptionThread");
    TXMLItem& line = current->AddChild("Line");
    line.AddAttribute("Address", cells[0]);
    line.AddAttribute("Module", cells[1]);
    line.AddAttribute("Unit", cells[2]);
    line.AddAttribute("Class", cells[3]);
    // A procedure starting with '@' gets '_' in its place.
    line.AddAttribute("Procedure", !cells[4].empty() && cells[4][0] == '@' ? "_" + cells[4].substr(1) : cells[4]);
    // The sixth cell splits into number and offset: "123[4]" gives Number "123" and Offset "4";
    // without a bracket the offset is empty.
    const std::size_t bracket = cells[5].find('[');
    line.AddAttribute("Number", cells[5].substr(0, bracket));
    std::string offset = bracket == std::string::npos ? "" : cells[5].substr(bracket + 1);
    if (!offset.empty() && offset.back() == ']') offset.pop_back();
    line.AddAttribute("Offset", offset);
  }
}

// The list element is added even without a table. Rows with fewer cells than columns are skipped,
// extra cells are ignored, and cells map to the column names in order.
void AddRows(TXMLItem& log, const TLines& lines, const TTable* table, const char* listName, const char* rowName,
             const std::vector<const char*>& columns) {
  TXMLItem& list = log.AddChild(listName);
  if (!table) return;
  for (std::size_t i = table->firstRow; i < table->end; ++i) {
    const std::vector<std::string> cells = RowCells(lines[i]);
    if (cells.size() < columns.size()) continue;
    TXMLItem& row = list.AddChild(rowName);
    for (std::size_t c = 0; c < columns.size(); ++c) row.AddAttribute(columns[c], Trim(cells[c]));
  }
}

void AddAssembler(TXMLItem& log, const TLines& lines, std::size_t from, std::size_t to) {
  TXMLItem& assembler = log.AddChild("Assembler");
  for (std::size_t i = from; i < to; ++i) {
    const std::string& text = lines[i];
    if (Trim(text).empty()) continue;
    // The text before the first ';' is the code, whose first eight characters are the address and
    // the rest the command; the text after ';' is the comment.
    const std::size_t semicolon = text.find(';');
    const std::string code = text.substr(0, semicolon);
    TXMLItem& line = assembler.AddChild("Line");
    line.AddAttribute("Address", code.size() >= 8 ? Trim(code.substr(0, 8)) : Trim(code));
    line.AddAttribute("Command", code.size() > 8 ? Trim(code.substr(8)) : "");
    line.AddAttribute("Comment", semicolon == std::string::npos ? "" : Trim(text.substr(semicolon + 1)));
  }
}

void AddCPU(TXMLItem& log, const TLines& lines, std::size_t eaxLine) {
  TXMLItem& cpu = log.AddChild("CPU");
  TXMLItem& registers = cpu.AddChild("Registers");
  std::vector<std::pair<std::string, std::string>> values;
  // The register block is the EAX line and at most three lines after it.
  for (std::size_t i = eaxLine; i < lines.size() && i < eaxLine + 4; ++i) {
    const std::string& line = lines[i];
    // Each line holds "name: value" pairs parted by three blanks. Parsing stops when fewer than
    // five characters remain or no ": " follows, and a pair with no three blanks after it runs to
    // the line end.
    for (std::size_t at = 0; at + 5 <= line.size();) {
      const std::size_t colon = line.find(": ", at);
      if (colon == std::string::npos) break;
      const std::size_t next = line.find("   ", colon + 2);
      values.emplace_back(Trim(line.substr(at, colon - at)), Trim(line.substr(colon + 2, next - colon - 2)));
      if (next == std::string::npos) break;
      at = next + 3;
    }
  }
  // Only these eight names are kept, in this order whatever the text's order; a name found twice
  // is written twice.
  for (const char* name : {"EAX", "EBX", "ECX", "EDX", "EDI", "ESI", "ESP", "EIP"}) {
    for (const auto& [key, value] : values)
      if (key == name) registers.AddAttribute(name, value);
  }
  TXMLItem& stack = cpu.AddChild("Stack");
  TXMLItem& dump = cpu.AddChild("MemoryDump");
  // Dump lines: stack slot, value, dump address, 16 bytes, 16 characters.
  for (std::size_t i = eaxLine + 7; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // The columns are fixed: slot address 0 to 7, ": " at 8, value 10 to 17, dump address 21 to
    // 28, ": " at 29, then 48 characters of bytes from 31 (16 bytes at three characters each) and
    // the characters from 80. Lines without both colons are skipped.
    if (line.size() < 31 || line.compare(8, 2, ": ") != 0 || line.compare(29, 2, ": ") != 0) continue;
    TXMLItem& slot = stack.AddChild("Line");
    slot.AddAttribute("Address", line.substr(0, 8));
    slot.AddAttribute("Value", line.substr(10, 8));
    TXMLItem& bytes = dump.AddChild("Line");
    bytes.AddAttribute("Address", line.substr(21, 8));
    bytes.AddAttribute("Bytes", Trim(line.substr(31, 48)));
    bytes.AddAttribute("Chars", line.size() > 80 ? line.substr(80) : "");
  }
}

// Reports before "5.0" end with what the user typed about reproducing the failure, behind the
// modules table, under a title of its own when it has one.
void AddReproduce(TXMLItem& log, const TLines& lines, std::size_t from) {
  while (from < lines.size() && Trim(lines[from]).empty()) ++from;
  // A first non-blank line ending in ':' with a dash line under it is a title, and both lines are
  // left out of the text.
  if (from + 1 < lines.size() && !lines[from].empty() && lines[from].back() == ':' && IsDashLine(lines[from + 1]))
    from += 2;
  std::string text;
  for (std::size_t i = from; i < lines.size(); ++i) text += (i == from ? "" : "\r\n") + lines[i];
  log.AddChild("HoToReproduce").AddAttribute("Text", Trim(text));
}

}  // namespace

void AddReportXML(TXMLItem& parent, const std::string& report, const std::string& namesPassword) {
  const TLines lines = SplitCRLF(report);
  TXMLItem& log = parent.AddChild("Log");
  // The version is the first line's text after its tenth character.
  const std::string version = lines[0].size() > 10 ? lines[0].substr(10) : "";
  log.AddAttribute("Version", version);
  // Versions are compared as text, character by character.
  const bool since60 = version >= "6.0";
  const std::vector<TTable> tables = FindTables(lines);
  // The general part ends at the first table's title line.
  std::size_t generalEnd = tables.empty() ? lines.size() : tables[0].titleRow - 2;
  // min keeps the bound within the lines.
  AddGeneral(log, lines, std::min(generalEnd, lines.size()));
  // Every Log gets CallStack and Modules elements, empty when the tables are missing.
  if (!tables.empty()) AddCallStack(log, lines, tables[0], namesPassword);
  else log.AddChild("CallStack");
  AddRows(log, lines, tables.size() > 1 ? &tables[1] : nullptr, "Modules", "Module",
          {"Handle", "Name", "Description", "Version", "Size", "Modified", "Path"});
  if (!since60) {
    // Before "6.0" the report ends here; only a version below "5.0" adds the reproduce text, read
    // from the line after the last table's closing dash line.
    if (version < "5.0") AddReproduce(log, lines, tables.empty() ? lines.size() : tables.back().end + 1);
    return;
  }
  AddRows(log, lines, tables.size() > 2 ? &tables[2] : nullptr, "Processes", "Process",
          {"ID", "Name", "Description", "Version", "Memory", "Priority", "Threads", "Path"});
  std::size_t eax = 0;
  // The EAX line is searched from the last table's end; eax stays 0 when none is found, and
  // anything below 3 gives empty Assembler and CPU elements.
  for (std::size_t i = tables.empty() ? 0 : tables.back().end; i < lines.size() && !eax; ++i)
    if (StartsWith(lines[i], "EAX: ")) eax = i;
  if (eax < 3) {
    log.AddChild("Assembler");
    log.AddChild("CPU");
    return;
  }
  // The listing sits under the last dash line before the CPU part's title.
  std::size_t dash = eax - 3;
  while (dash > 0 && !IsDashLine(lines[dash])) --dash;
  // The two lines just above the EAX line are left out of the listing.
  AddAssembler(log, lines, dash + 1, eax - 2);
  AddCPU(log, lines, eax);
}

// Each report, in list order, becomes one Log child of the Doc root, which is then rendered to
// text.
std::string BuildLogXML(const TLogReports& reports, const std::string& namesPassword) {
  TXMLItem doc("Doc");
  for (int i = 0; i < reports.Count(); ++i) AddReportXML(doc, reports.Report(i), namesPassword);
  std::string out;
  doc.Render(out);
  return out;
}
