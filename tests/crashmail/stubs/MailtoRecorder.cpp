// The mail program of the tests' mailto command: writes its command line into the file that
// MAILTO_RECORD names, then ends, or first stays MAILTO_STAY_MS milliseconds like a mail
// program the user is still writing in.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main() {
  if (const char* name = std::getenv("MAILTO_RECORD")) {
    if (FILE* file = std::fopen(name, "wb")) {
      std::fputs(GetCommandLineA(), file);
      std::fclose(file);
    }
  }
  if (const char* stay = std::getenv("MAILTO_STAY_MS")) Sleep(static_cast<DWORD>(std::atoi(stay)));
  return 0;
}
