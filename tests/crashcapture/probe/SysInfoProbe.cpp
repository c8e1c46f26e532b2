// Prints what the system helpers answer, for check_system_helpers.py to hold against the
// platform: "info", "os", "maildate", "escape" (stdin to stdout), "parent" (the id as exit code), "restart|terminate MARKER", "copy TEXT" (copies, then
// waits for a line on stdin), "paste".
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "crash/capture/system/ESystemInfo.h"
#include "crash/capture/base/ETextFormat.h"
#include "crash/capture/system/EWindows.h"

namespace {

struct TShutDownWitness {
  std::string marker;
  ~TShutDownWitness() { std::ofstream(marker, std::ios::app) << "shut-down\n"; }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "info") {
    std::printf("computer=%s\nuser=%s\ncodepage=%u\ncharset=%d\nbuild=%s\n", GetComputerNameText().c_str(),
                GetLoginUserName().c_str(), GetACP(), GetLocaleCharset(), GetWindowsBuildText().c_str());
  } else if ((command == "restart" || command == "terminate") && argc > 2) {
    // The restarted copy finds the marker and notes its folder; a shut-down that ran would
    // add "shut-down" to the marker.
    const std::string marker = argv[2];
    if (FILE* seen = std::fopen(marker.c_str(), "r")) {
      std::fclose(seen);
      char folder[MAX_PATH] = {};
      GetCurrentDirectoryA(MAX_PATH, folder);
      std::ofstream(marker, std::ios::app) << "restarted in " << folder << "\n";
      return 0;
    }
    std::ofstream(marker) << "first\n";
    static TShutDownWitness witness{marker};
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    TerminateOrRestart(command == "restart", temp);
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
