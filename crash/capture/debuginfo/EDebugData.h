#pragma once
// A module's compiled-in data block "VDDATA" (its options and its compact debug data) and the
// lookup of a code address in that debug data. Pure byte work, built and fuzzed on the host:
// the block comes from a module's file and is not trusted. Every length, count and offset is
// checked against the bytes left; any overrun makes the whole block count as absent.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr std::uint32_t kDataBlockMarker = 0x100FAB10;
constexpr std::uint32_t kDataBlockMarkerOld = 0x000FAB10;
constexpr std::uint16_t kDataBlockNewestVersion = 6020;

// A routine the facility patches, found by its id.
struct TVDSymbolRecord {
  std::uint8_t Id = 0;
  std::uint32_t CodeOffset = 0;  // from the module's code base (module + 0x1000)
};

struct TVDDataBlock {
  std::uint16_t Version = 0;
  std::array<std::uint8_t, 8> ModuleInfo{};
  std::vector<TVDSymbolRecord> Symbols;
  std::vector<std::uint8_t> Options;    // the options stream, inflated
  std::vector<std::uint8_t> DebugData;  // the compact debug data
};

// The resource form. False, block untouched, when the block is absent: a wrong marker, a version
// above the newest, a length past the end, options that do not read, or a compressed part that
// does not inflate or inflates to nothing. Without readDebugData the debug data is left out.
bool ReadDataBlock(const std::uint8_t* data, std::size_t size, bool readDebugData, TVDDataBlock& block);

// The form appended to a module's file, which ends with the block's length L and the marker:
// from the file's last 8 bytes, L + 8 (what to read from the end), or 0 when the marker is not
// there.
constexpr std::size_t kAppendedDataBlockTrailer = 8;
std::size_t AppendedDataBlockSize(const std::uint8_t* last, std::size_t size);
// From the end of a module's file (at least L + 8 bytes of it): the version, the module
// information, the options stream as it is, the int32 size and the debug data, uncompressed.
// False, block untouched, on the same faults as the resource form.
bool ReadAppendedDataBlock(const std::uint8_t* data, std::size_t size, bool readDebugData, TVDDataBlock& block);

// What the names of a block's debug data need to become text.
struct TVDNameKey {
  std::uint16_t Version = 0;
  bool PasswordKnown = false;
  std::string Password;
};

// Our build step keeps a check of the names' password in the block's 8 bytes of module
// information: the first 8 bytes of the MD5 digest of "names check:" and the password (a digest
// that shares nothing with the cipher's key). A block whose module information is all zero
// carries no check.
std::array<std::uint8_t, 8> DebugPasswordCheck(const std::string& password);
// Whether names enciphered under the password read: a password is given and the block's check,
// when it has one, accepts it.
bool DebugPasswordFits(const TVDDataBlock& block, const std::string& password);

// One place of the compact debug data.
struct TVDPlace {
  std::string UnitName;
  std::string ClassName;
  std::string ProcedureName;
  std::int32_t Line = 0;
  std::int32_t LineOffset = 0;  // never below 0
};

// Whether a procedure's code (at a code offset) begins with a frame set-up that the procedure's
// lines count from (55 8B EC, or 53).
using TVDPrologueTest = std::function<bool(std::int64_t codeOffset)>;

// The debug data decoded once into sorted code ranges: a lookup is a binary search.
class TVDDebugIndex {
public:
  // False, and the index empty, when the data is damaged anywhere: the block counts as absent.
  bool Build(const std::uint8_t* data, std::size_t size, const TVDNameKey& key, const TVDPrologueTest& prologue);
  // codeOffset counts from the module's code base (module + 0x1000).
  bool Find(std::int64_t codeOffset, TVDPlace& place) const;
  std::size_t RangeCount() const { return ranges_.size(); }

private:
  struct TRange {
    std::int64_t Start = 0;  // code offsets, [Start, End)
    std::int64_t End = 0;
    std::uint32_t Procedure = 0;
    std::int32_t Line = 0;
  };
  struct TProcedure {
    std::uint32_t Unit = 0;
    std::string ClassName;
    std::string ProcedureName;
    std::int32_t FirstLine = 0;
  };
  std::vector<std::string> units_;
  std::vector<TProcedure> procedures_;
  std::vector<TRange> ranges_;
};

// The same lookup as the data is stored, unit after unit, without an index: what the index is
// measured and checked against. False when not found or when the data read up to the place is
// damaged.
bool FindInDebugData(const std::uint8_t* data, std::size_t size, const TVDNameKey& key, const TVDPrologueTest& prologue,
                     std::int64_t codeOffset, TVDPlace& place);

// What an export's name tells of its place: a mangled method name ("@Unit@Class@Method$...") or
// a dotted one gives unit (".pas" appended), class and procedure, answering kind 3; a plain name
// gives the procedure, kind 2; a name starting with "?" tells nothing, 0.
std::uint8_t PlaceFromExportName(std::string name, TVDPlace& place);
