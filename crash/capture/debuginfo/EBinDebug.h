#pragma once
// Binary "JDBG" debug data: header, variable-length number tables and packed names. Pure byte
// work over untrusted data: every table, number and name must end inside the block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crash/capture/debuginfo/EDebugTables.h"

inline constexpr std::size_t kJdbgHeaderSize = 34;

// One number of a table: 7 bits a byte, low group first, at most 5 bytes; false at the data's
// end or on a sixth byte. Advances offset past it.
bool ReadJdbgNumber(const TVDByteReader& data, std::size_t& offset, std::uint32_t& value);
// The name at a 1-based position of the names area; false when it does not end inside it.
bool ReadJdbgName(const TVDByteReader& names, std::uint32_t position, std::string& name);
// The checksum a block must carry: its 32-bit words summed with the checksum field counted as
// zero, rotated right by 8 bits.
std::uint32_t JdbgChecksum(const std::uint8_t* data, std::size_t size);

class TVDBinDebugScanner {
public:
  // Reads the whole block and decodes its tables once; the bytes are not kept.
  TVDBinDebugScanner(const std::uint8_t* data, std::size_t size);

  bool ValidFormat() const { return validFormat_; }
  // False when no unit starts at or below the offset.
  bool Locate(std::uint32_t offset, TVDDebugLocation& location) const;

private:
  bool Decode(const TVDByteReader& data);

  bool validFormat_ = false;
  std::vector<TVDAddressEntry> units_;  // Value: name index
  TVDLocationTables tables_;
};
