// A stand-in engine library that reports the versions it was built with, for the loader's
// version checks; its command entry only answers with the number in FAKE_ENGINE_RESULT.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zipengine/shared/ZKEngineAbi.h"

extern "C" {
std::int32_t ZK_STDCALL ZE_Exec(void*) {
  char result[32];
  return GetEnvironmentVariableA("FAKE_ENGINE_RESULT", result, sizeof result) ? std::atoi(result) : 0;
}
std::int32_t ZK_STDCALL ZE_Version() { return FAKE_VERSION; }
std::int32_t ZK_STDCALL ZE_PrivVersion() { return FAKE_PRIV_VERSION; }
std::int32_t ZK_STDCALL ZE_Abort(std::uint32_t) { return 0; }
std::int32_t ZK_STDCALL ZE_Name(char* buf, std::int32_t len, std::int32_t) {
  std::strncpy(buf, "FakeEngine.dll", std::size_t(len));
  return 14;
}
const char* ZK_STDCALL ZE_Banner() { return "fake"; }
std::int32_t ZK_STDCALL ZE_Path(char*, std::int32_t) { return 0; }
}
