#pragma once
// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks) for mail bodies, HTTP
// authorization and SMTP login, and for the names of debug data that cannot be deciphered.
// Pure byte work.
#include <cstddef>
#include <string>
#include <string_view>

std::string EncodeBase64(const void* data, std::size_t length);
std::string EncodeBase64String(std::string_view text);
// A text whose length is not a multiple of 4 gives "". Characters outside the alphabet count
// as zero bits.
std::string DecodeBase64String(std::string_view text);
