/*
 * Classifies the running program from its PE headers, environment, command line and Win-CGI INI
 * file. The ISAPI, CGI and Win-CGI tests feed IsWebApplication. IsGUIApplication is true for a
 * program that is neither a web program nor a console program.
 */
#include "crash/capture/system/EProgramKind.h"

#include "rtl/Program.h"

namespace {

const IMAGE_NT_HEADERS* HeadersOf(HMODULE module) {
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // e_lfanew is the offset from the DOS header to the NT headers of the mapped image.
  return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

bool EnvironmentHas(const char* name) {
  char value[2];
  SetLastError(ERROR_SUCCESS);
  // Any non-empty value returns a positive length, even when longer than the buffer. A defined
  // empty variable returns 0 without ERROR_ENVVAR_NOT_FOUND, hence the reset before the call.
  return GetEnvironmentVariableA(name, value, sizeof value) > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

std::string ProfileString(const std::string& file, const char* section, const char* key) {
  char value[MAX_PATH * 2] = {};
  // A missing key yields the "" default; longer values are cut to the buffer.
  GetPrivateProfileStringA(section, key, "", value, sizeof value, file.c_str());
  return value;
}

// The request's INI file when the first argument names one the server could have written.
std::string WinCGIRequestFile() {
  const std::string name = ParamStr(1);
  // A name with wildcards is not taken as a request file.
  if (name.empty() || name.find_first_of("*?") != std::string::npos) return {};
  char full[MAX_PATH];
  const DWORD n = GetFullPathNameA(name.c_str(), sizeof full, full, nullptr);
  // A result of sizeof full or more means the buffer was too small, so the name is refused.
  if (n == 0 || n >= sizeof full) return {};
  const HANDLE file = CreateFileA(full, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  LARGE_INTEGER size{};
  // 102400 bytes is 100 KiB; a failed size query counts as too large.
  const bool small = GetFileSizeEx(file, &size) && size.QuadPart <= 102400;
  CloseHandle(file);
  return small ? full : std::string();
}

}  // namespace

bool IsConsoleApplication() {
  return HeadersOf(GetModuleHandleA(nullptr))->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
}

bool IsCGIApplication() { return IsConsoleApplication() && EnvironmentHas("REQUEST_METHOD"); }

bool IsISAPIApplication(HMODULE module) {
  return module && (HeadersOf(module)->FileHeader.Characteristics & IMAGE_FILE_DLL) &&
         GetProcAddress(module, "HttpExtensionProc") != nullptr;
}

std::string WinCGIOutputFile() {
  // Only a program without a console can be a Win-CGI program here.
  if (IsConsoleApplication()) return {};
  const std::string request = WinCGIRequestFile();
  if (request.empty() || ProfileString(request, "CGI", "Request Method").empty()) return {};
  // The third argument takes precedence over the INI's output file entry.
  const std::string output = ParamCount() >= 3 ? ParamStr(3) : ProfileString(request, "System", "Output File");
  const DWORD attributes = output.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesA(output.c_str());
  // The output file must exist and must not be a directory.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) ? output : std::string();
}

bool IsWinCGIApplication() { return !WinCGIOutputFile().empty(); }

bool IsWebApplication(HMODULE module) {
  return IsISAPIApplication(module) || IsCGIApplication() || IsWinCGIApplication();
}

bool IsGUIApplication(HMODULE module) { return !IsWebApplication(module) && !IsConsoleApplication(); }
