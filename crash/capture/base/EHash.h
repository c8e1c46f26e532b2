#pragma once
// Checksums of the crash facility: the 16-bit CRC that tells reports apart and the MD5 digest.
// Pure byte work: built for the program and for the host checks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

using TMD5Digest = std::array<std::uint8_t, 16>;

// CRC of polynomial 0x1021, not reflected, initial value 0, no final XOR.
std::uint16_t CRC16OfString(std::string_view text);

// The RFC 1321 digest.
void MD5(TMD5Digest& digest, const void* data, std::size_t length);
