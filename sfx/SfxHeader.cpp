/*
 * Parses the settings record: a 12-byte fixed part with signature, record size, options, overwrite
 * mode and message style, followed by a text block, deflated or plain, of kind-tagged texts that
 * each end with a zero.
 */
#include "sfx/SfxHeader.h"

#include <zlib.h>

#include <vector>

namespace sfx {

using zipfmt::Get16;
using zipfmt::Get32;

// Succeeds only when the raw deflate data fills out exactly, so out must already have the expected
// length.
static bool Inflate(const unsigned char* in, std::size_t inSize, std::vector<unsigned char>& out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<unsigned char*>(in);
  z.avail_in = static_cast<uInt>(inSize);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const bool whole = rc == Z_STREAM_END && z.total_out == out.size();
  inflateEnd(&z);
  return whole;
}

bool ReadHeader(const unsigned char* p, std::size_t n, TSfxHeader& header) {
  if (n < 12 || Get32(p) != kHeaderSig) return false;
  const std::size_t size = Get16(p + 4);
  if (size < 13 || size > n) return false;
  header = TSfxHeader{};
  header.Size = size;
  header.Options = Get16(p + 6);
  header.Overwrite = Get16(p + 8);
  header.MessageStyle = Get16(p + 10);
  std::vector<unsigned char> block(p + 12, p + size);
  if (header.Options & soCompressedTexts) {
    if (block.size() < 8) return false;
    // A compressed block starts with the packed size, the plain size and the CRC-32 (8 bytes),
    // followed by the packed bytes.
    const std::size_t packed = Get16(block.data()), plain = Get16(block.data() + 2);
    const std::uint32_t crc = Get32(block.data() + 4);
    if (packed + 8 > block.size()) return false;
    std::vector<unsigned char> texts(plain);
    if (!Inflate(block.data() + 8, packed, texts)) return false;
    if (crc32(0, texts.data(), static_cast<uInt>(texts.size())) != crc) return false;
    block.swap(texts);
  }
  std::size_t i = 0;
  // Each text is a kind byte, its bytes and a zero, and a zero kind byte ends the list; unknown
  // kinds are skipped. Example: 01 'A' 00 00 gives the caption "A", and the loop stops at index 3.
  while (i < block.size() && block[i] != 0) {
    const unsigned kind = block[i++];
    std::size_t end = i;
    while (end < block.size() && block[end] != 0) ++end;
    if (end == block.size()) return false;  // a text without its end
    if (kind < stCount) header.Texts[kind].assign(reinterpret_cast<const char*>(block.data() + i), end - i);
    i = end + 1;
  }
  // The list must end with its zero byte inside the block; running off the end means the record is
  // damaged.
  return i < block.size();
}

}  // namespace sfx
