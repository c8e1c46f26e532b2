// A stand-in engine library that reports the versions it was built with, for the loader's
// version checks; its command entry only answers with the number in FAKE_ENGINE_RESULT, or, built
// with FAKE_STREAMS, serves an in-memory deflate through the component's stream callbacks.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zipengine/shared/ZKEngineAbi.h"

#ifdef FAKE_STREAMS
namespace {
std::int32_t Stream(zkabi::TZKExecRecord& cmd, zkabi::TZKStreamCallRecord& r, std::uint8_t op) {
  r.Caller = cmd.Caller;
  r.Operation = op;
  r.Check = zkabi::kStreamCheck;
  return cmd.StreamCallback(&r);
}

// An in-memory deflate taken the long way: the data comes from whatever stream 0 identifies and
// opens as, and is stored unchanged; the attributes it was identified with come back as the CRC.
std::int32_t StoreStreamZero(zkabi::TZKExecRecord& cmd) {
  auto* d = static_cast<zkabi::TZKMemStreamDescriptor*>(cmd.MemDescriptor);
  zkabi::TZKStreamCallRecord r{};
  if (Stream(cmd, r, zkabi::zsoIdentify) != 1) return -5;
  const std::int64_t size = r.Value;
  const std::uint32_t attributes = static_cast<std::uint32_t>(r.Attributes);
  if (Stream(cmd, r, zkabi::zsoOpen) != 1 || !r.Stream || size < 0 || size > 1 << 20) return -5;
  void* source = r.Stream;
  char* data = static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1));
  r.Buffer = data;
  r.Count = static_cast<std::int32_t>(size);
  const bool read = Stream(cmd, r, zkabi::zsoRead) == 1;
  r = {};
  r.Stream = d->Destination;
  r.Buffer = data;
  r.Count = static_cast<std::int32_t>(size);
  const bool written = read && Stream(cmd, r, zkabi::zsoWrite) == 1;
  std::free(data);
  r = {};
  r.Stream = source;
  Stream(cmd, r, zkabi::zsoClose);
  if (!written) return -5;
  d->Method = 0;
  d->CRC = attributes;
  return 1;
}
}  // namespace
#endif

extern "C" {
std::int32_t ZK_STDCALL ZE_Exec(void* command) {
#ifdef FAKE_STREAMS
  auto* cmd = static_cast<zkabi::TZKExecRecord*>(command);
  if (cmd->MemDescriptor) return StoreStreamZero(*cmd);
#else
  (void)command;
#endif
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
