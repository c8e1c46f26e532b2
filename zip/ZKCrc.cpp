#include "zip/ZKCrc.h"

#include <zlib.h>

// zlib's crc32 works a word at a time; a byte-wise table took half the deflate decoder's time.
std::uint32_t ZKCRC32Update(std::uint32_t reg, const void* data, std::size_t length) {
  if (length == 0) return reg;
  return ~static_cast<std::uint32_t>(crc32_z(~reg, static_cast<const Bytef*>(data), length));
}

std::uint32_t ZKCRC32(std::uint32_t crc, const void* data, std::size_t length) {
  if (!data) return crc;
  return ~ZKCRC32Update(~crc, data, length);
}
