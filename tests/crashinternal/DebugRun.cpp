// Runs a program under a debugger of our own, as a developer would: the program sees a debugger
// attached, its debugger output goes one string a line to OUTPUT, and every exception is passed
// back to it unhandled, so that its own handlers run as they would without the debugger.
//   debug_run OUTPUT PROGRAM [ARGUMENTS...]   exit code: the program's, 2 on a usage error
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Quoted(const char* argument) { return std::string("\"") + argument + "\""; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  FILE* output = std::fopen(argv[1], "wb");
  if (!output) return 2;
  std::string command = Quoted(argv[2]);
  for (int i = 3; i < argc; ++i) command += " " + Quoted(argv[i]);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                      &startup, &process))
    return 2;
  DWORD exitCode = 1;
  bool initialBreak = true;
  for (;;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, INFINITE)) break;
    DWORD answer = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case OUTPUT_DEBUG_STRING_EVENT: {
        const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
        std::vector<char> text(info.nDebugStringLength + 1);
        SIZE_T read = 0;
        if (!info.fUnicode &&
            ReadProcessMemory(process.hProcess, info.lpDebugStringData, text.data(), info.nDebugStringLength, &read)) {
          text.resize(read);
          while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
          std::fwrite(text.data(), 1, text.size(), output);
          std::fputs("\n", output);
          std::fflush(output);
        }
        break;
      }
      case EXCEPTION_DEBUG_EVENT:
        // The loader's breakpoint at the start is the debugger's; everything else the program's.
        if (initialBreak && event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT) {
          initialBreak = false;
        } else {
          answer = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        exitCode = event.u.ExitProcess.dwExitCode;
        break;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
    if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) break;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::fclose(output);
  return static_cast<int>(exitCode);
}
