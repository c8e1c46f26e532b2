/*
 * Lays report data out as fixed-width text. BuildTableSection sizes columns from titles, minimum
 * widths and cells, then writes each TTableRow through AppendTableRow, whose padding never cuts a
 * cell. CallStackRows turns call-stack entries into such rows, with a caption and separators at
 * each group change, and ThreadCaption builds those captions. BuildCPUPart writes the registers
 * and the stack beside a memory dump.
 */
#include "crash/report/format/EReportTables.h"

#include <algorithm>
#include <cstdio>

std::string CleanCell(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == '|') c = '\xA6';
    else if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::string CleanCaptionPart(const std::string& text) {
  std::string out = CleanCell(text);
  for (char& c : out) {
    if (c == ';') c = ',';
    else if (c == '=') c = ':';
  }
  return out;
}

std::string Hex8(std::uint32_t value) {
  // Nine bytes hold the eight hexadecimal digits and the terminating null that snprintf writes; a
  // 32-bit value never needs more digits.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

void AppendTableRow(std::string& buffer, const std::vector<std::string>& cells,
                    const std::vector<std::size_t>& widths) {
  buffer += '|';
  for (std::size_t i = 0; i < widths.size(); ++i) {
    // Cells past the last width are dropped, and missing ones are written as blanks of their
    // column's width.
    const std::string& cell = i < cells.size() ? cells[i] : std::string();
    buffer += cell;
    if (cell.size() < widths[i]) buffer.append(widths[i] - cell.size(), ' ');
    buffer += '|';
  }
  buffer += "\r\n";
}

std::string TitleOnlySection(const std::string& title) {
  return title + ":\r\n" + std::string(title.size() + 1, '-') + "\r\n\r\n";
}

std::string BuildTableSection(const std::string& title, const std::vector<std::string>& columnTitles,
                              const std::vector<std::size_t>& minWidths, const std::vector<TTableRow>& rows,
                              std::size_t captionColumn) {
  std::vector<std::size_t> widths(columnTitles.size());
  for (std::size_t i = 0; i < widths.size(); ++i)
    widths[i] = std::max(columnTitles[i].size(), i < minWidths.size() ? minWidths[i] : 0);
  std::size_t widestCaption = 0;
  for (const TTableRow& row : rows) {
    // Captions are only measured here; they widen a column below, once the row widths are known.
    if (row.Kind == TTableRow::Caption && !row.Cells.empty())
      widestCaption = std::max(widestCaption, row.Cells[0].size());
    if (row.Kind != TTableRow::Row) continue;
    for (std::size_t i = 0; i < widths.size() && i < row.Cells.size(); ++i)
      widths[i] = std::max(widths[i], row.Cells[i].size());
  }
  std::size_t sum = 0;
  for (std::size_t w : widths) sum += w;
  // A caption row spans the whole row less its two bars.
  const std::size_t inner = sum + widths.size() - 1;
  if (widestCaption > inner && captionColumn < widths.size()) {
    widths[captionColumn] += widestCaption - inner;
    sum += widestCaption - inner;
  }
  const std::size_t rowWidth = sum + widths.size() + 1;
  const std::string dashes(rowWidth, '-');
  std::string out;
  out.reserve(title.size() + 3 + (rows.size() + 5) * (rowWidth + 2));
  out += title + ":\r\n" + dashes + "\r\n";
  AppendTableRow(out, columnTitles, widths);
  out += dashes + "\r\n";
  // One column as wide as everything between the outer bars, used for captions, separators and
  // blank rows.
  const std::vector<std::size_t> spanning{rowWidth - 2};
  for (const TTableRow& row : rows) {
    switch (row.Kind) {
      case TTableRow::Row:
        AppendTableRow(out, row.Cells, widths);
        break;
      case TTableRow::Caption:
        AppendTableRow(out, {row.Cells.empty() ? "" : row.Cells[0]}, spanning);
        break;
      case TTableRow::Separator:
        AppendTableRow(out, {std::string(rowWidth - 2, '-')}, spanning);
        break;
      case TTableRow::Blank:
        AppendTableRow(out, {}, spanning);
        break;
    }
  }
  out += dashes + "\r\n\r\n";
  return out;
}

std::vector<TTableRow> CallStackRows(const std::vector<TCallStackRow>& entries) {
  std::vector<TTableRow> rows;
  rows.reserve(entries.size() + entries.size() / 4 + 4);
  const TCallStackRow* previous = nullptr;
  for (const TCallStackRow& entry : entries) {
    if (!previous || entry.ThreadId != previous->ThreadId || entry.GroupKind != previous->GroupKind || entry.NewGroup) {
      if (previous) {
        rows.push_back({TTableRow::Separator, {}});
        // Only groups of a kind other than 0 are set apart by a blank row, so a kind-0 group
        // follows the previous one directly after the separator.
        if (entry.GroupKind != 0) rows.push_back({TTableRow::Blank, {}});
      }
      rows.push_back({TTableRow::Caption, {CleanCell(entry.Caption)}});
      rows.push_back({TTableRow::Separator, {}});
    }
    std::string line;
    if (entry.Line != 0) line = std::to_string(entry.Line) + "[" + std::to_string(entry.LineOffset) + "]";
    rows.push_back({TTableRow::Row,
                    {Hex8(entry.Address), CleanCell(entry.Module), CleanCell(entry.Unit), CleanCell(entry.Class),
                     CleanCell(entry.Procedure), line}});
    // Points into entries, which the loop does not change, so the address stays valid for the next
    // comparison.
    previous = &entry;
  }
  return rows;
}

std::string ThreadCaption(const std::string& kindText, const std::string& idText, std::uint32_t threadId,
                          const std::string& priorityText, const std::string& priority, const std::string& classText,
                          const std::string& className, const std::string& mainText, bool isMain,
                          const std::string& threadName) {
  // Each part passes through CleanCaptionPart, so the only "; " and "=" separators are the ones
  // added here.
  std::string caption = CleanCaptionPart(kindText) + ": " + CleanCaptionPart(idText) + "=" + std::to_string(threadId) +
                        "; " + CleanCaptionPart(priorityText) + "=" + CleanCaptionPart(priority);
  if (!className.empty()) caption += "; " + CleanCaptionPart(classText) + "=" + CleanCaptionPart(className);
  if (isMain) caption += "; [" + CleanCaptionPart(mainText) + "]";
  if (!threadName.empty()) caption += " (" + CleanCaptionPart(threadName) + ")";
  return caption;
}

std::string BuildCPUPart(const std::string& registersTitle, const std::string& stackTitle, const std::string& dumpTitle,
                         const TCPUData& data) {
  // Eight characters either way, so the register lines keep their columns with or without a
  // context.
  auto reg = [&data](std::uint32_t value) { return data.HasContext ? Hex8(value) : std::string("????    "); };
  std::string out = registersTitle + ":\r\n-----------------------------\r\n";
  out += "EAX: " + reg(data.Eax) + "   EDI: " + reg(data.Edi) + "\r\n";
  out += "EBX: " + reg(data.Ebx) + "   ESI: " + reg(data.Esi) + "\r\n";
  out += "ECX: " + reg(data.Ecx) + "   ESP: " + reg(data.Esp) + "\r\n";
  out += "EDX: " + reg(data.Edx) + "   EIP: " + reg(data.Eip) + "\r\n\r\n";
  std::string stack = stackTitle + ":";
  // 21 is the width of a stack line's first column, "XXXXXXXX: XXXXXXXX" plus three blanks, so the
  // dump title sits above the dump column.
  if (stack.size() < 21) stack.append(21 - stack.size(), ' ');
  out += stack + dumpTitle +
         ":\r\n------------------   ---------------------------------------------------------------------------\r\n";
  if (!data.HasDump) return out;
  static const char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t* slot = data.Stack + 4 * i;
    // The four slot bytes are read as a little-endian value; the last byte is cast before its
    // shift so that it lands in the top bits as unsigned rather than as a signed int.
    const std::uint32_t value = slot[0] | slot[1] << 8 | slot[2] << 16 | static_cast<std::uint32_t>(slot[3]) << 24;
    // Slot i is at StackPointer + 4*i and dump line i at DumpAddress + 16*i, so the 16 lines cover
    // 64 stack bytes and 256 code bytes.
    out += Hex8(data.StackPointer + 4 * i) + ": " + Hex8(value) + "   " + Hex8(data.DumpAddress + 16 * i) + ": ";
    const std::uint8_t* bytes = data.Code + 16 * i;
    if (!((data.ReadableCodeLines >> i) & 1)) {
      out += " ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ????????????????\r\n";
      continue;
    }
    for (int b = 0; b < 16; ++b) {
      out += ' ';
      out += kHex[bytes[b] >> 4];
      out += kHex[bytes[b] & 15];
    }
    out += ' ';
    for (int b = 0; b < 16; ++b) out += bytes[b] < 32 || bytes[b] > 126 ? '.' : static_cast<char>(bytes[b]);
    out += "\r\n";
  }
  return out;
}
