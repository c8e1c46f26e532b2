#pragma once
// The traditional PKWARE stream cipher of zip entries.
#include <cstddef>
#include <cstdint>
#include <string>

namespace ze {

class ZECrypt {
public:
  explicit ZECrypt(const std::string& password);
  void Encrypt(unsigned char* data, std::size_t n);
  void Decrypt(unsigned char* data, std::size_t n);
  // The 12-byte header that starts an encrypted entry; its last byte is the check byte.
  std::string MakeHeader(unsigned char check, std::uint32_t seed);
  // Decrypts the header and tells whether its check byte matches: the password is then likely right.
  bool CheckHeader(const unsigned char header[12], unsigned char check);

private:
  void Update(unsigned char c);
  unsigned char Stream() const;
  std::uint32_t k0_, k1_, k2_;
};

}  // namespace ze
