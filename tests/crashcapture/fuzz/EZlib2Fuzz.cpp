// libFuzzer target of whole-buffer inflation: any input inflates or raises EZLibError, and
// what inflates is what zlib's own one-call inflation of the same bytes gives.
#include <zlib.h>

#include <cstdlib>

#include "crash/capture/base/EZlib2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  try {
    out = InflateBuffer(data, size);
  } catch (const EZLibError&) {
    return 0;
  }
  std::vector<std::uint8_t> control(out.size() + 1);
  uLongf controlSize = static_cast<uLongf>(control.size());
  if (uncompress(control.data(), &controlSize, data, static_cast<uLong>(size)) != Z_OK || controlSize != out.size() ||
      !std::equal(out.begin(), out.end(), control.begin()))
    std::abort();
  return 0;
}
