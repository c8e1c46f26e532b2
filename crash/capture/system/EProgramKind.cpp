#include "crash/capture/system/EProgramKind.h"

namespace {

const IMAGE_NT_HEADERS* HeadersOf(HMODULE module) {
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

bool EnvironmentHas(const char* name) {
  char value[2];
  SetLastError(ERROR_SUCCESS);
  return GetEnvironmentVariableA(name, value, sizeof value) > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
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
