#pragma once
// Raw deflate decoding (no zlib or gzip wrapper) from one stream into another, or a plain copy of
// stored data, with the CRC-32 of the output. It reports how it ended by a result code and raises
// nothing of its own; ZKDecode (ZKDecode.h) turns the failures into the component's errors.
#include <cstdint>
#include <memory>

class TStream;

class TZKInflate {
public:
  // Entries of the one table space that all Huffman lookup tables of an object are carved from.
  static constexpr int kTableSpace = 1800;
  static constexpr int kWindowSize = 32768;
  static constexpr int kInputSize = 32768;

  enum TResult : int {
    irDone = 0,
    irTruncated = 1,    // the input ended inside a block, or a code is not in its table
    irBadCodes = 2,     // block type 3, or code lengths that cannot form a code
    irWriteFailed = 3,  // the output could not be written
    irSourceShort = 4,  // Copy: the source holds less than the size
    irTableSpace = 5,   // the lookup tables need more than the table space
    irSameStreams = 6,  // the destination is the source
  };

  // destination may be null: the output is then only counted and checked.
  TZKInflate(TStream* destination, TStream& source, std::int64_t size);
  TZKInflate(const TZKInflate&) = delete;
  TZKInflate& operator=(const TZKInflate&) = delete;
  ~TZKInflate();

  TResult Inflate();
  TResult Copy();

  std::uint32_t Crc() const { return crc_; }
  std::int64_t OutputTotal() const { return outputTotal_; }

  struct TCode;  // one lookup-table entry

private:
  enum class TTableKind { CodeLengths, Literals, Distances };
  struct TTable {
    int at = 0;    // index of the first-level table in the table space
    int bits = 0;  // bits indexing the first level
    int end = 0;   // index after its last second-level table
  };
  struct TStop {
    TResult result;
  };

  TResult Run(bool inflate);
  void StoredBlock();
  void DynamicTables(TTable& literals, TTable& distances);
  void Codes(const TTable& literals, const TTable& distances);
  bool FastCodes(const TTable& literals, const TTable& distances);
  void SlowSymbol(const TTable& literals, const TTable& distances, bool& endOfBlock);
  TResult BuildTable(const std::uint8_t* lengths, int count, TTableKind kind, int rootBits, int at, TTable& table);
  void BuildFixedTables();

  std::uint32_t DecodeSlow(const TTable& table);
  void NeedBits(int count);
  std::uint32_t TakeBits(int count);
  bool FillInput();
  void CopyMatch(unsigned length, unsigned distance);
  void Flush();

  TStream* destination_;
  TStream& source_;
  std::int64_t remaining_;
  std::unique_ptr<std::uint8_t[]> input_;
  int inPos_ = 0;
  int inEnd_ = 0;
  std::uint32_t hold_ = 0;
  int bitCount_ = 0;
  std::unique_ptr<std::uint8_t[]> window_;
  unsigned windowFill_ = 0;
  bool windowWrapped_ = false;  // a full window was flushed: every distance up to 32768 is valid
  std::uint32_t crc_ = 0;
  std::int64_t outputTotal_ = 0;
  std::unique_ptr<TCode[]> space_;
  bool fixedBuilt_ = false;
  TTable fixedLiterals_;
  TTable fixedDistances_;
};
