#pragma once
// Which kind of program the facility runs in, as far as the capture side must know it: a console
// program, a CGI program (a console program the web server started for a request), an ISAPI
// extension library.
#include <windows.h>

bool IsConsoleApplication();
// A console program started for a request: the server sets "REQUEST_METHOD".
bool IsCGIApplication();
// module is a library that exports "HttpExtensionProc".
bool IsISAPIApplication(HMODULE module);
