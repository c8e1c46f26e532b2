/*
 * Decodes one entry's data from source into destination. Method 0 is copied, method 8 is inflated,
 * and any other method fails. Returns 0 when the CRC matches, 1 for truncated data, 2 for bad
 * codes, or a negated error value; table space and identical streams throw. ZKDecodeWithHeader
 * reads the method and CRC from a 6-byte header first.
 */
#include "zip/ZKDecode.h"

#include "rtl/Exception.h"
#include "rtl/Streams.h"
#include "zip/ZKInflt.h"
#include "zip/ZKLayout.h"
#include "zip/ZKXcpt.h"

// The negated error value of a failure result.
#define ZK_FAIL(id) (-ZK_ERR(zuInflate, (id)))

int ZKDecode(TStream* destination, TStream& source, std::uint16_t method, std::uint32_t& crc, std::int64_t size) {
  if (method != 0 && method != 8) return ZK_FAIL(128);
  TZKInflate inflater(destination, source, size);
  switch (method == 8 ? inflater.Inflate() : inflater.Copy()) {
    case TZKInflate::irDone:
      break;
    case TZKInflate::irTruncated:
      return 1;
    case TZKInflate::irBadCodes:
      return 2;
    case TZKInflate::irWriteFailed:
      return ZK_FAIL(180);
    case TZKInflate::irSourceShort:
      return ZK_FAIL(175);
    case TZKInflate::irTableSpace:
      throw EZipKeeper(ZK_ERR(zuInflate, 198), true);
    case TZKInflate::irSameStreams:
      throw Exception("Streams the same");
  }
  // On a mismatch, crc receives the computed value so the caller can report it.
  if (inflater.Crc() != crc) {
    crc = inflater.Crc();
    return ZK_FAIL(150);
  }
  return 0;
}

int ZKDecodeWithHeader(TStream* destination, TStream& source, std::int64_t size) {
  std::uint8_t header[6];
  // size includes the header, so anything under 6 bytes fails before reading.
  if (size < 6 || source.Read(header, 6) != 6) return ZK_FAIL(176);
  std::uint32_t crc = zk::Get32(header + 2);
  return ZKDecode(destination, source, zk::Get16(header), crc, size - 6);
}
