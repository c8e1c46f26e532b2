// libFuzzer target of a reply's head and chunk-size lines: the input's lines are taken as the
// status line, header fields and one chunk-size line. Nothing may fault, a length accepted is
// never negative, and a chunk size accepted is the hex number the line starts with.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/HttpReply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t from = 0;
  auto nextLine = [&](std::string& line) {
    if (from > text.size()) return false;
    const std::size_t end = std::min(text.find('\n', from), text.size());
    line = text.substr(from, end - from);
    from = end + 1;
    return true;
  };
  std::string line;
  THttpReplyHead head;
  if (nextLine(line) && ParseStatusLine(line, head)) {
    if (head.status < 100 || head.status > 999) std::abort();
    while (nextLine(line) && !line.empty() && ApplyHeaderField(line, head)) {
    }
    if (head.contentLength && *head.contentLength < 0) std::abort();
    BodyFraming(head, false);
    BodyFraming(head, true);
  }
  std::uint64_t chunk = 0;
  if (nextLine(line) && ParseChunkSize(line, chunk)) {
    // The hex digits after any leading blanks, up to the first other character.
    std::uint64_t expected = 0;
    for (const char c : line.substr(std::min(line.find_first_not_of(" \t"), line.size()))) {
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) break;
      expected = expected * 16 + static_cast<std::uint64_t>(digit);
    }
    if (chunk != expected) std::abort();
  }
  return 0;
}
