/*
 * Keeps a crash log as a list of report strings, each with CR LF line breaks and ending in exactly
 * four CR LF pairs, whether it came from LoadText or AddReport. Field access goes through
 * FindFieldValue, which locates a "  key label: value" line plus the continuation lines under it.
 * GetFieldValue reads that span back with UnprepareFieldValue, and SetFieldValue writes
 * StoredForm, the PrepareFieldValue text indented to the value's column. FindFieldMatch compares
 * stored forms the same way, and CountRepeat joins it with the getter and setter to raise a
 * report's count.
 */
#include "crash/report/format/ELogReports.h"

#include <algorithm>
#include <cstdint>

#include "crash/report/format/ELogItem.h"

namespace {

const std::string kFourBreaks = "\r\n\r\n\r\n\r\n";

// Drops every trailing CR LF pair, so "a\r\n\r\n" becomes "a"; a lone CR or LF at the end stays.
std::string WithoutTrailingBreaks(std::string text) {
  while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
  return text;
}

// Every byte up to and including the blank counts as blank, control characters too; the unsigned
// cast keeps bytes above 127 as text.
std::string Trim(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

// Gives the offset of the first character of the line holding position at, by searching back for
// LF from the character before it. For "ab\r\ncd" and at 5 the LF is at 3, giving 4; at 0, or with
// no LF before it, the result is 0.
std::size_t LineStart(const std::string& text, std::size_t at) {
  const std::size_t lf = text.rfind('\n', at == 0 ? 0 : at - 1);
  return at == 0 || lf == std::string::npos ? 0 : lf + 1;
}

// The value as a field line at this column stores it: continuation lines under the value.
std::string StoredForm(const std::string& value, std::size_t valueColumn) {
  // PrepareFieldValue puts one blank after each CR LF; valueColumn - 1 more are added, so each
  // continuation line starts in the value's own column. With the value at column 20, every later
  // line gets 20 blanks in all.
  std::string prepared = PrepareFieldValue(value);
  const std::string indent(valueColumn > 0 ? valueColumn - 1 : 0, ' ');
  for (std::size_t at = prepared.find("\r\n"); at != std::string::npos; at = prepared.find("\r\n", at + 2))
    prepared.insert(at + 2, indent);
  return prepared;
}

// A count as written by the builder; anything else counts as one report.
std::int64_t ParseCount(const std::string& text) {
  // More than nine digits counts as 1, which keeps the value below 10^9; "12" gives 12, "0" gives
  // 0, and "" or "3a" give 1.
  if (text.empty() || text.size() > 9) return 1;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

bool FindFieldValue(const std::string& report, const std::string& key, std::size_t& start, std::size_t& end) {
  // The key must start a line after exactly two blanks and be followed by a blank, so key "2.1"
  // does not find the line of "2.10". The report's first line has no CR LF before it and never
  // matches.
  const std::string marker = "\r\n  " + key + " ";
  const std::size_t line = report.find(marker);
  if (line == std::string::npos) return false;
  const std::size_t lineEnd = std::min(report.find("\r\n", line + 2), report.size());
  // The ": " must be on the key's own line; one found only on a later line means this line is no
  // field.
  const std::size_t colon = report.find(": ", line + marker.size());
  if (colon == std::string::npos || colon > lineEnd) return false;
  start = colon + 2;
  end = lineEnd;
  // Continuation lines begin with more blanks than a field line.
  while (end < report.size() && report.compare(end, 5, "\r\n   ") == 0)
    end = std::min(report.find("\r\n", end + 2), report.size());
  return true;
}

std::string UnprepareFieldValue(const std::string& stored) {
  // A single-line value is only trimmed. For several lines, each line is trimmed, which drops the
  // continuation indent, "." lines become empty and every ":_" turns back into ": ", reversing
  // PrepareFieldValue.
  if (stored.find("\r\n") == std::string::npos) return Trim(stored);
  std::string out;
  const std::vector<std::string> lines = SplitCRLF(stored);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = Trim(lines[i]);
    if (line == ".") line.clear();
    for (std::size_t at = line.find(":_"); at != std::string::npos; at = line.find(":_", at + 2)) line[at + 1] = ' ';
    if (i) out += "\r\n";
    out += line;
  }
  return Trim(out);
}

void TLogReports::LoadText(const std::string& fileText) {
  reports_.clear();
  // A file cut short, or edited by hand, still ends its last report.
  const std::string text = WithoutTrailingBreaks(NormalizeLineBreaks(fileText)) + kFourBreaks;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find(kFourBreaks, pos);
    if (end == std::string::npos) break;
    const std::string piece = text.substr(pos, end - pos);
    // Only a piece holding a dash line followed by a table row counts as a report; it gets its
    // four CR LF pairs back.
    if (piece.find("-\r\n|") != std::string::npos) reports_.push_back(piece + kFourBreaks);
    // Extra CR LF pairs past the four are then skipped, so with five pairs between reports the
    // next report does not start with an empty line.
    pos = end + kFourBreaks.size();
    while (text.compare(pos, 2, "\r\n") == 0) pos += 2;
  }
}

std::string TLogReports::GetText() const {
  std::string text;
  // Joined this way, adjacent reports are parted by five CR LF pairs.
  for (const std::string& report : reports_) text += report + "\r\n";
  return text;
}

std::string TLogReports::SaveText() const {
  std::string text = GetText();
  // Only when the text ends in five pairs (ten characters) is the last pair removed, leaving four
  // after the last report.
  if (text.size() >= 10 && text.compare(text.size() - 10, 10, kFourBreaks + "\r\n") == 0) text.resize(text.size() - 2);
  return text;
}

void TLogReports::AddReport(const std::string& text, int limit) {
  if (limit != -1) {
    // keep is how many old reports stay before the new one is added. A limit of 3 with five stored
    // erases the oldest three, and the push makes three; a limit of 1, 0 or below keeps none, so
    // only the new report remains.
    const std::size_t keep = limit <= 1 ? 0 : static_cast<std::size_t>(limit) - 1;
    if (reports_.size() > keep) reports_.erase(reports_.begin(), reports_.end() - keep);
  }
  reports_.push_back(WithoutTrailingBreaks(NormalizeLineBreaks(text)) + kFourBreaks);
}

bool TLogReports::Holds(const std::string& text) const {
  const std::string stored = WithoutTrailingBreaks(NormalizeLineBreaks(text));
  // Both sides lose their trailing breaks, so the four pairs stored with each report play no part.
  return std::any_of(reports_.begin(), reports_.end(),
                     [&stored](const std::string& report) { return WithoutTrailingBreaks(report) == stored; });
}

std::string TLogReports::GetFieldValue(const std::string& key, int report) const {
  if (report < 0 || report >= Count()) return "";
  std::size_t start = 0, end = 0;
  if (!FindFieldValue(reports_[report], key, start, end)) return "";
  return UnprepareFieldValue(reports_[report].substr(start, end - start));
}

bool TLogReports::SetFieldValue(const std::string& key, const std::string& value, int report,
                                const std::string& caption) {
  if (report < 0 || report >= Count()) return false;
  std::string& text = reports_[report];
  std::size_t start = 0, end = 0;
  if (FindFieldValue(text, key, start, end)) {
    // The new value is indented to the column where the old one starts, measured from the start of
    // its line.
    text.replace(start, end - start, StoredForm(value, start - LineStart(text, start)));
  } else {
    // A missing field needs a section prefix: "2.7" gives "2.", and fields "2.1" to "2.19" are
    // tried. The last one found sets the colon column and the insertion point, so the new line
    // follows the highest numbered existing field in that range.
    const std::size_t dot = key.find('.');
    if (dot == std::string::npos) return false;
    const std::string section = key.substr(0, dot + 1);
    bool found = false;
    std::size_t colon = 0;
    for (int field = 1; field <= 19; ++field) {
      std::size_t s = 0, e = 0;
      if (!FindFieldValue(text, section + std::to_string(field), s, e)) continue;
      found = true;
      colon = s - 2 - LineStart(text, s);
      end = e;
    }
    if (!found) return false;
    std::string label = key + " " + caption;
    // The label is padded so the colons line up: with the colon at column 30 and an 8-character
    // label, it is padded to 28, and the two leading blanks put ": " at column 30.
    if (label.size() + 2 < colon) label.append(colon - 2 - label.size(), ' ');
    const std::string line = "  " + label + ": ";
    // Inserted before the CR LF that ends the section's last field, so that pair now ends the new
    // line.
    text.insert(end, "\r\n" + line + StoredForm(value, line.size()));
  }
  // A report that no longer ends in three CR LF pairs gets one more pair appended.
  if (text.size() < 6 || text.compare(text.size() - 6, 6, kReportTerminator) != 0) text += "\r\n";
  return true;
}

int TLogReports::FindFieldMatch(const std::vector<std::string>& keys, const std::vector<std::string>& values) const {
  // last is overwritten for each matching report, so the highest index wins.
  int last = -1;
  for (int i = 0; i < Count(); ++i) {
    const std::string& text = reports_[i];
    for (std::size_t j = 0; j < keys.size() && j < values.size(); ++j) {
      std::size_t start = 0, end = 0;
      if (values[j].empty() || !FindFieldValue(text, keys[j], start, end)) continue;
      // A match means the text at the value's start begins with values[j] in stored form at the
      // same column, without running past the value's end. One matching pair is enough, so the
      // loop stops there.
      const std::string wanted = StoredForm(values[j], start - LineStart(text, start));
      if (text.compare(start, wanted.size(), wanted) == 0 && wanted.size() <= end - start) {
        last = i;
        break;
      }
    }
  }
  return last;
}

bool TLogReports::CountRepeat(const std::string& idKey, const std::string& id, const std::string& countKey,
                              const std::string& countCaption) {
  // Only the newest report whose idKey value begins with id is counted.
  const int report = FindFieldMatch({idKey}, {id});
  if (report < 0) return false;
  // A missing count field reads as "", so ParseCount gives 1 and the field becomes "2", added with
  // countCaption. The result is true once the report is found, whatever SetFieldValue returns.
  const std::int64_t count = ParseCount(GetFieldValue(countKey, report));
  SetFieldValue(countKey, std::to_string(count + 1), report, countCaption);
  return true;
}
