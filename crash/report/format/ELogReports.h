#pragma once
// The crash log's reports as text: cutting a log file into reports and joining them again,
// reading and changing a report's numbered fields, and counting a repeated failure. Pure text
// work (the log reader sees files anyone may have edited): built for the host checks too.
#include <cstddef>
#include <string>
#include <vector>

// What ends every stored report.
inline constexpr const char* kReportTerminator = "\r\n\r\n\r\n";

class TLogReports {
public:
  // Replaces the list with the reports of a log file's text: pieces up to a run of four CR LF
  // pairs that hold a table ("-\r\n|"); other text is dropped.
  void LoadText(const std::string& fileText);
  // The file's text: every report followed by CR LF, the very last pair left out.
  std::string SaveText() const;
  // Every report followed by CR LF.
  std::string GetText() const;

  // Drops the oldest until limit - 1 remain (a limit of 0 or below, except -1 for none, keeps
  // one report), then adds the text.
  void AddReport(const std::string& text, int limit);
  int Count() const { return static_cast<int>(reports_.size()); }
  // Whether a stored report is this text, as AddReport would store it.
  bool Holds(const std::string& text) const;
  const std::string& Report(int index) const { return reports_.at(index); }

  // The field's value with its continuation lines; "" when the report or field is missing.
  std::string GetFieldValue(const std::string& key, int report) const;
  // Replaces the field's value, or adds the field at the end of its section when it is missing
  // (caption is its label then). False when neither can be done.
  bool SetFieldValue(const std::string& key, const std::string& value, int report, const std::string& caption);
  // The last report holding, for any pair, the field keys[j] whose stored value begins with
  // values[j] (empty values never match); -1 when none does.
  int FindFieldMatch(const std::vector<std::string>& keys, const std::vector<std::string>& values) const;

  // A failure seen before: the report whose field idKey holds id gets its count field one
  // higher (a count that is not a number counts as 1). False when no report has the id.
  bool CountRepeat(const std::string& idKey, const std::string& id, const std::string& countKey,
                   const std::string& countCaption);

private:
  std::vector<std::string> reports_;
};

// Where a field's value starts and ends in a report (end: before the CR LF that ends its last
// continuation line); false when the report has no such field line.
bool FindFieldValue(const std::string& report, const std::string& key, std::size_t& start, std::size_t& end);
// A stored multi-line value in its plain form: ":_" back to ": ", "." lines empty, trimmed.
std::string UnprepareFieldValue(const std::string& stored);
