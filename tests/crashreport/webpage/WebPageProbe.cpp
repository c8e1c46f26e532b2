// Answers as a web-server program that failed: the error page of a fixed report through the
// channel of its kind. Built twice: as a console program (CGI) and as a windowed one (Win-CGI).
// Exit code 0 when the page was written, 1 when the program is no web program, 2 when writing
// failed (what was reported goes to standard error).
#include <windows.h>

#include <cstdio>

#include "crash/capture/base/EOptionsStream.h"
#include "crash/report/display/EWebChannels.h"

int main() {
  if (!IsWebApplication(GetModuleHandleA(nullptr))) return 1;
  TVidedoOptionsData options;
  options.CustomizedTexts[3] = "Ocorreu um erro";
  bool failed = false;
  ShowWebErrorPage(options, "An error has occurred.\r\n\r\n",
                   "Exception: EAccessViolation <b>&\"Acesso\"</b>  negado;\r\nFun\xe7\xe3o: Main|x=1",
                   GetModuleHandleA(nullptr), [&](const std::string& text) {
                     std::fprintf(stderr, "reported: %s\n", text.c_str());
                     failed = true;
                   });
  return failed ? 2 : 0;
}
