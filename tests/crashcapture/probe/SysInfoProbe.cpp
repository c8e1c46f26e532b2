// Prints what the system helpers answer, for check_system_helpers.py to hold against the
// platform: "info", "os", "maildate", "escape" (stdin to stdout), "parent" (the id as exit code), "copy TEXT" (copies, then
// waits for a line on stdin), "paste".
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "crash/capture/ESystemInfo.h"
#include "crash/capture/ETextFormat.h"
#include "crash/capture/EWindows.h"

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "info") {
    std::printf("computer=%s\nuser=%s\ncodepage=%u\ncharset=%d\nbuild=%s\n", GetComputerNameText().c_str(),
                GetLoginUserName().c_str(), GetACP(), GetLocaleCharset(), GetWindowsBuildText().c_str());
  } else if (command == "parent") {
    return static_cast<int>(GetParentProcessID());
  } else if (command == "os") {
    std::printf("%s\n", GetWindowsVersionText().c_str());
  } else if (command == "maildate") {
    std::printf("%s\n", FormatRFC822Date().c_str());
  } else if (command == "escape") {
    std::string text(std::istreambuf_iterator<char>(std::cin), {});
    std::fwrite(EscapeHTML(text).data(), 1, EscapeHTML(text).size(), stdout);
  } else if (command == "copy" && argc > 2) {
    if (!CopyTextToClipboard(argv[2])) return 2;
    std::printf("copied\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
  } else if (command == "paste") {
    if (!OpenClipboard(nullptr)) return 2;
    HANDLE data = GetClipboardData(CF_TEXT);
    const char* text = data ? static_cast<const char*>(GlobalLock(data)) : nullptr;
    std::printf("%s\n", text ? text : "");
    if (text) GlobalUnlock(data);
    CloseClipboard();
  } else {
    return 1;
  }
  return 0;
}
