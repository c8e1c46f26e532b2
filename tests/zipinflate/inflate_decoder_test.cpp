// The raw deflate decoder against zlib's own raw deflate output, and on damaged input.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "rtl/Streams.h"
#include "zip/ZKDecode.h"
#include "zip/ZKInflt.h"
#include "zip/ZKXcpt.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// For a negative result, its magnitude packs a message id in the low 9 bits and a unit in bits 23
// to 30. For example, -(18 << 23 | 128) gives id 128 and unit 18, as UnknownMethodReadsNothing
// expects.
int IdOf(int result) { return -result & 0x1FF; }
int UnitOf(int result) { return (-result >> 23) & 0xFF; }

// Text-like runs, binary noise and long repeats, so every block type and match length shows up.
Bytes MixedData(std::size_t size, std::uint32_t seed) {
  Bytes out;
  out.reserve(size);
  static const char* kWords[] = {"pharmacy ", "update ", "Quintara ", "archive ", "\r\n", "0000 ", "ZipKeeper "};
  std::uint32_t x = seed;
  // A linear congruential step. The shift drops the fast-cycling low 8 bits, so each call yields
  // bits 8 to 31 of the new state, and a given seed always gives the same data.
  auto next = [&x] { return x = x * 1103515245u + 12345u, x >> 8; };
  while (out.size() < size) {
    // Each run picks one of four kinds and lasts 1 to 600 items. For kind 0 an item is a whole
    // word, cut short only at the requested size.
    const std::uint32_t kind = next() % 4;
    const std::size_t run = 1 + next() % 600;
    for (std::size_t i = 0; i < run && out.size() < size; ++i) {
      if (kind == 0) {
        for (const char* w = kWords[next() % 7]; *w && out.size() < size; ++w) out.push_back(static_cast<std::uint8_t>(*w));
      } else if (kind == 1) {
        out.push_back(static_cast<std::uint8_t>(next()));
      } else if (kind == 2) {
        out.push_back(static_cast<std::uint8_t>('a' + i % 3));
      } else if (out.size() > 40000) {
        out.push_back(out[out.size() - 32768]);  // the longest distance
      } else {
        out.push_back(0);
      }
    }
  }
  return out;
}

// A windowBits of -15 gives raw deflate with no zlib header or trailer, which is what the decoder
// reads. The deflateBound buffer lets a single Z_FINISH call finish, and the result is then cut to
// total_out. EXPECT is used because ASSERT cannot return from a function with a value.
Bytes RawDeflate(const Bytes& data, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::uint32_t Crc(const Bytes& data) { return static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))); }

// Only non-empty data is written. The stream is then rewound so the decoder reads from the start.
void Fill(TMemoryStream& s, const Bytes& data) {
  if (!data.empty()) s.WriteBuffer(data.data(), static_cast<std::int32_t>(data.size()));
  s.SetPosition(0);
}

// crc goes in as the expected value; the tests below show it comes back as the computed one on a
// mismatch. The stated input size is the packed size.
int Decode(const Bytes& packed, std::uint32_t& crc, Bytes& output, std::uint16_t method = 8) {
  TMemoryStream source;
  Fill(source, packed);
  TMemoryStream target;
  const int result = ZKDecode(&target, source, method, crc, static_cast<std::int64_t>(packed.size()));
  output = target.Bytes();
  return result;
}

// Writes deflate's bit order by hand for streams zlib would never make.
struct TBitWriter {
  Bytes bytes;
  // Starting at 8 makes the first bit open a new byte. Bits fill each byte from its least
  // significant end, so Put(1, 1) then Put(2, 2) gives byte 0x05.
  int used = 8;
  void Put(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      if (used == 8) {
        bytes.push_back(0);
        used = 0;
      }
      bytes.back() |= static_cast<std::uint8_t>(((value >> i) & 1) << used++);
    }
  }
  // Huffman codes go out from their most significant bit.
  void PutCode(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Put((code >> i) & 1, 1);
  }
};

// A destination that fails from a given write on, and records the size of each write.
class TRecordingStream : public TMemoryStream {
public:
  // With the default -1, no write fails. With failFrom 2, the first two writes succeed and the
  // third and later return 0, while every attempt is still recorded.
  explicit TRecordingStream(int failFrom = -1) : failFrom_(failFrom) {}
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    writes.push_back(count);
    if (failFrom_ >= 0 && static_cast<int>(writes.size()) > failFrom_) return 0;
    return TMemoryStream::Write(buffer, count);
  }
  std::vector<std::int32_t> writes;

private:
  int failFrom_;
};

TEST(InflateDecoder, MatchesZlibAcrossLevelsStrategiesAndSizes) {
  static constexpr struct {
    int level;
    int strategy;
  } kCases[] = {
      {0, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY}, {6, Z_DEFAULT_STRATEGY}, {9, Z_DEFAULT_STRATEGY},
      {6, Z_FILTERED},         {6, Z_HUFFMAN_ONLY},     {6, Z_RLE},
  };
  // The sizes cover empty and one-byte input, either side of a 32768-byte window, and several
  // megabytes spread over many blocks.
  static constexpr std::size_t kSizes[] = {0, 1, 32767, 32768, 32769, 3 * 1024 * 1024 + 17};
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    for (std::size_t size : kSizes) {
      // The seed differs per row and size so each case compresses different data.
      const Bytes data = MixedData(size, static_cast<std::uint32_t>(row * 7 + size));
      const Bytes packed = RawDeflate(data, kCases[row].level, kCases[row].strategy);
      std::uint32_t crc = Crc(data);
      Bytes output;
      ASSERT_EQ(Decode(packed, crc, output), 0) << "row " << row << " size " << size;
      ASSERT_TRUE(output == data) << "row " << row << " size " << size;
    }
  }
}

TEST(InflateDecoder, WithoutDestinationCountsAndChecks) {
  const Bytes data = MixedData(100000, 5);
  const Bytes packed = RawDeflate(data, 6, Z_DEFAULT_STRATEGY);
  TMemoryStream source;
  Fill(source, packed);
  // With no destination the decoder still counts the output and computes its CRC.
  TZKInflate inflater(nullptr, source, static_cast<std::int64_t>(packed.size()));
  ASSERT_EQ(inflater.Inflate(), 0);
  EXPECT_EQ(inflater.OutputTotal(), 100000);
  EXPECT_EQ(inflater.Crc(), Crc(data));
}

TEST(InflateDecoder, EmptyFixedBlockGivesNothingWithCrcZero) {
  std::uint32_t crc = 0;
  Bytes output;
  // 0x03 sets BFINAL and fixed block type 01. Its last 5 bits and the next byte's first 2 bits are
  // the 7 zero bits of end-of-block code 256. The CRC of no bytes is 0.
  EXPECT_EQ(Decode({0x03, 0x00}, crc, output), 0);
  EXPECT_TRUE(output.empty());
}

TEST(InflateDecoder, UnknownMethodReadsNothing) {
  TMemoryStream source;
  Fill(source, {1, 2, 3});
  TMemoryStream target;
  std::uint32_t crc = 0;
  const int result = ZKDecode(&target, source, 12, crc, 3);
  EXPECT_EQ(IdOf(result), 128);
  EXPECT_EQ(UnitOf(result), 18);
  // Position 0 shows the source was not read at all.
  EXPECT_EQ(source.Position(), 0);
}

TEST(InflateDecoder, WrongCrcHandsBackTheComputedOne) {
  const Bytes data = MixedData(5000, 9);
  std::uint32_t crc = Crc(data) ^ 1;
  Bytes output;
  // The expected CRC differs in one bit, giving id 150 while the computed CRC is handed back
  // through crc.
  const int result = Decode(RawDeflate(data, 9, Z_DEFAULT_STRATEGY), crc, output);
  EXPECT_EQ(IdOf(result), 150);
  EXPECT_EQ(crc, Crc(data));
  EXPECT_TRUE(output == data);  // what was written stays
}

TEST(InflateDecoder, StoredMethodCopiesAndChecksShortSource) {
  const Bytes data = MixedData(70000, 3);
  std::uint32_t crc = Crc(data);
  Bytes output;
  EXPECT_EQ(Decode(data, crc, output, 0), 0);
  EXPECT_TRUE(output == data);

  TMemoryStream source;
  Fill(source, data);
  TMemoryStream target;
  crc = Crc(data);
  // The stated size of 80000 is larger than the 70000 bytes the source holds, so the copy runs
  // short.
  EXPECT_EQ(IdOf(ZKDecode(&target, source, 0, crc, 80000)), 175);
}

TEST(InflateDecoder, FullWindowIsFlushedOnce) {
  const Bytes data = MixedData(32768, 11);
  const Bytes packed = RawDeflate(data, 6, Z_DEFAULT_STRATEGY);
  TMemoryStream source;
  Fill(source, packed);
  TRecordingStream target;
  std::uint32_t crc = Crc(data);
  EXPECT_EQ(ZKDecode(&target, source, 8, crc, static_cast<std::int64_t>(packed.size())), 0);
  // A window that is exactly full is written once, and nothing further is written at the end.
  EXPECT_EQ(target.writes, std::vector<std::int32_t>{32768});
}

TEST(InflateDecoder, FailedWriteEndsWithAnError) {
  const Bytes data = MixedData(200000, 13);
  const Bytes packed = RawDeflate(data, 6, Z_DEFAULT_STRATEGY);
  TMemoryStream source;
  Fill(source, packed);
  TRecordingStream target(2);
  std::uint32_t crc = Crc(data);
  const int result = ZKDecode(&target, source, 8, crc, static_cast<std::int64_t>(packed.size()));
  EXPECT_EQ(IdOf(result), 180);
  EXPECT_EQ(target.writes.size(), 3u);  // stopped at the first failure
  // Two full 32768-byte windows got through before the third write failed.
  EXPECT_TRUE(Bytes(data.begin(), data.begin() + 65536) == target.Bytes());
}

TEST(InflateDecoder, SameStreamsAreRefused) {
  TMemoryStream both;
  Fill(both, {3, 0});
  std::uint32_t crc = 0;
  try {
    ZKDecode(&both, both, 8, crc, 2);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Streams the same");
  }
}

TEST(InflateDecoder, HeaderGivesMethodAndCrc) {
  const Bytes data = MixedData(40000, 17);
  const Bytes packed = RawDeflate(data, 9, Z_DEFAULT_STRATEGY);
  const std::uint32_t crc = Crc(data);
  // The header is a two-byte method (8, little-endian) and then the four-byte CRC, little-endian.
  // The four-byte source below is shorter than this six-byte header.
  Bytes framed = {8, 0, static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
                  static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 24)};
  framed.insert(framed.end(), packed.begin(), packed.end());
  TMemoryStream source;
  Fill(source, framed);
  TMemoryStream target;
  EXPECT_EQ(ZKDecodeWithHeader(&target, source, static_cast<std::int64_t>(framed.size())), 0);
  EXPECT_TRUE(target.Bytes() == data);

  TMemoryStream shortSource;
  Fill(shortSource, {8, 0, 1, 2});
  EXPECT_EQ(IdOf(ZKDecodeWithHeader(&target, shortSource, 4)), 176);
}

// Hand-made streams that must be refused with the given result.
TEST(InflateDecoder, MalformedStreams) {
  // A final stored block, 5 bits of padding to the byte boundary, then LEN 5. NLEN would have to
  // be 0xFFFA, the complement of 5, and here one bit differs.
  TBitWriter storedBadComplement;
  storedBadComplement.Put(1, 1);
  storedBadComplement.Put(0, 2);
  storedBadComplement.Put(0, 5);
  storedBadComplement.Put(5, 16);
  storedBadComplement.Put(0xFFFA ^ 1, 16);

  TBitWriter blockType3;
  blockType3.Put(1, 1);
  blockType3.Put(3, 2);

  // A final dynamic block with 257 literal/length codes and 1 distance code. The 3-bit lengths are
  // written for the first lengthCodes code-length codes in deflate's order.
  auto dynamicHeader = [](TBitWriter& w, int lengthCodes, const std::vector<int>& lengths) {
    w.Put(1, 1);
    w.Put(2, 2);
    w.Put(0, 5);
    w.Put(0, 5);
    w.Put(static_cast<std::uint32_t>(lengthCodes - 4), 4);
    for (int len : lengths) w.Put(static_cast<std::uint32_t>(len), 3);
  };
  // By the Kraft sum, four one-bit codes make 4 × 1/2 = 2, more than 1. Two two-bit codes make
  // 1/2, so the tree is incomplete.
  TBitWriter oversubscribed;  // four code-length codes of one bit
  dynamicHeader(oversubscribed, 4, {1, 1, 1, 1});
  TBitWriter incomplete;  // two code-length codes of two bits
  dynamicHeader(incomplete, 4, {2, 2, 0, 0});

  TBitWriter tooFarBack;  // a fixed block starting with a match
  tooFarBack.Put(1, 1);
  tooFarBack.Put(1, 2);
  // Fixed code 0000001 is length 3. Distance code 0 is distance 1, which points before any output.
  // The last 7 zero bits are end-of-block.
  tooFarBack.PutCode(1, 7);  // length code 257
  tooFarBack.Put(0, 5);
  tooFarBack.Put(0, 7);

  TBitWriter distanceCode30;  // literal 'a', then a match with distance code 30
  distanceCode30.Put(1, 1);
  distanceCode30.Put(1, 2);
  // Fixed literals 0 to 143 have 8-bit codes starting at 0x30. Deflate defines distance codes only
  // up to 29, and the 16 zero bits pad the stream.
  distanceCode30.PutCode(0x30 + 'a', 8);
  distanceCode30.PutCode(1, 7);  // length code 257
  distanceCode30.PutCode(30, 5);
  distanceCode30.Put(0, 16);

  static const Bytes kNothing;
  static const struct {
    const char* name;
    const Bytes* stream;
    int result;
  } kCases[] = {
      {"stored length complement", &storedBadComplement.bytes, 1},
      {"block type 3", &blockType3.bytes, 2},
      {"over-subscribed code lengths", &oversubscribed.bytes, 2},
      {"incomplete code lengths", &incomplete.bytes, 2},
      {"distance before the output", &tooFarBack.bytes, 1},
      {"distance code 30", &distanceCode30.bytes, 1},
      {"nothing at all", &kNothing, 1},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    std::uint32_t crc = 0;
    Bytes output;
    EXPECT_EQ(Decode(*kCases[row].stream, crc, output), kCases[row].result) << "row " << row << " " << kCases[row].name;
  }
}

// Code lengths chosen to need the most second-level table entries: with the fixed tables they take
// more than the table space holds.
TEST(InflateDecoder, TableSpaceRunsOut) {
  // Number of codes per length 1-15.
  static constexpr int kLiteralCounts[] = {0, 0, 0, 0, 15, 19, 18, 5, 8, 32, 38, 18, 3, 0, 132};
  static constexpr int kDistanceCounts[] = {0, 3, 0, 2, 1, 0, 7, 9, 0, 2, 3, 1, 1, 1, 2};
  TBitWriter w;
  w.Put(1, 1);
  w.Put(2, 2);
  // HLIT 31, HDIST 31 and HCLEN 15 declare 288 literal/length codes, 32 distance codes and all 19
  // code-length codes. The counts above sum to exactly these totals.
  w.Put(288 - 257, 5);
  w.Put(32 - 1, 5);
  w.Put(19 - 4, 4);
  static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  // Sixteen 4-bit codes form a complete tree, and canonical assignment gives symbols 0 to 15 the
  // codes 0 to 15 in order.
  for (int symbol : kOrder) w.Put(symbol < 16 ? 4 : 0, 3);  // code-length symbol s is the 4-bit code s
  for (const int* counts : {kLiteralCounts, kDistanceCounts})
    for (int length = 1; length <= 15; ++length)
      for (int n = 0; n < counts[length - 1]; ++n) w.PutCode(static_cast<std::uint32_t>(length), 4);
  std::uint32_t crc = 0;
  Bytes output;
  try {
    // This failure is thrown as an exception rather than returned as a result value.
    Decode(w.bytes, crc, output);
    FAIL() << "no exception";
  } catch (const EZipKeeper& e) {
    EXPECT_EQ(ZKErrId(e.ErrorValue()), 198);
    EXPECT_EQ(ZKErrUnit(e.ErrorValue()), 18);
  }
}

// Truncations and single-bit damage: an error value (or, for a harmless flip, the right output),
// never a crash, and never a read past the stated input size.
TEST(InflateDecoder, DamagedStreamsEndWithAnError) {
  const Bytes data = MixedData(150000, 21);
  const std::uint32_t good = Crc(data);
  for (int level : {1, 9}) {
    const Bytes packed = RawDeflate(data, level, level == 1 ? Z_DEFAULT_STRATEGY : Z_FILTERED);
    // The cuts are nothing, one byte, a third of the stream, and all but the last byte.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, packed.size() / 3, packed.size() - 1}) {
      Bytes truncated(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
      Bytes trailing = truncated;
      trailing.insert(trailing.end(), 64, 0xAB);  // bytes beyond the stated size must stay unread
      TMemoryStream source;
  Fill(source, trailing);
      TMemoryStream target;
      std::uint32_t crc = good;
      // The stated size is the cut, so the 64 trailing bytes lie outside the input.
      EXPECT_NE(ZKDecode(&target, source, 8, crc, static_cast<std::int64_t>(cut)), 0) << "level " << level << " cut " << cut;
      EXPECT_LE(source.Position(), static_cast<std::int64_t>(cut));
    }
    // Because 97 mod 8 is 1, successive flips move through every bit position within a byte.
    for (std::size_t bit = 0; bit < packed.size() * 8; bit += 97) {
      Bytes flipped = packed;
      flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      std::uint32_t crc = good;
      Bytes output;
      const int result = Decode(flipped, crc, output);
      // A failing result is accepted as it is. Only a success has to reproduce the original data.
      if (result == 0) {
        EXPECT_TRUE(output == data) << "level " << level << " bit " << bit;
      }
    }
  }
}

}  // namespace
