#pragma once
// Sections added to a built report right behind its header (custom data, attached information).
// Pure text work.
#include <string>
#include <vector>

// The texts a section goes into: the header part and the whole report. The report that is sent and
// the copy the central handler keeps (and exports) are taken from the whole report after each step.
struct TReportTexts {
  std::string Header, BugReportText;
};

// A numbered section holding the text as one value; "" for an empty text.
std::string ReportTextSection(int number, const std::string& title, const std::string& text);
// A numbered section of "name=value" lines, names and values trimmed; "" for no lines.
std::string ReportDataSection(int number, const std::string& title, const std::vector<std::string>& lines);
// Puts the section behind the header and the empty line after it (clamped to the texts' ends);
// the header then includes it.
void InsertReportSection(TReportTexts& texts, const std::string& section);
