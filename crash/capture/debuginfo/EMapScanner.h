#pragma once
// The detailed linker map file: a parser that walks its sections and hands each row to an item
// operation, and the scanner that keeps what lookups need. Pure text work over untrusted bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crash/capture/debuginfo/EDebugTables.h"

// "0001:00000A10": a segment number and an offset in it.
struct TVDMapAddress {
  std::uint32_t Segment = 0;
  std::uint32_t Offset = 0;
};

class TVDAbstractMapParser {
public:
  virtual ~TVDAbstractMapParser() = default;
  // Walks the whole text once.
  void Parse(std::string_view text);

protected:
  virtual void ClassTableItem(const TVDMapAddress& address, std::uint32_t length, std::string_view name,
                              std::string_view segmentClass) = 0;
  virtual void SegmentItem(const TVDMapAddress& address, std::uint32_t length, std::string_view segmentClass,
                           std::string_view unitName) = 0;
  virtual void PublicsByNameItem(const TVDMapAddress& address, std::string_view name) = 0;
  virtual void PublicsByValueItem(const TVDMapAddress& address, std::string_view name) = 0;
  virtual void LineNumberUnitItem(std::string_view unitName, std::string_view sourceName) = 0;
  virtual void LineNumbersItem(std::int32_t lineNumber, const TVDMapAddress& address) = 0;
};

class TVDMapScanner : public TVDAbstractMapParser {
public:
  explicit TVDMapScanner(std::string_view text);

  // A code segment and a procedure were read: a text of another kind has neither.
  bool IsValid() const { return !segments_.empty() && !tables_.Procedures.empty(); }
  // False when no code segment holds the offset.
  bool Locate(std::uint32_t offset, TVDDebugLocation& location) const;

  std::size_t RejectedLines() const { return rejectedLines_; }
  const std::string& FirstUnorderedUnit() const { return firstUnorderedUnit_; }

protected:
  void ClassTableItem(const TVDMapAddress&, std::uint32_t, std::string_view, std::string_view) override {}
  void SegmentItem(const TVDMapAddress& address, std::uint32_t length, std::string_view segmentClass,
                   std::string_view unitName) override;
  void PublicsByNameItem(const TVDMapAddress&, std::string_view) override {}
  void PublicsByValueItem(const TVDMapAddress& address, std::string_view name) override;
  void LineNumberUnitItem(std::string_view unitName, std::string_view sourceName) override;
  void LineNumbersItem(std::int32_t lineNumber, const TVDMapAddress& address) override;

private:
  struct Segment {
    std::uint32_t Start, End;
    std::string Unit;
  };
  std::vector<Segment> segments_;
  TVDLocationTables tables_;
  std::uint32_t topValidAddress_ = 0;
  std::size_t rejectedLines_ = 0;
  std::string firstUnorderedUnit_;
  std::string currentUnit_;
  std::int32_t currentSource_ = -1;
  bool newUnit_ = false;
  bool haveLine_ = false;
  std::uint32_t lastOffset_ = 0;
  bool haveRawLine_ = false;
  std::uint32_t lastRawOffset_ = 0;
};
