#pragma once
// The text the dialogs and error pages show as the exception's message: one the program set, or
// else the last report's (a matching filter's message in place of the exception's own).
#include <string>

// Set by the program's code; empty (the default) shows the last report's message.
void SetCustomExceptionMessage(const std::string& text);
// Set by the report side for each report.
void SetLastExceptionMessage(const std::string& text);
// The custom message when one is set, else the last exception's.
std::string GetExceptionMessageText();
