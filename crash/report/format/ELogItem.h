#pragma once
// The numbered sections of a report: the bug report's header and the sections added to it later.
// Pure text work: built for the program and for the host checks.
#include <string>
#include <vector>

// Text split at CR LF; a last empty piece (text ending in CR LF) is kept.
std::vector<std::string> SplitCRLF(const std::string& text);
// Each lone CR and lone LF becomes CR LF.
std::string NormalizeLineBreaks(const std::string& text);
// A value as a field line holds it: one line unchanged; several lines with ": " made ":_",
// empty lines ".", every line after the first one blank in, no final CR LF.
std::string PrepareFieldValue(const std::string& value);
// A title line: starts with no blank, its only ":" is its last character.
bool IsSectionTitleLine(const std::string& line);

class TLogItem {
public:
  explicit TLogItem(int firstSection) : FirstSection(firstSection) { Reset(); }

  void Reset();
  void AddSection(const std::string& title);
  // The number counts hidden fields too, so that every field keeps its key ("2.7").
  void AddField(const std::string& label, const std::string& value, bool show);
  // Empty sections dropped, colons of a section in one column, dash lines as long as the
  // section's longest line; every line ends in CR LF.
  std::string GetText() const;

  std::string Text;
  int SectionNumber = 0;
  int FieldNumber = 0;
  int FirstSection = 0;
};
