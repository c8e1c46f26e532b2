#pragma once
// What the three debug-information readers share: bounded reads of untrusted bytes, and the
// address-sorted tables a lookup searches. Pure byte work: built for the program and the host.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One place as a reader finds it; addresses are offsets into the code section.
struct TVDDebugLocation {
  std::string Unit;
  std::string Procedure;  // "unit.class.procedure" or "unit.procedure"
  std::string SourceFile;
  std::int32_t Line = 0;
  std::int32_t ProcedureLineDelta = 0;
};

// Reads at offsets into a block it does not own; every read fails instead of passing the end.
class TVDByteReader {
public:
  TVDByteReader() = default;
  TVDByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t Size() const { return size_; }
  const std::uint8_t* Data() const { return data_; }
  // Count bytes from offset lie inside the block.
  bool Has(std::size_t offset, std::size_t count) const { return offset <= size_ && count <= size_ - offset; }
  bool U8(std::size_t offset, std::uint8_t& value) const;
  bool U16(std::size_t offset, std::uint16_t& value) const;
  bool U32(std::size_t offset, std::uint32_t& value) const;
  // A NUL-terminated string of at most maxLength bytes starting at offset; false when the NUL
  // is missing before the block's end or the limit.
  bool CString(std::size_t offset, std::size_t maxLength, std::string& value) const;

private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

struct TVDAddressEntry {
  std::uint32_t Address = 0;
  // A line number, or an index into the names.
  std::int32_t Value = 0;
};

// The entry with the greatest address not above offset in a table sorted by address; -1 when
// every entry lies above it.
std::ptrdiff_t LastAtOrBelow(const std::vector<TVDAddressEntry>& table, std::uint32_t offset);
// Sorts by address, keeping the table order of equal addresses.
void SortByAddress(std::vector<TVDAddressEntry>& table);

// Procedures, lines and source files of a module, each sorted by address.
class TVDLocationTables {
public:
  std::int32_t AddName(std::string name);
  const std::string& NameAt(std::int32_t index) const;

  std::vector<TVDAddressEntry> Procedures;  // Value: name index
  std::vector<TVDAddressEntry> Lines;       // Value: line number
  std::vector<TVDAddressEntry> Sources;     // Value: name index

  // Procedure, line, source file and the line's distance from the procedure's first line at
  // offset, from entries at or after unitStart only.
  void Locate(std::uint32_t offset, std::uint32_t unitStart, TVDDebugLocation& location) const;

private:
  std::vector<std::string> names_;
};

// "head.tail".
std::string JoinDotted(std::string_view head, std::string_view tail);
// A name of the "@Unit@Class@Method$suffix" form as "Unit.Class.Method"; other names unchanged.
std::string UnmangleAtName(std::string_view name);
