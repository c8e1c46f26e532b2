/*
 * Reports the program's path and splits the command line again on every ParamCount or ParamStr
 * call, keeping no state between calls.
 */
#include "rtl/Program.h"

#include <windows.h>

#include <vector>

#include "rtl/FileNames.h"

namespace {
// Blanks separate arguments; a pair of double quotes groups blanks into one and is dropped.
std::vector<std::string> SplitCommandLine(const char* line) {
  std::vector<std::string> arguments;
  const char* p = line;
  for (;;) {
    while (*p != '\0' && static_cast<unsigned char>(*p) <= ' ') ++p;
    if (*p == '\0') break;
    std::string argument;
    bool quoted = false;
    // Quotes toggle grouping anywhere within an argument and backslashes are plain characters: a"b
    // c"d gives ab cd.
    while (*p != '\0' && (quoted || static_cast<unsigned char>(*p) > ' ')) {
      if (*p == '"')
        quoted = !quoted;
      else
        argument += *p;
      ++p;
    }
    arguments.push_back(argument);
  }
  return arguments;
}
}  // namespace

std::string ProgramFileName() {
  std::string name(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, name.data(), static_cast<DWORD>(name.size()));
    // A result equal to the buffer size means the path was cut short, so the buffer doubles and
    // the call repeats.
    if (n < name.size()) {
      name.resize(n);
      return name;
    }
    name.resize(name.size() * 2);
  }
}

std::string ProgramFolder() { return ExtractFilePath(ProgramFileName()); }

int ParamCount() {
  const auto arguments = SplitCommandLine(GetCommandLineA());
  // Element 0 is the program name as typed; ParamStr(0) reports the module path instead.
  return arguments.empty() ? 0 : static_cast<int>(arguments.size()) - 1;
}

std::string ParamStr(int index) {
  if (index == 0) return ProgramFileName();
  const auto arguments = SplitCommandLine(GetCommandLineA());
  if (index < 0 || index >= static_cast<int>(arguments.size())) return {};
  return arguments[static_cast<std::size_t>(index)];
}
