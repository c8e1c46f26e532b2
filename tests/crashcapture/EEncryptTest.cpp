/*
 * Checks the TEA routines against a table of expected values: single-block encryption and
 * decryption, CBC decryption of whole and partial lengths, and an eleven-byte message built by
 * hand. The key is shared state set by TEASetKeyFromText, and the block routines take no key, so
 * each case sets it first.
 */
#include "crash/capture/base/EEncrypt.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/crashcapture/CodecVectors.h"

using namespace codec_vectors;

// The expected values come from a separate reading of the cipher's formulas in Python.
TEST(EEncrypt, BlockEncryptionMatchesTheFormulas) {
  // Column 1 is the key text, column 2 the plain block and column 3 the expected cipher in hex.
  const auto rows = Rows("teaenc");
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    TEASetKeyFromText(Text(row[1]));
    const auto plain = Bytes(row[2]);
    std::uint8_t cipher[8], back[8];
    TEAEncryptBlock(plain.data(), cipher);
    EXPECT_EQ(Hex(cipher, 8), row[3]) << row[1];
    // Decrypting the result must give the plain block back, so the two routines are checked as
    // inverses.
    TEADecryptBlock(cipher, back);
    EXPECT_EQ(0, std::memcmp(back, plain.data(), 8)) << row[1];
  }
}

TEST(EEncrypt, CBCDecryptionOfFullAndPartialBlocks) {
  const auto rows = Rows("teacbc");
  // Column 2 is the cipher and column 3 the expected plain hex; the lengths include partial last
  // blocks.
  ASSERT_EQ(rows.size(), 8u);
  for (const auto& row : rows) {
    TEASetKeyFromText(Text(row[1]));
    const auto cipher = Bytes(row[2]);
    std::vector<std::uint8_t> plain(cipher.size());
    TEADecryptCBC(cipher.data(), plain.data(), cipher.size());
    EXPECT_EQ(Hex(plain.data(), plain.size()), row[3]) << row[1] << " " << row[2];
    // In place, as the readers decrypt their buffers.
    auto inPlace = cipher;
    TEADecryptCBC(inPlace.data(), inPlace.data(), inPlace.size());
    EXPECT_EQ(inPlace, plain) << row[2];
  }
}

TEST(EEncrypt, ElevenBytesAreOneChainedBlockAndThreeMaskedBytes) {
  TEASetKeyFromText("k");
  const std::uint8_t iv[8] = {0x3C, 0x9E, 0x51, 0xA7, 0xD2, 0x08, 0x6B, 0xF4};
  const std::uint8_t plain[11] = {'r', 'e', 'l', 'a', 't', 'o', 'r', 'i', 'o', '!', '\n'};
  // Encrypt by hand the way CBC decryption undoes it.
  std::uint8_t cipher[11], block[8], mask[8];
  // TEADecryptCBC gets no starting block, so this holds only if it chains from these same eight
  // bytes; the three bytes left over are masked with the encryption of the last cipher block.
  for (int i = 0; i < 8; ++i) block[i] = plain[i] ^ iv[i];
  TEAEncryptBlock(block, cipher);
  TEAEncryptBlock(cipher, mask);
  for (int i = 0; i < 3; ++i) cipher[8 + i] = plain[8 + i] ^ mask[i];
  std::uint8_t out[11];
  TEADecryptCBC(cipher, out, 11);
  EXPECT_EQ(0, std::memcmp(out, plain, 11));
}
