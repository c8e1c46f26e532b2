/*
 * Reads a module's data block (marker, version, module info, symbols, options and debug data,
 * plain or zlib-compressed by version) and turns its debug data into source places for code
 * offsets. ReadUnits walks unit headers and hands each chosen unit's line table to
 * DecodeLineTable, which decodes variable-size steps into code ranges with the line and procedure
 * in force; TNames decodes names on the way, by XOR, by TEA with a known password, or as Base64
 * when unreadable. TVDDebugIndex::Build keeps every range, sorted, for repeated lookups, while
 * FindInDebugData decodes only the unit holding one offset and stops there.
 */
#include "crash/capture/debuginfo/EDebugData.h"

#include <algorithm>
#include <unordered_map>

#include "crash/capture/base/EBase64.h"
#include "crash/capture/base/EEncrypt.h"
#include "crash/capture/base/EHash.h"
#include "crash/capture/base/EOptionsStream.h"
#include "crash/capture/base/EZlib2.h"

namespace {

// Names of versions below 500 are XORed byte by byte with this value.
constexpr std::uint8_t kNameScramble = 0x5D;
// A unit is at least a name's length byte and four int32 values.
constexpr std::size_t kSmallestUnit = 17;
// Each symbol record takes this many bytes; a shorter tail of the symbols part is ignored.
constexpr std::size_t kSymbolRecordSize = 9;

// Reads little-endian values from a bounded buffer; a read past the end fails and moves nothing.
class TCursor {
public:
  TCursor() = default;
  TCursor(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
  std::size_t Left() const { return left_; }
  const std::uint8_t* Here() const { return data_; }

  // The bytes handed back point into the cursor's buffer; on failure nothing moves.
  bool Bytes(std::size_t count, const std::uint8_t*& bytes) {
    if (count > left_) return false;
    bytes = data_;
    data_ += count;
    left_ -= count;
    return true;
  }
  bool Skip(std::size_t count) {
    const std::uint8_t* dropped;
    return Bytes(count, dropped);
  }
  template <typename T>
  bool Int(T& value) {
    const std::uint8_t* p;
    if (!Bytes(sizeof(T), p)) return false;
    std::uint64_t raw = 0;
    // Bytes are assembled little-endian and then cast, so a signed type takes its two's-complement
    // value.
    for (std::size_t i = 0; i < sizeof(T); ++i) raw |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    value = static_cast<T>(raw);
    return true;
  }
  // A part of the given length, taken off this cursor; false when the length passes the end.
  bool Part(std::int64_t length, TCursor& part) {
    const std::uint8_t* p;
    if (length < 0 || !Bytes(static_cast<std::size_t>(length), p)) return false;
    part = TCursor(p, static_cast<std::size_t>(length));
    return true;
  }

private:
  const std::uint8_t* data_ = nullptr;
  std::size_t left_ = 0;
};

// zlib errors become false, and an empty result counts as failure too.
bool Inflate(const TCursor& part, std::vector<std::uint8_t>& out) {
  try {
    out = InflateBuffer(part.Here(), part.Left());
  } catch (const EZLibError&) {
    return false;
  }
  return !out.empty();
}

// Name fields: a length byte (from version 502 on, bit 7 marks a following qualifier field),
// then the stored bytes. Decoded names are kept by their stored bytes: a unit's and a class's
// name recur many times.
class TNames {
public:
  explicit TNames(const TVDNameKey& key) : key_(key) {}

  // A qualified name comes back as "qualifier.name".
  bool Read(TCursor& cursor, std::string& name) {
    bool qualified = false;
    if (!Field(cursor, qualified, name)) return false;
    if (!qualified) return true;
    std::string qualifier;
    // A qualifier has no qualifier of its own: a chain of them is damage, not a longer name.
    if (!Field(cursor, qualified, qualifier) || qualified) return false;
    name = qualifier + "." + name;
    return true;
  }
  // Below version 500 names are only XORed; from 500 on they need the password.
  bool Readable() const { return key_.Version < 500 || key_.PasswordKnown; }

private:
  bool Field(TCursor& cursor, bool& qualified, std::string& text) {
    std::uint8_t length = 0;
    if (!cursor.Int(length)) return false;
    // Up to version 501 the whole byte is the length (0 to 255); from 502 bit 7 flags a qualifier
    // and the length is 0 to 127, so 0x85 means five bytes with a qualifier after them.
    qualified = key_.Version > 501 && (length & 0x80) != 0;
    if (key_.Version > 501) length &= 0x7F;
    const std::uint8_t* bytes;
    if (!cursor.Bytes(length, bytes)) return false;
    std::string stored(reinterpret_cast<const char*>(bytes), length);
    auto known = cache_.find(stored);
    // The cache is keyed by the stored bytes, so a recurring cipher text is decoded once.
    if (known == cache_.end()) known = cache_.emplace(stored, Decode(stored)).first;
    text = known->second;
    return true;
  }

  std::string Decode(std::string text) const {
    if (key_.Version < 500) {
      for (char& c : text) c = static_cast<char>(c ^ kNameScramble);
    } else if (key_.PasswordKnown) {
      // Decryption runs in place over the stored bytes.
      TEADecryptCBCWithKey(key_.Password, text.data(), text.data(), text.size());
    } else {
      // Unreadable: "?" and the cipher text in Base64, never raw bytes; a log's XML form
      // deciphers it where the password is known.
      return "?" + EncodeBase64(text.data(), text.size());
    }
    return text;
  }

  const TVDNameKey& key_;
  std::unordered_map<std::string, std::string> cache_;
};

// Where a line table stands: the current line and code offset and the procedure in force.
struct TTableState {
  std::int32_t Line = 0;
  std::int64_t Code = 0;
  std::uint32_t ProcedureSerial = 0;  // 0 before the unit's first procedure
  std::string ClassName;
  std::string ProcedureName;
  std::int32_t ProcedureFirstLine = 0;
};

struct TUnitHeader {
  std::string Name;
  std::int32_t FirstLine = 0;
  std::int64_t Start = 0;  // code offsets, [Start, End)
  std::int64_t End = 0;
};

// Skip passes over a unit's table without decoding it; Stop ends the unit walk with success.
enum class TVisit { Skip, Decode, Stop };

// The first line that a procedure's line offsets count from.
std::int32_t ProcedureFirstLine(const std::string& name, std::int32_t line, std::int64_t code,
                                const TVDPrologueTest& prologue) {
  const bool lessOne = name == "Finalization" || (name != "Initialization" && !(prologue && prologue(code)));
  return lessOne ? static_cast<std::int32_t>(static_cast<std::uint32_t>(line) - 1u) : line;
}

void StartProcedure(const std::string& name, TTableState& state, const TVDPrologueTest& prologue) {
  // A leading dot sets only the procedure name and leaves the class in force; otherwise the first
  // dot splits, so "TForm1.Click" gives class TForm1 and procedure Click, and a name without a dot
  // clears the class.
  if (!name.empty() && name[0] == '.') {
    state.ProcedureName = name.substr(1);
  } else {
    const std::size_t dot = name.find('.');
    state.ClassName = dot == std::string::npos ? std::string() : name.substr(0, dot);
    state.ProcedureName = dot == std::string::npos ? name : name.substr(dot + 1);
  }
  if (!state.ProcedureName.empty() && state.ProcedureName[0] == '@') state.ProcedureName[0] = '_';
  state.ProcedureFirstLine = ProcedureFirstLine(state.ProcedureName, state.Line, state.Code, prologue);
  // The serial changes with every start, so a consumer sees a new procedure even when its name
  // repeats.
  ++state.ProcedureSerial;
}

// Decodes one unit's line table. onRange(start, end, state) sees each code range [start, end)
// with the line and procedure in force there, the last one up to the unit's end; it answers
// true to stop. False on damage.
template <typename TOnRange>
bool DecodeLineTable(TCursor table, std::uint16_t version, TNames& names, const TUnitHeader& unit,
                     const TVDPrologueTest& prologue, TOnRange onRange) {
  // Before any procedure starts, the unit's first line and start offset are in force.
  TTableState state;
  state.Line = unit.FirstLine;
  state.Code = unit.Start;
  state.ProcedureFirstLine = unit.FirstLine;
  while (table.Left() > 0) {
    std::uint8_t f = 0;
    table.Int(f);
    std::uint32_t lineStep = 0, codeStep = 0;
    bool starts = false;
    // One-byte step, no procedure start: line step from bits 6-7 (1 to 4), code step from bits 1-5
    // (1 to 32). Example: 0x42 gives a line step of 2 and a code step of 2.
    if ((f & 1) == 0) {
      lineStep = (f >> 6) + 1u;
      codeStep = ((f >> 1) & 0x1Fu) + 1u;
    } else if ((f & 2) == 0) {
      starts = true;
      lineStep = (f >> 5) + 1u;
      codeStep = ((f >> 2) & 7u) + 1u;
    } else {
      // Longer forms: bit 2 marks a procedure start; with bit 3 clear a second byte completes a
      // 16-bit value whose bits 11-15 give the line step (1 to 32) and bits 4-10 the code step (1
      // to 128).
      starts = (f & 4) != 0;
      if ((f & 8) == 0) {
        std::uint8_t high = 0;
        if (!table.Int(high)) return false;
        const std::uint32_t v = f | static_cast<std::uint32_t>(high) << 8;
        lineStep = (v >> 11) + 1u;
        codeStep = ((v >> 4) & 0x7Fu) + 1u;
      } else {
        // Four bytes give 28 bits above the four flag bits.
        std::uint8_t b1 = 0, b2 = 0, b3 = 0;
        if (!table.Int(b1) || !table.Int(b2) || !table.Int(b3)) return false;
        const std::uint32_t w = (f | static_cast<std::uint32_t>(b1) << 8 | static_cast<std::uint32_t>(b2) << 16 |
                                 static_cast<std::uint32_t>(b3) << 24) >>
                                4;
        // From version 423 on, this value announces two 16-bit steps that follow.
        if (w == 0x0FFEFFFE && version > 422) {
          std::uint16_t lines = 0, codes = 0;
          if (!table.Int(lines) || !table.Int(codes)) return false;
          lineStep = lines + 1u;
          codeStep = codes + 1u;
        } else {
          // The low 16 bits give the line step; a 12-bit code field of 4095 means the line moves
          // without covering code.
          lineStep = (w & 0xFFFFu) + 1u;
          const std::uint32_t code = (w >> 16) & 0xFFFu;
          codeStep = code == 4095 ? 0 : code + 1u;
        }
      }
    }
    const std::int64_t next = state.Code + codeStep;
    // A zero code step makes no range; onRange answering true ends decoding with success.
    if (codeStep != 0 && onRange(state.Code, next, state)) return true;
    // The line sum is unsigned, so it wraps instead of overflowing.
    state.Line = static_cast<std::int32_t>(static_cast<std::uint32_t>(state.Line) + lineStep);
    state.Code = next;
    // The procedure name follows the step bytes and takes effect from the next range, after this
    // step's line and code have moved.
    if (starts) {
      std::string name;
      if (!names.Read(table, name)) return false;
      StartProcedure(name, state, prologue);
    }
  }
  // The last range reaches the unit's end; its stop answer no longer matters.
  if (state.Code < unit.End) onRange(state.Code, unit.End, state);
  return true;
}

// Reads unit after unit; visit(header) says whether to decode its table (with onRange) or to
// stop. False on damage in what was read.
template <typename TOnUnit, typename TOnRange>
bool ReadUnits(const std::uint8_t* data, std::size_t size, const TVDNameKey& key, TNames& names,
               const TVDPrologueTest& prologue, TOnUnit visit, TOnRange onRange) {
  TCursor cursor(data, size);
  // Versions 405 to 499 have a length-prefixed part before the unit count, passed over.
  if (key.Version >= 405 && key.Version <= 499) {
    std::int32_t skipped = 0;
    TCursor part;
    if (!cursor.Int(skipped) || !cursor.Part(skipped, part)) return false;
  }
  std::int32_t count = 0;
  // A count that the remaining bytes cannot hold fails at once instead of reading on.
  if (!cursor.Int(count) || count < 0 || static_cast<std::size_t>(count) > cursor.Left() / kSmallestUnit) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    TUnitHeader unit;
    if (!names.Read(cursor, unit.Name)) return false;
    // An unreadable name gets "p" after its first character ("?x..." becomes "?px..."); a readable
    // one without a dot gets ".pas".
    if (!names.Readable()) unit.Name.insert(std::min<std::size_t>(1, unit.Name.size()), "p");
    else if (unit.Name.find('.') == std::string::npos) unit.Name += ".pas";
    std::int32_t start = 0, codeSize = 0, tableLength = 0;
    TCursor table;
    if (!cursor.Int(unit.FirstLine) || !cursor.Int(start) || !cursor.Int(codeSize) || !cursor.Int(tableLength) ||
        !cursor.Part(tableLength, table))
      return false;
    unit.Start = start;
    // A code size of zero or less gives the unit an empty range, so no offset lies in it.
    unit.End = codeSize > 0 ? unit.Start + codeSize : unit.Start;
    const TVisit what = visit(unit);
    if (what == TVisit::Stop) return true;
    if (what == TVisit::Decode) {
      bool found = false;
      // The wrapper remembers a stop so the unit walk ends too.
      auto range = [&](std::int64_t from, std::int64_t to, const TTableState& state) {
        found = onRange(unit, from, to, state);
        return found;
      };
      if (!DecodeLineTable(table, key.Version, names, unit, prologue, range)) return false;
      if (found) return true;
    }
  }
  return true;
}

bool IsDataBlockMarker(std::uint32_t marker) { return marker == kDataBlockMarker || marker == kDataBlockMarkerOld; }

bool ReadVersionAndInfo(std::uint16_t version, TCursor& cursor, TVDDataBlock& block) {
  // The stored version is normalized before it is checked against the newest supported one.
  block.Version = NormalizeOptionsVersion(version);
  const std::uint8_t* info;
  if (block.Version > kDataBlockNewestVersion || !cursor.Bytes(block.ModuleInfo.size(), info)) return false;
  std::copy(info, info + block.ModuleInfo.size(), block.ModuleInfo.begin());
  return true;
}

// An options stream stored as it is, whose own fields tell where it ends.
bool ReadPlainOptions(TCursor& cursor, TVDDataBlock& block) {
  std::size_t length = 0;
  const std::uint8_t* options;
  // The stream's own fields give its length; only that many bytes are taken.
  if (!OptionsStreamLength(cursor.Here(), cursor.Left(), block.Version, length) || !cursor.Bytes(length, options))
    return false;
  block.Options.assign(options, options + length);
  return true;
}

// The int32 size and the debug data.
bool ReadDebugPart(TCursor& cursor, TVDDataBlock& block) {
  std::int32_t debugLength = 0;
  TCursor debug;
  // A negative or overlong length fails in Part.
  if (!cursor.Int(debugLength) || !cursor.Part(debugLength, debug)) return false;
  block.DebugData.assign(debug.Here(), debug.Here() + debug.Left());
  return true;
}

void SetPlace(const std::string& unit, const TTableState& state, std::int32_t line, TVDPlace& place) {
  place.UnitName = unit;
  place.ClassName = state.ClassName;
  place.ProcedureName = state.ProcedureName;
  place.Line = line;
  const std::int64_t offset = static_cast<std::int64_t>(line) - state.ProcedureFirstLine;
  place.LineOffset = offset < 0 ? 0 : static_cast<std::int32_t>(offset);
}

}  // namespace

bool ReadDataBlock(const std::uint8_t* data, std::size_t size, bool readDebugData, TVDDataBlock& block) {
  TCursor cursor(data, size);
  std::uint32_t marker = 0;
  std::uint16_t version = 0;
  // A block starts with a 32-bit marker, either of the two accepted, then a 16-bit version.
  if (!cursor.Int(marker) || !IsDataBlockMarker(marker) || !cursor.Int(version)) return false;
  TVDDataBlock read;
  if (!ReadVersionAndInfo(version, cursor, read)) return false;
  // From version 6000 on, two more bytes follow the module info.
  if (read.Version >= 6000 && !cursor.Skip(2)) return false;

  // rest starts on the plain bytes and is switched to the inflated buffer for the compressed
  // layouts.
  TCursor rest = cursor;
  std::vector<std::uint8_t> inflated;
  // From version 500 on: a length-prefixed symbols part, a length-prefixed compressed options
  // part, then the remainder of the block as one compressed debug part.
  if (read.Version > 499) {
    std::int32_t symbolsLength = 0, optionsLength = 0;
    TCursor symbols, options;
    if (!cursor.Int(symbolsLength) || !cursor.Part(symbolsLength, symbols)) return false;
    // With at least 9 bytes left, the record reads cannot fail.
    while (symbols.Left() >= kSymbolRecordSize) {
      TVDSymbolRecord record;
      symbols.Int(record.Id);
      symbols.Int(record.CodeOffset);
      symbols.Skip(4);
      read.Symbols.push_back(record);
    }
    if (!cursor.Int(optionsLength) || !cursor.Part(optionsLength, options) || !Inflate(options, read.Options))
      return false;
    // Without debug data the remainder is never inflated.
    if (!readDebugData) {
      block = std::move(read);
      return true;
    }
    if (!Inflate(cursor, inflated)) return false;
    rest = TCursor(inflated.data(), inflated.size());
  } else if (read.Version >= 450) {
    // The options lie inside the compressed part too: it is inflated even without debug data.
    if (!Inflate(cursor, inflated)) return false;
    rest = TCursor(inflated.data(), inflated.size());
  }
  // Below version 500 the options come first in rest, plain from 450 on only after inflation;
  // below 450 nothing is inflated.
  if (read.Version < 500 && !ReadPlainOptions(rest, read)) return false;
  if (readDebugData && !ReadDebugPart(rest, read)) return false;
  // block is assigned only on success, so a failure leaves the caller's block as it was.
  block = std::move(read);
  return true;
}

std::size_t AppendedDataBlockSize(const std::uint8_t* last, std::size_t size) {
  TCursor cursor(last, size);
  std::uint32_t length = 0, marker = 0;
  // The trailer is a 32-bit length, then the marker; the answer counts the trailer too.
  if (size != kAppendedDataBlockTrailer || !cursor.Int(length) || !cursor.Int(marker) || !IsDataBlockMarker(marker))
    return 0;
  return std::size_t{length} + kAppendedDataBlockTrailer;
}

bool ReadAppendedDataBlock(const std::uint8_t* data, std::size_t size, bool readDebugData, TVDDataBlock& block) {
  if (size < kAppendedDataBlockTrailer) return false;
  const std::size_t whole = AppendedDataBlockSize(data + size - kAppendedDataBlockTrailer, kAppendedDataBlockTrailer);
  // A zero answer means no trailer; a size larger than the data is refused.
  if (whole == 0 || whole > size) return false;
  // The body lies just before the trailer and starts with the version, with no marker of its own.
  TCursor cursor(data + size - whole, whole - kAppendedDataBlockTrailer);
  std::uint16_t version = 0;
  TVDDataBlock read;
  // The appended form has no symbols and no compression: version, module info, plain options, then
  // debug data.
  if (!cursor.Int(version) || !ReadVersionAndInfo(version, cursor, read) || !ReadPlainOptions(cursor, read)) return false;
  if (readDebugData && !ReadDebugPart(cursor, read)) return false;
  block = std::move(read);
  return true;
}

std::array<std::uint8_t, 8> DebugPasswordCheck(const std::string& password) {
  // The check is the first 8 bytes of the MD5 digest of this prefix and the password.
  const std::string text = "names check:" + password;
  TMD5Digest digest;
  MD5(digest, text.data(), text.size());
  std::array<std::uint8_t, 8> check;
  std::copy(digest.begin(), digest.begin() + check.size(), check.begin());
  return check;
}

bool DebugPasswordFits(const TVDDataBlock& block, const std::string& password) {
  if (password.empty()) return false;
  // When the module info holds only zero bytes the block carries no check and any non-empty
  // password fits; otherwise the bytes must equal DebugPasswordCheck.
  const bool checked = std::any_of(block.ModuleInfo.begin(), block.ModuleInfo.end(), [](std::uint8_t b) { return b; });
  return !checked || block.ModuleInfo == DebugPasswordCheck(password);
}

bool TVDDebugIndex::Build(const std::uint8_t* data, std::size_t size, const TVDNameKey& key,
                          const TVDPrologueTest& prologue) {
  // Every build starts empty, so a second call never mixes in earlier data.
  units_.clear();
  procedures_.clear();
  ranges_.clear();
  TNames names(key);
  std::uint32_t serial = 0;
  auto unit = [&](const TUnitHeader& header) {
    units_.push_back(header.Name);
    // Each unit's line table starts a fresh state whose serial is 0, so a value no serial reaches
    // makes the first range of every unit record its procedure.
    serial = ~0u;
    return TVisit::Decode;
  };
  auto range = [&](const TUnitHeader& header, std::int64_t from, std::int64_t to, const TTableState& state) {
    // One procedures_ row per procedure change, shared by all its ranges.
    if (state.ProcedureSerial != serial) {
      serial = state.ProcedureSerial;
      procedures_.push_back({static_cast<std::uint32_t>(units_.size() - 1), state.ClassName, state.ProcedureName,
                             state.ProcedureFirstLine});
    }
    // Ranges are clipped to the unit's [Start, End); one that is empty after clipping is dropped.
    from = std::max(from, header.Start);
    to = std::min(to, header.End);
    if (from < to) ranges_.push_back({from, to, static_cast<std::uint32_t>(procedures_.size() - 1), state.Line});
    // Never stops, so the whole data is indexed.
    return false;
  };
  bool ok = ReadUnits(data, size, key, names, prologue, unit, range);
  // Ranges of all units are sorted by start; the stable sort keeps decode order among equal
  // starts, which the overlap test then rejects.
  std::stable_sort(ranges_.begin(), ranges_.end(), [](const TRange& a, const TRange& b) { return a.Start < b.Start; });
  // Units whose code overlaps have no single answer: such data is damaged.
  for (std::size_t i = 1; ok && i < ranges_.size(); ++i) ok = ranges_[i].Start >= ranges_[i - 1].End;
  // A failed or overlapping build is cleared, so Find answers false rather than from half an
  // index.
  if (!ok) {
    units_.clear();
    procedures_.clear();
    ranges_.clear();
  }
  return ok;
}

bool TVDDebugIndex::Find(std::int64_t codeOffset, TVDPlace& place) const {
  // The last range starting at or below the offset is the only candidate: with ranges [0,10) and
  // [10,20), offset 10 finds the second.
  auto after = std::upper_bound(ranges_.begin(), ranges_.end(), codeOffset,
                                [](std::int64_t offset, const TRange& range) { return offset < range.Start; });
  if (after == ranges_.begin()) return false;
  const TRange& range = *(after - 1);
  if (codeOffset >= range.End) return false;
  const TProcedure& procedure = procedures_[range.Procedure];
  // A state is rebuilt from the stored procedure so SetPlace works out the line offset as in a
  // direct lookup.
  TTableState state;
  state.ClassName = procedure.ClassName;
  state.ProcedureName = procedure.ProcedureName;
  state.ProcedureFirstLine = procedure.FirstLine;
  SetPlace(units_[procedure.Unit], state, range.Line, place);
  return true;
}

bool FindInDebugData(const std::uint8_t* data, std::size_t size, const TVDNameKey& key, const TVDPrologueTest& prologue,
                     std::int64_t codeOffset, TVDPlace& place) {
  TNames names(key);
  bool found = false;
  auto unit = [&](const TUnitHeader& header) {
    if (found) return TVisit::Stop;
    // Only a unit whose [Start, End) holds the offset has its table decoded.
    return codeOffset >= header.Start && codeOffset < header.End ? TVisit::Decode : TVisit::Skip;
  };
  auto range = [&](const TUnitHeader& header, std::int64_t from, std::int64_t to, const TTableState& state) {
    if (codeOffset < from || codeOffset >= to) return false;
    SetPlace(header.Name, state, state.Line, place);
    found = true;
    return true;
  };
  return ReadUnits(data, size, key, names, prologue, unit, range) && found;
}

std::uint8_t PlaceFromExportName(std::string name, TVDPlace& place) {
  // A name like "@Unit@TForm@Click$qqrv" loses the leading "@" and everything from the first "$"
  // (all the rest when there is none), leaving "Unit.TForm.Click" after the remaining "@" become
  // dots.
  if (name.size() >= 2 && name[0] == '@' && name[1] != '$') {
    name = name.substr(1, name.find('$') - 1);
    if (!name.empty() && name.back() == '@') name.pop_back();
    const std::size_t twice = name.find("@@");
    // In "@@" the second "@" becomes "_", so "Unit@@Foo" ends as "Unit._Foo".
    if (twice != std::string::npos) name[twice + 1] = '_';
    std::replace(name.begin(), name.end(), '@', '.');
  }
  if (name.find('@') == std::string::npos && name.find('.') != std::string::npos) {
    // The first dot ends the unit and the last starts the procedure; what lies between, dots
    // included, is the class. This answers 3; a bare procedure name answers 2.
    const std::size_t first = name.find('.'), last = name.rfind('.');
    place.UnitName = name.substr(0, first) + ".pas";
    place.ClassName = first == last ? std::string() : name.substr(first + 1, last - first - 1);
    place.ProcedureName = name.substr(last + 1);
    return 3;
  }
  // An empty name, one starting with "?" or one still holding "@" gives no place and answers 0.
  if (name.empty() || name[0] == '?' || name.find('@') != std::string::npos) return 0;
  place.ProcedureName = name;
  return 2;
}
