/*
 * Builds the report's text log as titled sections of numbered "label: value" fields and lays it
 * out for reading. AddSection and AddField append raw CRLF text: a title with a one-dash
 * placeholder line, and fields as "  s.f label: value". GetText drops sections without a shown
 * field, pads labels so each section's colons line up, indents continuation lines under the
 * values, and widens each dash line to the section's longest line.
 */
#include "crash/report/format/ELogItem.h"

#include <algorithm>

// Splits only on CRLF: an empty text gives one empty line, and a trailing CRLF gives a last empty
// one.
std::vector<std::string> SplitCRLF(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
}

// CR, LF and CRLF each become one CRLF: "a\rb\nc" gives "a\r\nb\r\nc".
std::string NormalizeLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

bool IsBlankLine(const std::string& line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The lines from two below the title up to the next empty line.
std::size_t SectionEnd(const std::vector<std::string>& lines, std::size_t title) {
  std::size_t end = title + 2;
  while (end < lines.size() && !lines[end].empty()) ++end;
  return end;
}

}  // namespace

std::string PrepareFieldValue(const std::string& value) {
  const std::string text = NormalizeLineBreaks(value);
  if (text.find("\r\n") == std::string::npos) return text;
  // With ": " turned into ":_", a continuation line cannot be taken for a field by GetText's colon
  // search. Blank lines become "." so they do not end the section.
  std::vector<std::string> lines = SplitCRLF(ReplaceAll(text, ": ", ":_"));
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\r\n ";
    out += IsBlankLine(lines[i]) ? "." : lines[i];
  }
  return out;
}

bool IsSectionTitleLine(const std::string& line) {
  // Field and continuation lines begin with a blank, so only a title starts without one and has
  // its only colon last.
  return !line.empty() && line[0] != ' ' && line.find(':') == line.size() - 1;
}

void TLogItem::Reset() {
  Text.clear();
  SectionNumber = FirstSection;
  FieldNumber = 0;
}

void TLogItem::AddSection(const std::string& title) {
  ++SectionNumber;
  FieldNumber = 0;
  if (!Text.empty()) Text += "\r\n\r\n";
  Text += title + ":\r\n-";
}

void TLogItem::AddField(const std::string& label, const std::string& value, bool show) {
  ++FieldNumber;
  // Hidden fields still take a number, so the shown ones keep fixed numbers.
  if (!show) return;
  Text += "\r\n  " + std::to_string(SectionNumber) + "." + std::to_string(FieldNumber) + " " + label + ": " +
          PrepareFieldValue(value);
}

std::string TLogItem::GetText() const {
  std::vector<std::string> lines = SplitCRLF(Text);
  // Sections without a shown field go with their dash line and the empty line behind them.
  for (std::size_t i = 0; i < lines.size();) {
    // A title whose line two below is missing or empty has only its dash line: the title, the dash
    // line and the empty line after them go.
    if (IsSectionTitleLine(lines[i]) && (i + 2 >= lines.size() || lines[i + 2].empty())) {
      lines.erase(lines.begin() + i, lines.begin() + std::min(i + 3, lines.size()));
    } else {
      ++i;
    }
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!IsSectionTitleLine(lines[i]) || i + 1 >= lines.size()) continue;
    const std::size_t end = SectionEnd(lines, i);
    std::size_t column = 0;
    for (std::size_t j = i + 2; j < end; ++j) {
      const std::size_t colon = lines[j].find(": ");
      if (colon != std::string::npos) column = std::max(column, colon);
    }
    std::size_t longest = 0;
    for (std::size_t j = i + 2; j < end; ++j) {
      std::string& line = lines[j];
      const std::size_t colon = line.find(": ");
      // Colons at 10 and 13 give column 13, so the first field gets three blanks before its colon.
      if (colon != std::string::npos) line.insert(colon, column - colon, ' ');
      // A continuation line stands under the value: one blank is its own already.
      else line.insert(0, column + 1, ' ');
      longest = std::max(longest, line.size());
    }
    // The one-dash placeholder from AddSection becomes as long as the section's longest line.
    lines[i + 1] = std::string(longest, '-');
    // i lands on the empty line that ends the section, and the loop's increment moves past it.
    i = end;
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}
