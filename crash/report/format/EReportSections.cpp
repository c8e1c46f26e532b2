/*
 * Builds numbered report sections through TLogItem, from one free text or from "name=value" lines,
 * and splices one into the report behind the header. An empty result from a builder means nothing
 * is inserted; after an insert, Header is re-cut from the report so that it spans the section.
 */
#include "crash/report/format/EReportSections.h"

#include <algorithm>

#include "crash/report/format/ELogItem.h"

namespace {

std::string Trim(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

void InsertAt(std::string& text, std::size_t position, const std::string& section) {
  text.insert(std::min(position, text.size()), section);
}

}  // namespace

std::string ReportTextSection(int number, const std::string& title, const std::string& text) {
  if (text.empty()) return "";
  TLogItem item(number - 1);
  item.AddSection(title);
  item.AddField(title, text, true);
  return item.GetText() + "\r\n";
}

std::string ReportDataSection(int number, const std::string& title, const std::vector<std::string>& lines) {
  if (lines.empty()) return "";
  TLogItem item(number - 1);
  item.AddSection(title);
  for (const std::string& line : lines) {
    const std::size_t equals = line.find('=');
    // The line is split at the first "=": " a = b=c " gives name "a" and value "b=c", and a line
    // without "=" becomes a name with an empty value.
    item.AddField(Trim(line.substr(0, equals)), equals == std::string::npos ? "" : Trim(line.substr(equals + 1)), true);
  }
  return item.GetText() + "\r\n";
}

void InsertReportSection(TReportTexts& texts, const std::string& section) {
  if (section.empty()) return;
  // Behind the header's own text and the line end that parts it from the call stack.
  const std::size_t position = texts.Header.size() + 2;
  // With a 10-character header and a 30-character section inserted at 12, the new header is the
  // first 40 characters: the old header, CR LF and the section less its last two characters.
  const std::size_t headerLength = texts.Header.size() + section.size();
  InsertAt(texts.BugReportText, position, section);
  texts.Header = texts.BugReportText.substr(0, std::min(headerLength, texts.BugReportText.size()));
}
