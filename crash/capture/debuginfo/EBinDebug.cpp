/*
 * Decodes a JDBG debug block into address-sorted tables of units, source files, lines and
 * procedures, and answers which unit, procedure and line hold a code offset. The constructor
 * checks the header and optional checksum, then Decode reads each table through ReadTable, whose
 * rows are delta-coded numbers summed into absolute values, with names taken from the names area
 * by ReadJdbgName. On any failure the tables are emptied and Locate answers false.
 */
#include "crash/capture/debuginfo/EBinDebug.h"

#include <cstring>
#include <functional>

namespace {

constexpr std::uint32_t kTableEnd = 0x7FFFFFFF;
constexpr std::size_t kMaxNumberBytes = 5;
constexpr std::size_t kMaxPackedLength = 255;
constexpr std::size_t kChecksumAt = 29;
constexpr std::size_t kChecksumPresentAt = 33;
constexpr std::uint8_t kPlainName = 1;
constexpr std::uint8_t kPackedAtName = 2;
constexpr std::uint8_t kPlainNameMask = 0xAA;

// Codes 1 to 10 give digits, 11 to 36 capital letters, 37 to 62 small letters and 63 an
// underscore: 1 gives '0', 11 gives 'A', 37 gives 'a'. Code 0 never reaches here, since it ends a
// name.
char PackedChar(unsigned code) {
  if (code <= 10) return static_cast<char>('0' + code - 1);
  if (code <= 36) return static_cast<char>('A' + code - 11);
  if (code <= 62) return static_cast<char>('a' + code - 37);
  return '_';
}

bool ReadPacked(const TVDByteReader& names, std::size_t offset, std::string& name) {
  for (;; offset += 3) {
    if (!names.Has(offset, 3)) return false;
    const std::uint8_t* b = names.Data() + offset;
    // Three little-endian bytes hold four 6-bit codes, lowest bits first; a name ends at a zero
    // code or at 255 characters, and fails when a group runs past the names area.
    const std::uint32_t group = b[0] | b[1] << 8 | b[2] << 16;
    for (int i = 0; i < 4; ++i) {
      const unsigned code = group >> (6 * i) & 0x3F;
      if (code == 0) return true;
      name += PackedChar(code);
      if (name.size() >= kMaxPackedLength) return true;
    }
  }
}

// Reads tuples of numbers up to the end mark; each tuple's numbers are added to running sums
// that are handed to the row. False when the table or a row fails.
bool ReadTable(const TVDByteReader& data, std::uint32_t start, int arity,
               const std::function<bool(const std::uint32_t* sums)>& row) {
  std::size_t offset = start;
  std::uint32_t sums[3] = {};
  for (;;) {
    for (int i = 0; i < arity; ++i) {
      std::uint32_t step;
      if (!ReadJdbgNumber(data, offset, step)) return false;
      // The end mark is tested before it is added, and it may come at any number of a tuple; a
      // partly read row is then dropped.
      if (step == kTableEnd) return true;
      sums[i] += step;
    }
    if (!row(sums)) return false;
  }
}

}  // namespace

bool ReadJdbgNumber(const TVDByteReader& data, std::size_t& offset, std::uint32_t& value) {
  value = 0;
  // Example: bytes 0x96 0x01 give 22 plus 1 shifted by 7, which is 150. Bits of a fifth byte
  // beyond 32 are lost in the shift.
  for (std::size_t i = 0; i < kMaxNumberBytes; ++i) {
    std::uint8_t byte;
    if (!data.U8(offset + i, byte)) return false;
    value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) {
      // The offset moves only on success, past exactly the bytes used.
      offset += i + 1;
      return true;
    }
  }
  return false;
}

bool ReadJdbgName(const TVDByteReader& names, std::uint32_t position, std::string& name) {
  name.clear();
  // Position 0 means no name and succeeds with an empty one.
  if (position == 0) return true;
  const std::size_t at = position - 1;
  std::uint8_t kind;
  if (!names.U8(at, kind)) return false;
  // A plain name is zero-terminated; each byte is XORed with the mask except bytes that already
  // equal it.
  if (kind == kPlainName) {
    if (!names.CString(at + 1, names.Size(), name)) return false;
    for (char& c : name)
      if (static_cast<std::uint8_t>(c) != kPlainNameMask) c = static_cast<char>(c ^ kPlainNameMask);
    return true;
  }
  // Kind 2 prefixes "@" and reads the packed groups after the kind byte; any other kind byte is
  // itself the first byte of a packed group.
  if (kind == kPackedAtName) {
    name.assign(1, '@');
    return ReadPacked(names, at + 1, name);
  }
  return ReadPacked(names, at, name);
}

std::uint32_t JdbgChecksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  // Bytes after the last whole 4-byte word are not summed.
  for (std::size_t word = 0; word + 4 <= size; word += 4) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::size_t at = word + i;
      const bool inField = at >= kChecksumAt && at < kChecksumAt + 4;
      value |= static_cast<std::uint32_t>(inField ? 0 : data[at]) << (8 * i);
    }
    sum += value;
  }
  // The sum is rotated right by 8 bits.
  return sum >> 8 | sum << 24;
}

TVDBinDebugScanner::TVDBinDebugScanner(const std::uint8_t* data, std::size_t size) {
  const TVDByteReader reader(data, size);
  // Any early return leaves validFormat_ false and the tables empty.
  if (size <= kJdbgHeaderSize || std::memcmp(data, "JDBG", 4) != 0 || data[4] != 1) return;
  std::uint32_t stored;
  // A block longer than 34 bytes always holds this field; it is compared only when the byte at
  // offset 33 is non-zero.
  reader.U32(kChecksumAt, stored);
  // The field sits at an odd offset, across two of the summed words: counting its own bytes
  // as zero is the only sum a writer can know before it stores the field.
  if (data[kChecksumPresentAt] && JdbgChecksum(data, size) != stored) return;
  // A partial decode is thrown away, so a damaged block never answers from half-filled tables.
  validFormat_ = Decode(reader);
  if (!validFormat_) {
    units_.clear();
    tables_ = {};
  }
}

bool TVDBinDebugScanner::Decode(const TVDByteReader& data) {
  std::uint32_t unitsAt, sourcesAt, proceduresAt, linesAt, namesAt;
  // Each header field is a table's start offset within the block; name positions count from
  // namesAt instead.
  data.U32(5, unitsAt);
  data.U32(9, sourcesAt);
  data.U32(13, proceduresAt);
  data.U32(17, linesAt);
  data.U32(21, namesAt);
  // The names area must begin inside the block; its end is the block's end.
  if (namesAt >= data.Size()) return false;
  const TVDByteReader names(data.Data() + namesAt, data.Size() - namesAt);
  const auto addName = [&](std::uint32_t position, std::int32_t& index) {
    std::string name;
    if (!ReadJdbgName(names, position, name)) return false;
    index = tables_.AddName(std::move(name));
    return true;
  };
  // Lookups search by address: a table whose addresses fall back is damaged.
  const auto append = [](std::vector<TVDAddressEntry>& table, std::uint32_t address, std::int32_t value) {
    // Equal addresses are allowed; only an address below the previous one fails.
    if (!table.empty() && address < table.back().Address) return false;
    table.push_back({address, value});
    return true;
  };
  const auto named = [&](std::vector<TVDAddressEntry>& table) {
    // sums[0] is the address and sums[1] the name position; the table is captured by reference so
    // each call of named fills its own table.
    return [&, &rows = table](const std::uint32_t* sums) {
      std::int32_t name;
      return addName(sums[1], name) && append(rows, sums[0], name);
    };
  };
  // Tables are read in a fixed order, units, sources, lines, then procedures, and the first
  // failure stops the rest.
  return ReadTable(data, unitsAt, 2, named(units_)) && ReadTable(data, sourcesAt, 2, named(tables_.Sources)) &&
         ReadTable(data, linesAt, 2,
                   [&](const std::uint32_t* sums) {
                     // A line row stores the line number itself, not a name index.
                     return append(tables_.Lines, sums[0], static_cast<std::int32_t>(sums[1]));
                   }) &&
         ReadTable(data, proceduresAt, 3, [&](const std::uint32_t* sums) {
           std::string procedure, className;
           if (!ReadJdbgName(names, sums[1], procedure) || !ReadJdbgName(names, sums[2], className)) return false;
           // A procedure with a class name is stored qualified by that class.
           if (!className.empty()) procedure = JoinDotted(className, procedure);
           return append(tables_.Procedures, sums[0], tables_.AddName(std::move(procedure)));
         });
}

bool TVDBinDebugScanner::Locate(std::uint32_t offset, TVDDebugLocation& location) const {
  const std::ptrdiff_t unit = LastAtOrBelow(units_, offset);
  // With an invalid format units_ is empty, so unit is negative anyway.
  if (!validFormat_ || unit < 0) return false;
  location = {};
  location.Unit = tables_.NameAt(units_[unit].Value);
  tables_.Locate(offset, units_[unit].Address, location);
  // The found procedure is further qualified by the unit's name.
  if (!location.Procedure.empty()) location.Procedure = JoinDotted(location.Unit, location.Procedure);
  return true;
}
