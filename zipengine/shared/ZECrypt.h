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
  // The 12-byte header that starts an encrypted entry: 11 random bytes (anything foreseeable there
  // would hand an attacker known plaintext) and the check byte.
  std::string MakeHeader(unsigned char check, const unsigned char random[11]);
  // Decrypts the header and tells whether its check byte matches: the password is then likely right.
  bool CheckHeader(const unsigned char header[12], unsigned char check);

private:
  void Update(unsigned char c);
  unsigned char Stream() const;
  std::uint32_t k0_, k1_, k2_;
};

}  // namespace ze
