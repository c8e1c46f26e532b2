/*
 * Locates a TD32 block by its trailing signature, walks its chain of subsection directories and
 * copies four subsection kinds (modules, aligned symbols, source modules, names) into vectors. The
 * scanner then turns those vectors into location tables sorted by address. The parser's
 * constructor does the whole walk and empties every vector when any step fails, so a bad block
 * leaves the scanner with empty tables. Locate finds the module whose code range holds an offset,
 * lets the tables fill in the rest, and then shapes the procedure name.
 */
#include "crash/capture/debuginfo/ETD32.h"

#include <cstring>

namespace {

constexpr std::uint16_t kModule = 0x120;
constexpr std::uint16_t kAlignSymbols = 0x125;
constexpr std::uint16_t kSourceModule = 0x127;
constexpr std::uint16_t kNames = 0x130;
constexpr std::uint16_t kLocalProcedure = 0x204;
constexpr std::uint16_t kGlobalProcedure = 0x205;
constexpr std::uint16_t kCodeSegment = 1;
constexpr std::size_t kDirectoryHeader = 16;
constexpr std::size_t kDirectoryEntry = 12;
constexpr std::size_t kModuleHeader = 28;
constexpr std::size_t kProcedureBody = 40;
// Real blocks hold one directory or a few; the cap ends a chain that a damaged block made long.
constexpr int kMaxDirectories = 256;

bool IsSignature(const std::uint8_t* p) { return std::memcmp(p, "FB09", 4) == 0 || std::memcmp(p, "FB0A", 4) == 0; }

// The part of data that a subsection entry names, when it lies inside.
bool Slice(const TVDByteReader& data, std::uint32_t offset, std::uint32_t size, TVDByteReader& part) {
  if (!data.Has(offset, size)) return false;
  part = TVDByteReader(data.Data() + offset, size);
  return true;
}

}  // namespace

bool FindTD32Block(const std::uint8_t* data, std::size_t size, std::size_t& start) {
  if (size <= 8) return false;
  const TVDByteReader reader(data, size);
  std::uint32_t distance;
  // A size above 8 keeps this read and the signature test at size - 8 inside the data. For
  // example, size 1000 and distance 200 give start 800, where a second signature must stand.
  reader.U32(size - 4, distance);
  if (!IsSignature(data + size - 8) || distance > size || distance < 8) return false;
  start = size - distance;
  return IsSignature(data + start);
}

TVDTD32InfoParser::TVDTD32InfoParser(const std::uint8_t* block, std::size_t size) {
  // Clearing after a failed walk drops whatever the earlier subsections had added, so no half-read
  // data reaches the scanner.
  valid_ = Walk(TVDByteReader(block, size));
  if (!valid_) {
    names_.clear();
    modules_.clear();
    sourceModules_.clear();
    procedures_.clear();
  }
}

const std::string& TVDTD32InfoParser::Name(std::uint32_t index) const {
  static const std::string kNone;
  // Indexes count from 1: index 1 is names_[0].
  return index >= 1 && index <= names_.size() ? names_[index - 1] : kNone;
}

bool TVDTD32InfoParser::Walk(const TVDByteReader& block) {
  std::uint32_t directory;
  if (block.Size() < 8 || !IsSignature(block.Data()) || !block.U32(4, directory)) return false;
  for (int count = 0; directory != 0; ++count) {
    std::uint16_t headerSize, entrySize;
    std::uint32_t entries, next;
    // Each directory must declare the fixed 12-byte entry size and a header of at least 16 bytes;
    // otherwise the walk fails.
    if (count == kMaxDirectories || !block.U16(directory, headerSize) || !block.U16(directory + 2, entrySize) ||
        !block.U32(directory + 4, entries) || !block.U32(directory + 8, next) || entrySize != kDirectoryEntry ||
        headerSize < kDirectoryHeader)
      return false;
    // Widened to size_t, so directory plus header size cannot wrap in 32 bits.
    const std::size_t first = std::size_t{directory} + headerSize;
    // The count is capped by the whole entries that fit after the first one, so the unchecked
    // reads in the loop below stay inside the block.
    if (!block.Has(first, 0) || entries > (block.Size() - first) / kDirectoryEntry) return false;
    for (std::uint32_t i = 0; i < entries; ++i) {
      const std::size_t at = first + i * kDirectoryEntry;
      std::uint16_t kind;
      std::uint32_t offset, size;
      block.U16(at, kind);
      block.U32(at + 4, offset);
      block.U32(at + 8, size);
      // Other kinds are skipped. A kind that is read must lie wholly inside the block, and one
      // that fails fails the whole walk.
      if (kind != kModule && kind != kAlignSymbols && kind != kSourceModule && kind != kNames) continue;
      TVDByteReader part;
      if (!Slice(block, offset, size, part)) return false;
      const bool read = kind == kModule         ? AnalyseModule(part)
                        : kind == kAlignSymbols ? AnalyseAlignSymbols(part)
                        : kind == kSourceModule ? AnalyseSourceModule(part)
                                                : AnalyseNames(part);
      if (!read) return false;
    }
    // Only forward: a link back or to itself would walk the same directories for ever.
    if (next != 0 && next <= directory) return false;
    directory = next;
  }
  return true;
}

bool TVDTD32InfoParser::AnalyseNames(const TVDByteReader& data) {
  std::uint32_t count;
  // Each name takes at least 2 bytes (its length byte and its NUL), so a count above half the size
  // cannot be real.
  if (!data.U32(0, count) || count > data.Size() / 2) return false;
  std::size_t at = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t length;
    std::string name;
    // A read name shorter than its length byte means a NUL inside it, and that fails the
    // subsection.
    if (!data.U8(at, length) || !data.CString(at + 1, length, name) || name.size() != length) return false;
    names_.push_back(std::move(name));
    at += 2 + std::size_t{length};
  }
  return true;
}

bool TVDTD32InfoParser::AnalyseAlignSymbols(const TVDByteReader& data) {
  // Starts after the 4-byte signature and stops once fewer than 4 bytes remain for a record's
  // length and kind.
  for (std::size_t at = 4; data.Has(at, 4);) {
    std::uint16_t length, kind;
    data.U16(at, length);
    data.U16(at + 2, kind);
    // The length counts from the kind field, so length bytes must follow at + 2; each step then
    // moves on by 2 + length.
    if (length < 2 || !data.Has(at + 2, length)) return false;
    if (kind == kLocalProcedure || kind == kGlobalProcedure) {
      // The fields read below end at byte 40 of the body, which starts 4 bytes into the record, so
      // length must reach 42.
      if (length < 2 + kProcedureBody) return false;
      const std::size_t body = at + 4;
      TVDProcSymbolInfo procedure;
      data.U32(body + 12, procedure.Size);
      data.U32(body + 24, procedure.Offset);
      data.U16(body + 28, procedure.Segment);
      data.U32(body + 36, procedure.NameIndex);
      procedures_.push_back(procedure);
    }
    at += 2 + std::size_t{length};
  }
  return true;
}

bool TVDTD32InfoParser::AnalyseModule(const TVDByteReader& data) {
  TVDModuleInfo module;
  std::uint16_t segments;
  // The 28-byte header gives the segment count at byte 4 and the name index at byte 8; all the
  // 12-byte segment entries must fit after it.
  if (!data.U16(4, segments) || !data.U32(8, module.NameIndex) || !data.Has(kModuleHeader, std::size_t{segments} * 12))
    return false;
  for (std::size_t i = 0; i < segments; ++i) {
    const std::size_t at = kModuleHeader + i * 12;
    TVDSegmentRange range;
    data.U16(at, range.Segment);
    data.U32(at + 4, range.Start);
    data.U32(at + 8, range.Size);
    module.Segments.push_back(range);
  }
  modules_.push_back(std::move(module));
  return true;
}

bool TVDTD32InfoParser::AnalyseSourceModule(const TVDByteReader& data) {
  std::uint16_t files;
  // File offsets start at byte 4, after the file count and the segment count, and are measured
  // from the subsection's start.
  if (!data.U16(0, files) || !data.Has(4, std::size_t{files} * 4)) return false;
  TVDSourceModuleInfo module;
  for (std::size_t f = 0; f < files; ++f) {
    std::uint32_t file, nameIndex;
    std::uint16_t segments;
    data.U32(4 + f * 4, file);
    if (!data.U16(file, segments) || !data.U32(std::size_t{file} + 2, nameIndex) ||
        !data.Has(std::size_t{file} + 6, std::size_t{segments} * 4))
      return false;
    for (std::size_t s = 0; s < segments; ++s) {
      std::uint32_t blockAt;
      std::uint16_t pairs;
      data.U32(std::size_t{file} + 6 + s * 4, blockAt);
      TVDLineInfo block;
      block.SourceNameIndex = nameIndex;
      // One check covers both arrays of a line block: the pairs u32 offsets and then the pairs u16
      // lines, 6 bytes per pair.
      if (!data.U16(blockAt, block.Segment) || !data.U16(std::size_t{blockAt} + 2, pairs) ||
          !data.Has(std::size_t{blockAt} + 4, std::size_t{pairs} * 6))
        return false;
      const std::size_t offsets = std::size_t{blockAt} + 4, lines = offsets + std::size_t{pairs} * 4;
      block.Offsets.resize(pairs);
      block.Lines.resize(pairs);
      for (std::size_t p = 0; p < pairs; ++p) {
        data.U32(offsets + p * 4, block.Offsets[p]);
        data.U16(lines + p * 2, block.Lines[p]);
      }
      module.Blocks.push_back(std::move(block));
    }
  }
  sourceModules_.push_back(std::move(module));
  return true;
}

TVDTD32InfoScanner::TVDTD32InfoScanner(const std::uint8_t* block, std::size_t size) : TVDTD32InfoParser(block, size) {
  // Only segment 1 goes into the tables; procedures in any other segment are dropped.
  for (const TVDProcSymbolInfo& procedure : procedures_)
    if (procedure.Segment == kCodeSegment)
      tables_.Procedures.push_back({procedure.Offset, tables_.AddName(Name(procedure.NameIndex))});
  for (const TVDSourceModuleInfo& module : sourceModules_) {
    for (const TVDLineInfo& block : module.Blocks) {
      if (block.Segment != kCodeSegment || block.Offsets.empty()) continue;
      std::uint32_t first = block.Offsets[0];
      for (std::size_t p = 0; p < block.Offsets.size(); ++p) {
        tables_.Lines.push_back({block.Offsets[p], block.Lines[p]});
        // A block's offsets need not be in order, so its source entry starts at the lowest one:
        // offsets 0x40, 0x10, 0x30 give 0x10.
        if (block.Offsets[p] < first) first = block.Offsets[p];
      }
      tables_.Sources.push_back({first, tables_.AddName(Name(block.SourceNameIndex))});
    }
  }
  SortByAddress(tables_.Procedures);
  SortByAddress(tables_.Lines);
  SortByAddress(tables_.Sources);
}

bool TVDTD32InfoScanner::Locate(std::uint32_t offset, TVDDebugLocation& location) const {
  if (!Valid()) return false;
  for (const TVDModuleInfo& module : modules_) {
    for (const TVDSegmentRange& range : module.Segments) {
      // The subtraction runs only after offset >= Start has held, so it cannot wrap. The first
      // module range that holds the offset wins.
      if (range.Segment != kCodeSegment || offset < range.Start || offset - range.Start >= range.Size) continue;
      location = {};
      location.Unit = Name(module.NameIndex);
      tables_.Locate(offset, range.Start, location);
      // A mangled "@" name holds its unit; a plain one gets it in front.
      if (location.Procedure.size() > 1 && location.Procedure[0] == '@' && location.Procedure[1] != '$')
        location.Procedure = UnmangleAtName(location.Procedure);
      else if (!location.Procedure.empty()) location.Procedure = JoinDotted(location.Unit, location.Procedure);
      return true;
    }
  }
  return false;
}
