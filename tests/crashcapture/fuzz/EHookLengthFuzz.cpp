// libFuzzer target of the instruction-length decoder: no read past the bytes given, no
// instruction longer than the processor allows, and a routine never longer than its maximum.
#include <cstdlib>

#include "crash/capture/base/EHookLength.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::size_t at = 0; at < size; ++at) {
    const TDecodedInstruction d = DecodeInstruction(data + at, size - at);
    if (d.Length == 0 || d.Length > 15 || d.Length > size - at) std::abort();
    if (!d.Decoded && d.Length != 1) std::abort();
  }
  if (RoutineLength(data, size) > size) std::abort();
  return 0;
}
