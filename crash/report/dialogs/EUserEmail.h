#pragma once
// The user's e-mail address as the message-box dialog takes it and writes it into the report.
// Pure text work.
#include <string>

// Holds "@" and "."; control characters, blanks and angle brackets make an address that would
// break the report line or a mail header it goes into.
bool IsPlausibleEmail(const std::string& text);
// The report with the value of its user e-mail field line ("3.3") replaced by the address; the
// report unchanged when it has no such line.
std::string ReplaceReportEmail(const std::string& report, const std::string& address);
