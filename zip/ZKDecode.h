#pragma once
// Decoding for the component: the deflate decoder's results as the component's error values and
// exceptions.
#include <cstdint>

class TStream;

// method 0 copies size bytes, method 8 inflates at most size input bytes. 0 when the output's CRC-32
// equals crc. Otherwise 1 when the input ended inside a block or a code is not in its table, 2 for
// block type 3 or code lengths that cannot form a code, or the negated error value of message 180
// (the output cannot be written), 175 (the source is shorter than size, method 0), 128 (unknown
// method, nothing read) or 150 (crc then receives the computed CRC). Raises EZipKeeper with message
// 198 when the lookup tables need more than their space, and Exception when the destination is the
// source.
int ZKDecode(TStream* destination, TStream& source, std::uint16_t method, std::uint32_t& crc, std::int64_t size);
// Reads the method (16 bits) and CRC-32 (32 bits, both little-endian) first, then decodes the other
// size - 6 bytes; a header shorter than 6 bytes gives the negated error value of message 176.
int ZKDecodeWithHeader(TStream* destination, TStream& source, std::int64_t size);
