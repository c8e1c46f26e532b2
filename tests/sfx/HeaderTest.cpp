/*
 * Builds self-extractor header records byte by byte and checks that ReadHeader accepts good
 * records and refuses damaged ones. Record lays out a 32-bit signature, a 16-bit size covering the
 * 12 fixed bytes plus the block padded to a multiple of 4, a 16-bit options word, the value 3 that
 * the test reads back as Overwrite, a zero, and then the block. Packed compresses the texts as raw
 * deflate and puts their packed size, plain size and CRC-32 in front. Each damaged case alters one
 * of these fields or cuts the record short.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "sfx/SfxHeader.h"
#include "tests/support/Bytes.h"

namespace {

using testsupport::Le16;
using testsupport::Le32;

std::string Record(const std::string& block, unsigned options = 0, int sizeDelta = 0) {
  std::string padded = block;
  // Pads with zeros to a multiple of 4: a 22-byte block gets 2 bytes and becomes 24, so its size
  // field is 36.
  padded.append((4 - padded.size() % 4) % 4, '\0');
  return Le32(sfx::kHeaderSig) + Le16(static_cast<unsigned>(padded.size() + 12 + sizeDelta)) + Le16(options) + Le16(3) +
         Le16(0) + padded;
}

std::string Packed(const std::string& texts, unsigned crcDelta = 0, int plainDelta = 0) {
  z_stream z{};
  // A window-bits value of -15 produces raw deflate data, with no zlib header or trailer.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // The output buffer is the input size plus 64 bytes, so that one Z_FINISH call can finish the
  // stream.
  std::string out(texts.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(texts.data()));
  z.avail_in = static_cast<uInt>(texts.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  const unsigned crc = crc32(0, reinterpret_cast<const Bytef*>(texts.data()), static_cast<uInt>(texts.size()));
  return Le16(static_cast<unsigned>(out.size())) + Le16(static_cast<unsigned>(texts.size() + plainDelta)) +
         Le32(crc + crcDelta) + out;
}

// Damaged records are refused, never read past their end.
TEST(SfxHeader, ReadsGoodRecordsAndRefusesDamagedOnes) {
  // Each text is an id byte followed by a zero-terminated string, and an extra zero ends the list:
  // 1 + 8 + 1 + 1 + 9 + 1 + 1 = 22 bytes.
  const std::string texts = std::string("\x01Quintara\0\x03setup.exe\0\0", 22);
  static const struct {
    const char* what;
    int kind;
    bool good;
  } kCases[] = {
      {"plain", 0, true},
      {"compressed", 1, true},
      {"wrong signature", 2, false},
      {"size beyond the data", 3, false},
      {"size below the fixed part", 4, false},
      {"text without its end", 5, false},
      {"wrong CRC", 6, false},
      {"wrong plain size", 7, false},
      {"no closing zero", 8, false},
      {"too short", 9, false},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    std::string rec;
    switch (kCases[i].kind) {
      case 0:
        rec = Record(texts);
        break;
      case 1:
        rec = Record(Packed(texts), 0x8000);
        break;
      case 2:
        rec = Record(texts);
        rec[0] = 'X';
        break;
      case 3:
        // The size field says 40 while the record holds only 36 bytes.
        rec = Record(texts, 0, 4);
        break;
      case 4:
        // The size becomes 24 + 12 - 26 = 10, which is less than the 12 fixed bytes.
        rec = Record(texts, 0, -(static_cast<int>(texts.size()) + 4));
        break;
      case 5:
        // The 9-byte text without a zero is padded to 12 bytes, then the record is cut to 21 bytes
        // and its size set to 21, so the padding zeros are gone and the text runs to the end of
        // the record.
        rec = Record(std::string("\x01Quintara", 9), 0, 0);
        rec.resize(12 + 9);
        rec[4] = 21;
        break;
      case 6:
        rec = Record(Packed(texts, 1), 0x8000);
        break;
      case 7:
        rec = Record(Packed(texts, 0, 3), 0x8000);
        break;
      case 8:
        // The record is cut to 22 bytes with its size set to 22, so the caption ends with its
        // zero, but the zero that closes the list is missing.
        rec = Record(std::string("\x01Quintara\0", 10));
        rec.resize(22);
        rec[4] = 22;
        break;
      case 9:
        // Only 11 bytes are left, one fewer than the fixed part.
        rec = Record(texts).substr(0, 11);
        break;
    }
    sfx::TSfxHeader h;
    const bool read = sfx::ReadHeader(reinterpret_cast<const unsigned char*>(rec.data()), rec.size(), h);
    EXPECT_EQ(read, kCases[i].good) << "row " << i << ": " << kCases[i].what;
    if (read && kCases[i].good) {
      EXPECT_EQ(h.Texts[sfx::stCaption], "Quintara") << "row " << i;
      EXPECT_EQ(h.Texts[sfx::stCommandLine], "setup.exe") << "row " << i;
      EXPECT_EQ(h.Texts[sfx::stDefaultDir], "") << "row " << i;
      EXPECT_EQ(h.Overwrite, 3) << "row " << i;
    }
  }
}

}  // namespace
