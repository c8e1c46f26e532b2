/*
 * Implements the TEA block cipher with a process-wide 128-bit key taken from the MD5 digest of a
 * text, plus decryption in CBC mode from a fixed initial vector. TEADecryptCBCWithKey is the
 * locked entry point: under a spin lock it derives the key again only when the text differs from
 * the one it remembers, then decrypts. TEASetKeyFromText clears that remembered text, so a key set
 * directly is never taken for it.
 */
#include "crash/capture/base/EEncrypt.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "crash/capture/base/EHash.h"

namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9;
constexpr std::uint32_t kDecryptSum = 0xC6EF3720;  // 32 * kDelta, kept to 32 bits
constexpr std::uint8_t kInitVector[8] = {0x3C, 0x9E, 0x51, 0xA7, 0xD2, 0x08, 0x6B, 0xF4};

// The digest's four big-endian words; every block call reads it, so direct calls use whichever key
// was set last.
std::uint32_t Key[4];

// A spin lock: it needs no set-up and allocates nothing, so it also serves the crash path.
std::atomic_flag KeyLock = ATOMIC_FLAG_INIT;
std::string KeyText;
bool KeyTextValid = false;

class TKeyLockGuard {
public:
  TKeyLockGuard() {
    while (KeyLock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  TKeyLockGuard(const TKeyLockGuard&) = delete;
  TKeyLockGuard& operator=(const TKeyLockGuard&) = delete;
  ~TKeyLockGuard() { KeyLock.clear(std::memory_order_release); }
};

// Block and key words are read most significant byte first.
std::uint32_t GetBigEndian(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

void PutBigEndian(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 24);
  p[1] = static_cast<std::uint8_t>(value >> 16);
  p[2] = static_cast<std::uint8_t>(value >> 8);
  p[3] = static_cast<std::uint8_t>(value);
}

}  // namespace

void TEASetKeyFromText(std::string_view text) {
  KeyTextValid = false;  // the locked decryption's remembered key is no longer the one in force
  TMD5Digest digest;
  MD5(digest, text.data(), text.size());
  for (int i = 0; i < 4; ++i) Key[i] = GetBigEndian(digest.data() + 4 * i);
}

void TEAEncryptBlock(const std::uint8_t in[8], std::uint8_t out[8]) {
  std::uint32_t y = GetBigEndian(in), z = GetBigEndian(in + 4), sum = 0;
  // Runs 32 rounds with sum growing by kDelta each round; decryption runs the same steps backwards
  // from the final sum.
  for (int round = 0; round < 32; ++round) {
    sum += kDelta;
    y += (z << 4) + (z ^ Key[0]) + ((z >> 5) ^ sum) + Key[1];
    z += (y << 4) + (y ^ Key[2]) + ((y >> 5) ^ sum) + Key[3];
  }
  PutBigEndian(out, y);
  PutBigEndian(out + 4, z);
}

void TEADecryptBlock(const std::uint8_t in[8], std::uint8_t out[8]) {
  std::uint32_t y = GetBigEndian(in), z = GetBigEndian(in + 4), sum = kDecryptSum;
  for (int round = 0; round < 32; ++round) {
    z -= (y << 4) + (y ^ Key[2]) + ((y >> 5) ^ sum) + Key[3];
    y -= (z << 4) + (z ^ Key[0]) + ((z >> 5) ^ sum) + Key[1];
    sum -= kDelta;
  }
  PutBigEndian(out, y);
  PutBigEndian(out + 4, z);
}

void TEADecryptCBC(const void* source, void* destination, std::size_t length) {
  // The chaining block starts from the vector for every call, so it needs no process-wide home.
  std::uint8_t chain[8];
  std::memcpy(chain, kInitVector, 8);
  const auto* in = static_cast<const std::uint8_t*>(source);
  auto* out = static_cast<std::uint8_t*>(destination);
  std::size_t done = 0;
  // Each plain block is the decrypted block XORed with the previous cipher block, or with the
  // vector for the first block. The cipher block is copied before decryption, so decrypting in
  // place still chains correctly.
  for (; length - done >= 8; done += 8) {
    std::uint8_t cipher[8];
    std::memcpy(cipher, in + done, 8);
    TEADecryptBlock(cipher, out + done);
    for (int i = 0; i < 8; ++i) out[done + i] ^= chain[i];
    std::memcpy(chain, cipher, 8);
  }
  // A tail under 8 bytes is XORed with the encrypted last cipher block, or the vector, instead of
  // being decrypted; for example, 20 bytes give two full blocks and a 4-byte tail. memmove allows
  // the source and destination to overlap.
  if (const std::size_t rest = length - done) {
    TEAEncryptBlock(chain, chain);
    std::memmove(out + done, in + done, rest);
    for (std::size_t i = 0; i < rest; ++i) out[done + i] ^= chain[i];
  }
}

void TEADecryptCBCWithKey(std::string_view keyText, const void* source, void* destination, std::size_t length) {
  TKeyLockGuard guard;
  // The key is derived again only when no text is remembered or the remembered text differs.
  if (!KeyTextValid || KeyText != keyText) {
    TEASetKeyFromText(keyText);
    KeyText.assign(keyText);
    KeyTextValid = true;
  }
  TEADecryptCBC(source, destination, length);
}
