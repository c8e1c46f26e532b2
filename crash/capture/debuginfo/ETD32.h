#pragma once
// TD32 debug data: the signature test, the subsection directories and the four subsection kinds
// that lookups use. Pure byte work over untrusted data: every offset, size and count must lie
// inside the block, and directory links must move forward.
//
// Layout read here (little-endian; offsets from the block's start unless said otherwise):
//   block      "FB09" or "FB0A", u32 offset of the first directory; the block's last 8 bytes
//              are again a signature and u32 D, the distance from the block's end back to its start
//   directory  u16 header size, u16 entry size (12), u32 entry count, u32 next directory (0: last),
//              u32 flags; entries u16 kind, u16 module index, u32 offset, u32 size
//   0x120      module: u16 overlay, u16 library, u16 segment count, u16 style, u32 name index,
//              u32 time, 3 x u32; per segment u16 segment, u16 flags, u32 offset, u32 size
//   0x125      aligned symbols: u32 signature, records of u16 length (of what follows it),
//              u16 kind; kinds 0x204/0x205 (procedures): u32 parent, end, next, size, debug start,
//              debug end, offset, u16 segment, u32 type, u8 near/far, u8 reserved, u32 name index
//   0x127      source module: u16 file count, u16 segment count, u32 file offsets (from the
//              subsection), u32 start and end per segment, u16 segment numbers; each file:
//              u16 segment count, u32 name index, u32 line-block offsets, u32 start and end per
//              segment; each line block: u16 segment, u16 pair count, u32 offsets, u16 lines
//   0x130      names: u32 count, then per name u8 length, the bytes, NUL (indexes from 1)
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crash/capture/debuginfo/EDebugTables.h"

// Where the TD32 block ending at data + size starts, by the trailing signature and distance;
// false when the bytes fail the test.
bool FindTD32Block(const std::uint8_t* data, std::size_t size, std::size_t& start);

struct TVDSegmentRange {
  std::uint16_t Segment = 0;
  std::uint32_t Start = 0;
  std::uint32_t Size = 0;
};

struct TVDModuleInfo {
  std::uint32_t NameIndex = 0;
  std::vector<TVDSegmentRange> Segments;
};

struct TVDLineInfo {
  std::uint16_t Segment = 0;
  std::uint32_t SourceNameIndex = 0;
  std::vector<std::uint32_t> Offsets;
  std::vector<std::uint16_t> Lines;
};

struct TVDSourceModuleInfo {
  std::vector<TVDLineInfo> Blocks;
};

struct TVDProcSymbolInfo {
  std::uint16_t Segment = 0;
  std::uint32_t Offset = 0;
  std::uint32_t Size = 0;
  std::uint32_t NameIndex = 0;
};

// Walks the directories of a block and keeps the raw subsections' contents.
class TVDTD32InfoParser {
public:
  // The block as FindTD32Block located it; Valid() tells whether the whole walk succeeded.
  TVDTD32InfoParser(const std::uint8_t* block, std::size_t size);
  virtual ~TVDTD32InfoParser() = default;

  bool Valid() const { return valid_; }
  // "" for index 0 or one past the table.
  const std::string& Name(std::uint32_t index) const;

protected:
  std::vector<std::string> names_;
  std::vector<TVDModuleInfo> modules_;
  std::vector<TVDSourceModuleInfo> sourceModules_;
  std::vector<TVDProcSymbolInfo> procedures_;

private:
  bool Walk(const TVDByteReader& block);
  bool AnalyseNames(const TVDByteReader& data);
  bool AnalyseAlignSymbols(const TVDByteReader& data);
  bool AnalyseModule(const TVDByteReader& data);
  bool AnalyseSourceModule(const TVDByteReader& data);

  bool valid_ = false;
};

class TVDTD32InfoScanner : public TVDTD32InfoParser {
public:
  TVDTD32InfoScanner(const std::uint8_t* block, std::size_t size);

  // False when no module's code holds the offset.
  bool Locate(std::uint32_t offset, TVDDebugLocation& location) const;

private:
  TVDLocationTables tables_;
};
