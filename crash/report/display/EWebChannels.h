#pragma once
// The channels a web-server program's error page goes out through: the standard output of a CGI
// program, the output file of a Win-CGI request, the server's write-client callback of an ISAPI
// library.
#include <windows.h>

#include <functional>
#include <string>

#include "crash/capture/system/EProgramKind.h"

struct TVidedoOptionsData;

// Hears each delivery failure with the text of the Part that failed.
using TWebErrorReporter = std::function<void(const std::string& text)>;

// The page with its head through the channel of the program's kind; false (and the reporter
// told) when it could not be written.
bool WriteWebErrorPage(const std::string& page, HMODULE module, const TWebErrorReporter& report);

// The handler's answer to a failed request of a web-server program: text (the whole report, or
// the failure's message) after intro as the options' error page, written through the program's
// channel. Returns the page, which the handler keeps.
std::string ShowWebErrorPage(const TVidedoOptionsData& options, const std::string& intro, const std::string& text,
                             HMODULE module, const TWebErrorReporter& report);
