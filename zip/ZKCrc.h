#pragma once
// CRC-32 of the zip format. ZKCRC32Update works on the raw register; ZKCRC32 presets and inverts
// like the usual crc32(crc, buf, len) and returns crc unchanged for a null buffer.
#include <cstddef>
#include <cstdint>

std::uint32_t ZKCRC32Update(std::uint32_t reg, const void* data, std::size_t length);
std::uint32_t ZKCRC32(std::uint32_t crc, const void* data, std::size_t length);
