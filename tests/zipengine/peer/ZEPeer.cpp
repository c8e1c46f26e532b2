// Drives the engine from the command line for the interoperability script and the benchmark:
//   zepeer add ARCHIVE ROOT [PASSWORD [LEVEL]]   every file and folder under ROOT, with folder names
//   zepeer extract ARCHIVE FOLDER [PASSWORD]     every entry, with folder names, overwriting
//   zepeer test ARCHIVE FOLDER [PASSWORD]        every entry decoded and checked, nothing written
// A PASSWORD of "-" means none. The number of entries done goes to standard output.
// Exit status 0 on success; the engine's messages with a code go to standard error.
#include <cstdio>
#include <cwchar>
#include <string>

#include "tests/zipengine/EngineHarness.h"

int wmain(int argc, wchar_t** argv) {
  using namespace zkabi;
  if (argc < 4) {
    std::fputs("usage: zepeer add|extract ARCHIVE FOLDER [PASSWORD [LEVEL]]\n", stderr);
    return 2;
  }
  try {
    const std::wstring verb = argv[1];
    FakeCaller c;
    c.Archive = argv[2];
    c.OverwriteAnswer = true;
    std::string password;
    if (argc > 4 && std::wstring(argv[4]) != L"-") {
      c.Password = argv[4];
      password.assign(c.Password.begin(), c.Password.end());
    }
    std::int32_t result;
    if (verb == L"add") {
      c.Root = argv[3];
      c.Include = {L"*.*"};
      const int level = argc > 5 ? _wtoi(argv[5]) : 9;
      result = c.Add(AddRecurse | AddHidden | (password.empty() ? 0 : AddEncrypt), level);
    } else {
      c.BaseDir = argv[3];
      result = c.Extract(ExtrDirNames | ExtrOverwrite | (verb == L"test" ? ExtrTest : 0));
    }
    std::printf("%d\n", static_cast<int>(result));
    for (const auto& m : c.Messages)
      if (m.first) std::fwprintf(stderr, L"engine message %d: %ls\n", m.first, m.second.c_str());
    if (result < 0) std::fwprintf(stderr, L"engine result %d\n", result);
    return result < 0 || c.HasError() ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zepeer: %s\n", e.what());
    return 3;
  }
}
