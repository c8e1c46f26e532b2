/*
 * Encodes bytes to Base64 three at a time and decodes four characters at a time, through a decode
 * table built at compile time from the alphabet.
 */
#include "crash/capture/base/EBase64.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  // Each alphabet character's byte value indexes its 6-bit value; every other slot stays 0.
  for (unsigned i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto kDecode = MakeDecodeTable();

}  // namespace

std::string EncodeBase64(const void* data, std::size_t length) {
  const auto* in = static_cast<const std::uint8_t*>(data);
  std::string out;
  // Four characters per started 3-byte group; for example, 4 bytes give 8 characters.
  out.reserve((length + 2) / 3 * 4);
  for (std::size_t i = 0; i < length; i += 3) {
    // The last group may hold only 1 or 2 bytes; for example, "M" alone gives "TQ==", with '=' in
    // place of each missing character.
    const std::size_t n = length - i < 3 ? length - i : 3;
    std::uint32_t group = static_cast<std::uint32_t>(in[i]) << 16;
    if (n > 1) group |= in[i + 1] << 8;
    if (n > 2) group |= in[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

std::string EncodeBase64String(std::string_view text) { return EncodeBase64(text.data(), text.size()); }

std::string DecodeBase64String(std::string_view text) {
  if (text.size() % 4 != 0) return {};
  std::size_t padding = 0;
  // One or two trailing '=' set how many decoded bytes are cut from the end; '=' itself decodes as
  // zero bits.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) group = (group << 6) | kDecode[static_cast<unsigned char>(text[i + k])];
    out += static_cast<char>(group >> 16);
    out += static_cast<char>(group >> 8);
    out += static_cast<char>(group);
  }
  // For example, "TQ==" decodes to 3 bytes, and this resize keeps 1 of them.
  out.resize(out.size() - padding);
  return out;
}
