#pragma once
// The component's entry records as bytes: names as an archive may hold them, versions, the Zip64
// and UTF-8 extra blocks. Without <windows.h>: the host configuration builds it too.
#include <cstdint>
#include <string>
#include <string_view>

#include "zip/ZKLayout.h"

namespace zk {

// Sets both versions as the records demand: version needed by method, flag bit 5 and Zip64;
// version made by raised to 45 with Zip64 and back to 30 without. Versions above 45 stay.
void ApplyVersionRule(std::uint16_t& versionMadeBy, std::uint16_t& versionNeeded, std::uint16_t method,
                      std::uint16_t flag, bool zip64);

// A new entry name as the archive may take it: separators "\", no drive, share or leading ".\",
// at most 260 characters. Ok is false for a name that cannot be stored (empty, "..", devices'
// characters, a blank or "." at the end of a part, a part above 255 characters, ...).
struct TCleanName {
  std::wstring Name;
  bool Ok = false;
  std::wstring Note;  // what was changed or refused, for the trace
};
TCleanName CleanEntryName(std::wstring_view name);

// The stored form of a name: "/" separators, and characters a file system refuses written as
// "#$" and two hexadecimal digits.
std::wstring EscapeEntryName(std::wstring_view name);

// The Zip64 values of a central record, taken from the 0x0001 block only where the 32-bit (or
// 16-bit) field holds its sentinel. False when the block is too short for them.
struct TZip64Values {
  std::uint64_t Uncompressed = 0, Compressed = 0, Offset = 0;
  std::uint32_t StartDisk = 0;
};
bool ReadZip64Block(const TBytes& data, TZip64Values& values, bool uncompressed, bool compressed, bool offset,
                    bool startDisk);

// The Zip64 values of a central record from its extra field: 0 when it has none to give (version
// needed below 4.5, or no 0x0001 block), 1 when read, -1 when the block is too short for the
// fields that hold their sentinel or a value cannot be a size or offset.
int ReadCentralZip64(const TCentralFixed& c, std::string_view extra, TZip64Values& values);

// The UTF-8 text of a 0x7075 or 0x6375 block when it is usable for these stored bytes: version 1,
// CRC-32 of the stored bytes, and valid UTF-8 that is not empty. Empty otherwise.
std::string UsableUTF8Block(const TBytes& data, std::string_view stored);
// A 0x7075 or 0x6375 block's data for this UTF-8 text over these stored bytes.
TBytes MakeUTF8Block(const std::string& utf8, const std::string& stored);

}  // namespace zk
