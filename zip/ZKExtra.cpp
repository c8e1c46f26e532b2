/*
 * Walks extra-field blocks record by record to find, keep, drop or join records. Every walk goes
 * through ForEachRecord, which stops at the first record whose declared size would run past the
 * end of the block.
 */
#include "zip/ZKExtra.h"

namespace {

// Little-endian 16-bit value at at; the callers check that two bytes are there.
std::uint16_t Word(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

// Calls visit(tag, recordStart, recordLength) for every record that lies wholly inside block.
template <typename Visit>
void ForEachRecord(std::string_view block, Visit visit) {
  std::size_t pos = 0;
  // E.g. in a 10-byte block with a size-3 record at 0, the next record starts at 7. The 3 bytes
  // left are too few for a header, so the walk ends.
  while (pos + 4 <= block.size()) {
    std::uint16_t tag = Word(block, pos), size = Word(block, pos + 2);
    if (pos + 4 + size > block.size()) break;
    if (!visit(tag, pos, static_cast<std::size_t>(size) + 4)) break;
    pos += 4 + size;
  }
}

// Copies the listed (keep) or unlisted (drop) records in their original order. With an empty tags
// list, keep gives an empty block and drop gives every whole record.
std::string XDataFilter(std::string_view block, const std::vector<std::uint16_t>& tags, bool keep) {
  std::string out;
  ForEachRecord(block, [&](std::uint16_t tag, std::size_t at, std::size_t len) {
    bool listed = false;
    for (auto t : tags) listed = listed || t == tag;
    if (listed == keep) out.append(block.substr(at, len));
    return true;
  });
  return out;
}

}  // namespace

bool XDataFind(std::string_view block, std::uint16_t tag, std::size_t& dataPos, std::size_t& dataSize) {
  bool found = false;
  ForEachRecord(block, [&](std::uint16_t t, std::size_t at, std::size_t len) {
    if (t != tag) return true;
    dataPos = at + 4;
    dataSize = len - 4;
    found = true;
    return false;
  });
  return found;
}

std::string XDataKeep(std::string_view block, const std::vector<std::uint16_t>& tags) {
  return XDataFilter(block, tags, true);
}

std::string XDataDrop(std::string_view block, const std::vector<std::uint16_t>& tags) {
  return XDataFilter(block, tags, false);
}

void XDataAppend(std::string& to, std::string_view data, std::string_view more) {
  to.append(data);
  to.append(more);
}
