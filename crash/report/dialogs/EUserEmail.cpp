/*
 * Checks an address for characters that would break a report line, and writes an address into the
 * value of the report's first "3.3" field line.
 */
#include "crash/report/dialogs/EUserEmail.h"

bool IsPlausibleEmail(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Rejects space, control bytes, DEL and angle brackets; an empty text fails at the '@' test,
    // and "a.b@c" passes.
    if (byte <= ' ' || byte == 0x7F || c == '<' || c == '>') return false;
  }
  return text.find('@') != std::string::npos && text.find('.') != std::string::npos;
}

std::string ReplaceReportEmail(const std::string& report, const std::string& address) {
  // The field must follow a CRLF, so a "3.3" line at the very start of the report is not found.
  static const std::string kFieldStart = "\r\n  3.3 ";
  const std::size_t field = report.find(kFieldStart);
  if (field == std::string::npos) return report;
  const std::size_t lineStart = field + 2;
  std::size_t lineEnd = report.find("\r\n", lineStart);
  if (lineEnd == std::string::npos) lineEnd = report.size();
  // The label's ": " stays; only what follows it on this line is the value.
  const std::size_t colon = report.find(": ", lineStart);
  if (colon == std::string::npos || colon >= lineEnd) return report;
  const std::size_t value = colon + 2;
  // The line's CRLF and all later text are kept.
  return report.substr(0, value) + address + report.substr(lineEnd);
}
