/*
 * Runs the key schedule and the byte-wise cipher. Three 32-bit keys start from fixed values and
 * absorb each password byte. Every data byte is XORed with a stream byte taken from k2_, and then
 * the plaintext byte is fed back into the keys. Both directions therefore stay in step only when
 * bytes are processed in the same order.
 */
#include "zipengine/shared/ZECrypt.h"

#include <zlib.h>

namespace ze {

// zlib's table is built in: asking for it costs nothing, and keeping no copy of the pointer keeps
// the self-extractor's data section within its size.
static std::uint32_t Crc32Byte(std::uint32_t crc, unsigned char c) {
  return get_crc_table()[(crc ^ c) & 0xFF] ^ (crc >> 8);
}

ZECrypt::ZECrypt(const std::string& password) : k0_(0x12345678), k1_(0x23456789), k2_(0x34567890) {
  for (unsigned char c : password) Update(c);
}

void ZECrypt::Update(unsigned char c) {
  k0_ = Crc32Byte(k0_, c);
  k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
  k2_ = Crc32Byte(k2_, static_cast<unsigned char>(k1_ >> 24));
}

unsigned char ZECrypt::Stream() const {
  const std::uint32_t t = (k2_ | 2) & 0xFFFF;
  return static_cast<unsigned char>((t * (t ^ 1)) >> 8);
}

void ZECrypt::Encrypt(unsigned char* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char plain = data[i];
    data[i] = plain ^ Stream();
    Update(plain);
  }
}

void ZECrypt::Decrypt(unsigned char* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    data[i] ^= Stream();
    Update(data[i]);
  }
}

std::string ZECrypt::MakeHeader(unsigned char check, const unsigned char random[11]) {
  unsigned char h[12];
  for (int i = 0; i < 11; ++i) h[i] = random[i];
  h[11] = check;
  // Encrypting the header advances the keys, so this same object goes on to handle the entry data
  // that follows.
  Encrypt(h, 12);
  return std::string(reinterpret_cast<char*>(h), 12);
}

bool ZECrypt::CheckHeader(const unsigned char header[12], unsigned char check) {
  unsigned char h[12];
  for (int i = 0; i < 12; ++i) h[i] = header[i];
  Decrypt(h, 12);
  return h[11] == check;
}

}  // namespace ze
