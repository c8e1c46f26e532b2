// libFuzzer target of the end-record search the component and the engine share: the input is the last bytes of an
// archive. A record found lies inside the window, starts with the signature, and its comment
// ends inside the window too, exactly at its end when the search says so.
#include <cstdint>
#include <cstdlib>

#include "zipengine/shared/ZipFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The window's place in the file decides which records are plausible: take it from the input.
  std::int64_t windowStart = 0;
  if (size >= 4) {
    windowStart = zipfmt::Get32(data);
    data += 4;
    size -= 4;
  }
  const zipfmt::TEndSearch hit = zipfmt::FindEndRecord(data, size, windowStart);
  if (hit.Pos < 0) return 0;
  const auto pos = static_cast<std::size_t>(hit.Pos);
  if (pos + zipfmt::TEndFixed::kSize > size || zipfmt::Get32(data + pos) != zipfmt::kEndSig) std::abort();
  const std::size_t after = size - pos - zipfmt::TEndFixed::kSize;
  if (hit.CommentLen > after || hit.Exact != (zipfmt::Get16(data + pos + 20) == after)) std::abort();
  return 0;
}
