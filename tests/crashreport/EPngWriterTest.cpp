/*
 * Tests the palette PNG encoder by taking its output apart again. The chunk splitter checks the
 * signature and each chunk's length and CRC, and the inflater decompresses IDAT data with zlib so
 * each row can be compared with the source indices. The tests check the IHDR fields and the
 * 768-byte PLTE. They check that image data is filter byte 0 followed by the first width indices
 * of each stride-long row, that noisy images split into IDAT chunks of kPngIdatSize forming one
 * zlib stream, and that sizes PNG cannot hold give an empty result.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crash/report/format/EPngWriter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// PNG stores lengths and CRCs big-endian; e.g. bytes 00 00 03 00 read as 768.
std::uint32_t Big32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// One chunk's four-letter type and its data, without the length and CRC fields.
struct TChunk {
  std::string Type;
  Bytes Data;
};

// Splits the file into chunks, failing the test on a bad signature, length or CRC.
std::vector<TChunk> Chunks(const Bytes& png) {
  static const Bytes kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<TChunk> chunks;
  EXPECT_TRUE(png.size() >= 8 && Bytes(png.begin(), png.begin() + 8) == kSignature);
  for (std::size_t at = 8; at < png.size();) {
    // A chunk takes at least 12 bytes (4 length, 4 type, 4 CRC); checking the remainder first
    // keeps the subtraction below from wrapping.
    if (png.size() - at < 12) {
      ADD_FAILURE() << "truncated chunk at " << at;
      break;
    }
    const std::uint32_t length = Big32(&png[at]);
    // Written as a subtraction so a huge length field cannot overflow at + 12 + length.
    if (png.size() - at - 12 < length) {
      ADD_FAILURE() << "chunk length " << length << " past the end";
      break;
    }
    const std::uint8_t* type = &png[at + 4];
    // The CRC covers the type and the data, not the length field.
    const auto crc = static_cast<std::uint32_t>(crc32(0, type, 4 + length));
    EXPECT_EQ(Big32(type + 4 + length), crc) << "crc of chunk at " << at;
    chunks.push_back({std::string(type, type + 4), Bytes(type + 4, type + 4 + length)});
    at += 12 + length;
  }
  return chunks;
}

Bytes Inflate(const Bytes& data) {
  // Starts at 64 KiB and doubles whenever full; inflate returns Z_OK while it makes progress and
  // Z_STREAM_END at the end, and any other code ends the loop and fails the check below.
  Bytes out(1 << 16);
  z_stream s{};
  EXPECT_EQ(inflateInit(&s), Z_OK);
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  std::size_t used = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    if (used == out.size()) out.resize(out.size() * 2);
    s.next_out = out.data() + used;
    s.avail_out = static_cast<uInt>(out.size() - used);
    result = inflate(&s, Z_NO_FLUSH);
    used = out.size() - s.avail_out;
  }
  EXPECT_EQ(result, Z_STREAM_END);
  // Input left over means bytes after the end of the zlib stream.
  EXPECT_EQ(s.avail_in, 0u) << "bytes after the zlib stream";
  inflateEnd(&s);
  out.resize(used);
  return out;
}

// Entry i is (i, 255 - i, 7i mod 256), so a shifted or swapped palette byte shows; e.g. entry 40
// is (40, 215, 24), since 280 mod 256 = 24.
TPalette TestPalette() {
  TPalette palette{};
  for (std::size_t i = 0; i < palette.size(); ++i)
    palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7)};
  return palette;
}

}  // namespace

TEST(EPngWriter, LayoutAndRowsReadBack) {
  static constexpr struct {
    std::uint32_t width, height;
    std::size_t stride;
  } kCases[] = {{1, 1, 4}, {3, 2, 4}, {5, 3, 8}, {8, 1, 8}, {17, 9, 20}, {640, 3, 640}};
  const TPalette palette = TestPalette();
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    Bytes indices(c.stride * c.height);
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>(i * 13 + row);
    const Bytes png = EncodePalettePng(c.width, c.height, indices.data(), c.stride, palette);
    const auto chunks = Chunks(png);
    ASSERT_GE(chunks.size(), 4u) << "row " << row;
    EXPECT_EQ(chunks[0].Type, "IHDR") << "row " << row;
    // Width and height as big-endian 32-bit values, then bit depth 8, colour type 3 (palette), and
    // compression, filter and interlace all 0.
    EXPECT_EQ(chunks[0].Data, (Bytes{0, 0, std::uint8_t(c.width >> 8), std::uint8_t(c.width), 0, 0,
                                     std::uint8_t(c.height >> 8), std::uint8_t(c.height), 8, 3, 0, 0, 0}))
        << "row " << row;
    EXPECT_EQ(chunks[1].Type, "PLTE") << "row " << row;
    ASSERT_EQ(chunks[1].Data.size(), 768u) << "row " << row;
    for (std::size_t i = 0; i < 256; ++i)
      EXPECT_EQ((TPaletteEntry{chunks[1].Data[i * 3], chunks[1].Data[i * 3 + 1], chunks[1].Data[i * 3 + 2]}),
                palette[i]);
    EXPECT_EQ(chunks[2].Type, "IDAT") << "row " << row;
    EXPECT_EQ(chunks.back().Type, "IEND") << "row " << row;
    EXPECT_TRUE(chunks.back().Data.empty());

    Bytes expected;
    for (std::uint32_t y = 0; y < c.height; ++y) {
      // Every row starts with filter type 0, then exactly width indices.
      expected.push_back(0);
      expected.insert(expected.end(), indices.begin() + y * c.stride, indices.begin() + y * c.stride + c.width);
    }
    EXPECT_EQ(Inflate(chunks[2].Data), expected) << "row " << row;
  }
}

TEST(EPngWriter, NoiseSplitsIntoFullIdatChunksThatJoinIntoOneStream) {
  // 1021 x 700 random bytes barely compress, so the stream fills several IDAT buffers.
  const std::uint32_t width = 1021, height = 700;
  Bytes indices(std::size_t{width} * height);
  std::mt19937 random(7);
  for (auto& b : indices) b = static_cast<std::uint8_t>(random());
  const auto chunks = Chunks(EncodePalettePng(width, height, indices.data(), width, TestPalette()));
  Bytes joined;
  std::size_t idats = 0;
  // Skips IHDR and PLTE at the front and IEND at the back.
  for (std::size_t i = 2; i + 1 < chunks.size(); ++i) {
    ASSERT_EQ(chunks[i].Type, "IDAT");
    // Every chunk but the last is one full output buffer.
    if (i + 2 < chunks.size()) {
      EXPECT_EQ(chunks[i].Data.size(), kPngIdatSize) << "chunk " << i;
    }
    EXPECT_LE(chunks[i].Data.size(), kPngIdatSize);
    joined.insert(joined.end(), chunks[i].Data.begin(), chunks[i].Data.end());
    ++idats;
  }
  EXPECT_GE(idats, 3u);
  const Bytes rows = Inflate(joined);
  // Each row is width + 1 bytes, the extra one being the filter byte.
  ASSERT_EQ(rows.size(), std::size_t{width + 1} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    ASSERT_EQ(rows[y * (width + 1)], 0) << "filter of row " << y;
    const bool same =
        std::equal(indices.begin() + y * width, indices.begin() + (y + 1) * width, rows.begin() + y * (width + 1) + 1);
    ASSERT_TRUE(same) << "row " << y;
  }
}

TEST(EPngWriter, SizesPngCannotHoldGiveNothing) {
  const Bytes indices(16);
  static constexpr struct {
    std::uint32_t width, height;
    std::size_t stride;
  } kCases[] = {{0, 1, 4}, {1, 0, 4}, {0x80000000u, 1, 0x80000000u}, {1, 0x80000000u, 4}, {5, 1, 4}};
  for (const auto& c : kCases)
    EXPECT_TRUE(EncodePalettePng(c.width, c.height, indices.data(), c.stride, TestPalette()).empty())
        << c.width << " x " << c.height << " stride " << c.stride;
}
