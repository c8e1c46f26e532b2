#pragma once
// Which kind of program the facility runs in: a console program, a CGI program (a console program
// the web server started for a request), a Win-CGI program, an ISAPI extension library, or a
// program with a desktop.
#include <windows.h>

#include <string>

bool IsConsoleApplication();
// A console program started for a request: the server sets "REQUEST_METHOD".
bool IsCGIApplication();
// module is a library that exports "HttpExtensionProc".
bool IsISAPIApplication(HMODULE module);
// A windowed program whose first argument is the request's INI file (existing, readable, at most
// 100 KiB, with a request method in its "CGI" section) and whose output file exists: the third
// argument, else the INI's "System" / "Output File".
bool IsWinCGIApplication();
// The Win-CGI output file of the running request ("" when it is none).
std::string WinCGIOutputFile();
bool IsWebApplication(HMODULE module);
// Neither a web-server program nor a console program: one with a desktop to show dialogs on.
bool IsGUIApplication(HMODULE module);
