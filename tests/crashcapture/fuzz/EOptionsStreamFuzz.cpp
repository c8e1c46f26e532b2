// libFuzzer target of the options stream reader. The first byte chooses the input's use: the
// bytes as a stream of some version, or patches (offset, byte) to a valid stream of the
// facility's version, which reach the deeper fields at once. Whatever is read must write and
// read back to the same values.
#include <cstdlib>

#include "crash/capture/base/EOptionsStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::vector<std::uint8_t> stream;
  std::uint16_t version = kOptionsStreamVersion;
  if (data[0] & 1) {
    version = static_cast<std::uint16_t>(data[1] | data[2] << 8);
    stream.assign(data + 3, data + size);
  } else {
    TVidedoOptionsData defaults;
    defaults.ExceptionFilters.push_back({true, "EAbort", "x", 1, 2, 3, 4});
    WriteOptionsStream(defaults, stream);
    for (std::size_t i = 1; i + 2 < size; i += 3) {
      const std::size_t at = (data[i] | data[i + 1] << 8) % stream.size();
      stream[at] = data[i + 2];
    }
    if (data[0] & 2) stream.resize((data[1] | data[2] << 8) % (stream.size() + 1));
  }
  TVidedoOptionsData options;
  if (!ReadOptionsStream(stream.data(), stream.size(), version, options)) return 0;
  std::vector<std::uint8_t> written;
  WriteOptionsStream(options, written);
  TVidedoOptionsData again;
  if (!ReadOptionsStream(written.data(), written.size(), kOptionsStreamVersion, again)) std::abort();
  std::vector<std::uint8_t> rewritten;
  WriteOptionsStream(again, rewritten);
  if (rewritten != written) std::abort();
  return 0;
}
