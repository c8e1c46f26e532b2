/*
 * Tests the reader of compact debug data and of the blocks that carry it. TDebugWriter builds
 * units and line tables by hand, and Find compares every TVDDebugIndex lookup with
 * FindInDebugData's scan of the stored bytes. The cases cover record forms, class and qualifier
 * names, enciphered names with and without the password, two threads deciphering under different
 * keys, line offsets, whole blocks read from a resource or appended to a file, and damaged or
 * truncated input, which must read as absent.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crash/capture/debuginfo/EDebugData.h"
#include "crash/capture/base/EBase64.h"
#include "crash/capture/base/EEncrypt.h"
#include "crash/capture/base/EOptionsStream.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// The password used both by the writer's names and by Key.
constexpr char kPassword[] = "test names";

// Compact debug data written by hand. Names of versions 405-499 are XORed; from version 502 on
// they are enciphered, and a name shorter than a cipher block is its own cipher text's cipher
// text (it is XORed with the enciphered vector), which spares the test an encoder.
class TDebugWriter {
public:
  // Lays out the header: for versions 405-499 an empty leading part, then a unit count of zero,
  // which Unit raises in place at countAt_.
  explicit TDebugWriter(std::uint16_t version, std::string password = kPassword)
      : version_(version), password_(std::move(password)) {
    if (version >= 405 && version <= 499) Int32(0);  // the skipped leading part, empty
    countAt_ = bytes_.size();
    Int32(0);
  }
  TBytes& Bytes() { return bytes_; }

  // Little-endian, low byte first, as the reader expects.
  void Int32(std::int32_t value) {
    for (int i = 0; i < 4; ++i)
      bytes_.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i)));
  }
  void Name(const std::string& name, bool qualified = false) { Field(bytes_, name, qualified); }
  // Appends the name, then the first line, code start, code size and table length as 32-bit
  // values, then the table, and adds one to the unit count.
  void Unit(const std::string& name, std::int32_t firstLine, std::int32_t start, std::int32_t size,
            const TBytes& table) {
    Name(name);
    for (std::int32_t value : {firstLine, start, size, static_cast<std::int32_t>(table.size())}) Int32(value);
    bytes_.insert(bytes_.end(), table.begin(), table.end());
    std::uint32_t count = 0;
    // The count is read and written through memcpy because countAt_ is a byte offset in the
    // vector.
    std::memcpy(&count, bytes_.data() + countAt_, 4);
    ++count;
    std::memcpy(bytes_.data() + countAt_, &count, 4);
  }
  // A name field for a line table.
  TBytes NameField(const std::string& name, bool qualified = false) {
    TBytes field;
    Field(field, name, qualified);
    return field;
  }

private:
  void Field(TBytes& out, const std::string& name, bool qualified) {
    std::string stored = name;
    // Below version 500 each byte is XORed with 0x5D. From 500 on, the name goes through
    // TEADecryptCBCWithKey under the writer's password.
    if (version_ < 500) {
      for (char& c : stored) c = static_cast<char>(c ^ 0x5D);
    } else {
      EXPECT_LT(stored.size(), 8u) << "names of the test must fit a partial block";
      TEADecryptCBCWithKey(password_, stored.data(), stored.data(), stored.size());
    }
    // The length sits in the low bits and the top bit marks a qualified name. For example, "Run"
    // qualified gives 0x83.
    out.push_back(static_cast<std::uint8_t>(stored.size() | (qualified ? 0x80 : 0)));
    out.insert(out.end(), stored.begin(), stored.end());
  }

  std::uint16_t version_;
  std::string password_;
  TBytes bytes_;
  // Where the unit count sits: byte 4 after the leading part for versions 405-499, byte 0 for the
  // others.
  std::size_t countAt_ = 0;
};

// The key that matches the writer's default password.
TVDNameKey Key(std::uint16_t version) { return {version, true, kPassword}; }

// Code that begins with push ebp; mov ebp, esp at every offset, or nowhere.
bool FramedEverywhere(std::int64_t) { return true; }
bool FramedNowhere(std::int64_t) { return false; }

// Every test that goes through Find also checks that the index and the scan agree on the line, the
// procedure and the line offset. The value returned is the index's answer.
TVDPlace Find(const TBytes& data, std::uint16_t version, std::int64_t offset,
              const TVDPrologueTest& prologue = FramedEverywhere) {
  TVDDebugIndex index;
  EXPECT_TRUE(index.Build(data.data(), data.size(), Key(version), prologue));
  TVDPlace place, linear;
  EXPECT_TRUE(index.Find(offset, place)) << "offset " << offset;
  EXPECT_TRUE(FindInDebugData(data.data(), data.size(), Key(version), prologue, offset, linear)) << "offset " << offset;
  EXPECT_EQ(place.Line, linear.Line);
  EXPECT_EQ(place.ProcedureName, linear.ProcedureName);
  EXPECT_EQ(place.LineOffset, linear.LineOffset);
  return place;
}

TEST(EDebugData, RecordFormsStepLineAndCode) {
  struct TRow {
    std::uint16_t version;
    TBytes record;
    bool starts;  // a procedure name follows the record
    std::int32_t lineStep;
    std::int32_t codeStep;
  };
  const TRow rows[] = {
      {450, {0x00}, false, 1, 1},
      {450, {0xFE}, false, 4, 32},
      {450, {0x11}, true, 1, 5},
      {450, {0xF7, 0xFF}, true, 32, 128},  // the 16-bit form
      {450, {0x0B, 0x00, 0x00, 0x20}, false, 1, 0x201},
      {450, {0x0F, 0x00, 0xF0, 0xFF}, true, 1, 0},                             // code field 4095: no code step
      {450, {0xEB, 0xFF, 0xEF, 0xFF, 0x09, 0x00, 0x13, 0x00}, false, 10, 20},  // the escape
      {422, {0xEB, 0xFF, 0xEF, 0xFF}, false, 0xFFFF, 0xFFF},                   // no escape up to 422
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "record " << int{row.record[0]} << " version " << row.version);
    TDebugWriter writer(row.version);
    TBytes table = row.record;
    if (row.starts) {
      const TBytes name = writer.NameField("Proc");
      table.insert(table.end(), name.begin(), name.end());
    }
    writer.Unit("u.cpp", 100, 0x10, 0x100000, table);
    // A record with no code step covers no code, so offset 0x10 already lies past it and cannot
    // show the first line.
    if (row.codeStep != 0) {
      EXPECT_EQ(Find(writer.Bytes(), row.version, 0x10).Line, 100);
    }
    const TVDPlace after = Find(writer.Bytes(), row.version, 0x10 + row.codeStep);
    EXPECT_EQ(after.Line, 100 + row.lineStep);
    EXPECT_EQ(after.ProcedureName, row.starts ? "Proc" : "");
  }
}

TEST(EDebugData, ProceduresTakeClassAndNameFromTheirField) {
  TDebugWriter writer(450);
  TBytes table = {0x01};  // procedure start, steps 1 and 1
  for (const char* name : {"TFoo.Bar", ".Baz", "@Init", "Plain"}) {
    const TBytes field = writer.NameField(name);
    table.insert(table.end(), field.begin(), field.end());
    table.push_back(0x05);  // procedure start, code step 2
  }
  // Drops the last code step, so the table ends right after the name "Plain".
  table.pop_back();
  writer.Unit("Unit1", 10, 0, 100, table);
  struct TRow {
    std::int64_t offset;
    const char* className;
    const char* procedure;
  } const rows[] = {{0, "", ""}, {1, "TFoo", "Bar"}, {3, "TFoo", "Baz"}, {5, "", "_Init"}, {7, "", "Plain"}};
  // Each start moves the code by 1, then by 2. Offset 0 lies before the first start and has no
  // names. 1 is TFoo.Bar, and 3 is .Baz, which keeps the class TFoo. 5 is @Init, read as _Init
  // with no class, and 7 is Plain.
  for (const TRow& row : rows) {
    const TVDPlace place = Find(writer.Bytes(), 450, row.offset);
    EXPECT_EQ(place.UnitName, "Unit1.pas");  // a unit without extension is a Pascal unit
    EXPECT_EQ(place.ClassName, row.className) << row.offset;
    EXPECT_EQ(place.ProcedureName, row.procedure) << row.offset;
  }
}

TEST(EDebugData, EncipheredNamesAndTheirQualifier) {
  TDebugWriter writer(6020);
  TBytes table = {0x01};
  // "Run" is marked qualified, so the next field, "TJob", becomes its class.
  const TBytes name = writer.NameField("Run", true), qualifier = writer.NameField("TJob");
  table.insert(table.end(), name.begin(), name.end());
  table.insert(table.end(), qualifier.begin(), qualifier.end());
  writer.Unit("a.cpp", 7, 0, 50, table);
  const TVDPlace place = Find(writer.Bytes(), 6020, 20);
  EXPECT_EQ(place.UnitName, "a.cpp");
  EXPECT_EQ(place.ClassName, "TJob");
  EXPECT_EQ(place.ProcedureName, "Run");
  EXPECT_EQ(place.Line, 8);

  TVDDebugIndex index;
  TVDPlace hidden;
  // The build still succeeds without the password. Names it cannot read are given as "?" and the
  // Base64 of the stored bytes.
  ASSERT_TRUE(index.Build(writer.Bytes().data(), writer.Bytes().size(), {6020, false, ""}, FramedEverywhere));
  ASSERT_TRUE(index.Find(20, hidden));
  // Without the password: "?" and the cipher text in Base64 ("a.cpp" enciphered), with "p"
  // inserted as unreadable unit names have it.
  std::string unit = "a.cpp", procedure = "Run";
  // The stored bytes are made the same way the writer makes them, so the expected Base64 can be
  // built here.
  TEADecryptCBCWithKey(kPassword, unit.data(), unit.data(), unit.size());
  TEADecryptCBCWithKey(kPassword, procedure.data(), procedure.data(), procedure.size());
  EXPECT_EQ(hidden.UnitName, "?p" + EncodeBase64String(unit));
  EXPECT_EQ(hidden.ProcedureName, "?" + EncodeBase64String(procedure));
  std::string scope = "TJob";
  TEADecryptCBCWithKey(kPassword, scope.data(), scope.data(), scope.size());
  EXPECT_EQ(hidden.ClassName, "?" + EncodeBase64String(scope));
}

TEST(EDebugData, NamesOfTwoThreadsDecipherUnderTheirOwnKeys) {
  // Lookups and the log reader decipher at once under different passwords: the key cache is
  // shared, so each must set its key and decipher under one lock.
  auto work = [](const std::string& password, const std::string& unit, int& good) {
    TDebugWriter writer(6020, password);
    writer.Unit(unit, 1, 0, 8, {0x00});
    // Many rounds in each thread, so the two threads' builds and lookups overlap.
    for (int i = 0; i < 3000; ++i) {
      TVDDebugIndex index;
      TVDPlace place;
      if (index.Build(writer.Bytes().data(), writer.Bytes().size(), {6020, true, password}, FramedEverywhere) &&
          index.Find(0, place) && place.UnitName == unit)
        ++good;
    }
  };
  int good1 = 0, good2 = 0;
  std::thread other(work, "first password", "one.c", std::ref(good1));
  work("second password", "two.c", good2);
  other.join();
  // Every round in both threads finds its own unit's name.
  EXPECT_EQ(good1, 3000);
  EXPECT_EQ(good2, 3000);
}

TEST(EDebugData, LineOffsetCountsFromTheProcedureFirstLine) {
  // The same lines in "Finalization" and in "Work": an address three lines into the procedure.
  auto offsetIn = [](const char* procedure, const TVDPrologueTest& prologue) {
    TDebugWriter writer(450);
    TBytes table = {0x01};
    const TBytes field = writer.NameField(procedure);
    table.insert(table.end(), field.begin(), field.end());
    table.insert(table.end(), {0x40, 0x00});  // two lines on, then one
    writer.Unit("u.cpp", 20, 0, 100, table);
    return Find(writer.Bytes(), 450, 10, prologue).LineOffset;
  };
  // Whether the result is 3 or 4 depends on the procedure's name and on whether its code starts
  // with the frame prologue.
  EXPECT_EQ(offsetIn("Work", FramedEverywhere), 3);
  EXPECT_EQ(offsetIn("Finalization", FramedEverywhere), 4);
  EXPECT_EQ(offsetIn("Work", FramedNowhere), 4);
  EXPECT_EQ(offsetIn("Initialization", FramedNowhere), 3);
}

TEST(EDebugData, IndexAgreesWithTheStoredOrderAtEveryOffset) {
  TDebugWriter writer(450);
  TBytes first = {0x01};
  const TBytes a = writer.NameField("A.Go"), b = writer.NameField("B.Stop");
  first.insert(first.end(), a.begin(), a.end());
  first.insert(first.end(), {0x42, 0x8A, 0x05});
  first.insert(first.end(), b.begin(), b.end());
  first.push_back(0x00);
  writer.Unit("one.cpp", 1, 0, 40, first);
  writer.Unit("two.cpp", 50, 60, 0, {0x00});  // no code: never answers
  writer.Unit("three.cpp", 90, 40, 30, {0xC8, 0x0E});
  const TBytes& data = writer.Bytes();
  TVDDebugIndex index;
  ASSERT_TRUE(index.Build(data.data(), data.size(), Key(450), FramedEverywhere));
  // The loop runs from before the first unit to past the last. Only [0, 70) answers: one.cpp
  // covers 0-40 and three.cpp covers 40-70, while two.cpp has no code.
  for (std::int64_t offset = -5; offset < 80; ++offset) {
    TVDPlace indexed, linear;
    const bool inIndex = index.Find(offset, indexed);
    // An assertion, so the first offset where the two disagree stops the loop.
    ASSERT_EQ(inIndex, FindInDebugData(data.data(), data.size(), Key(450), FramedEverywhere, offset, linear)) << offset;
    EXPECT_EQ(inIndex, offset >= 0 && offset < 70) << offset;
    if (!inIndex) continue;
    EXPECT_EQ(indexed.UnitName, linear.UnitName) << offset;
    EXPECT_EQ(indexed.ClassName, linear.ClassName) << offset;
    EXPECT_EQ(indexed.ProcedureName, linear.ProcedureName) << offset;
    EXPECT_EQ(indexed.Line, linear.Line) << offset;
    EXPECT_EQ(indexed.LineOffset, linear.LineOffset) << offset;
  }
}

// --- whole blocks ---------------------------------------------------------------------------------

TBytes Compressed(const TBytes& data) {
  // compressBound gives room for the worst case, and the resize cuts the buffer to the size
  // compress reports.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  TBytes out(size);
  EXPECT_EQ(compress(out.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
  out.resize(size);
  return out;
}

void PutInt32(TBytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The defaults make a sound block. Each test row changes one field, or a delta, to damage it.
struct TBlockParts {
  std::uint32_t marker = kDataBlockMarker;
  std::uint16_t version = 6020;
  // Nine, to match the nine bytes of the single symbol that Block writes.
  std::int32_t symbolsLength = 9;
  std::int32_t optionsDelta = 0;  // added to the options part's stored length
  std::int32_t debugDelta = 0;    // added to the debug data's stored size
};

TBytes DebugSample() {
  TDebugWriter writer(6020);
  TBytes table = {0x01};
  const TBytes name = writer.NameField("Main");
  table.insert(table.end(), name.begin(), name.end());
  writer.Unit("m.cpp", 3, 0, 64, table);
  return writer.Bytes();
}

// The layout is the marker, a 2-byte version, 10 zero bytes, the symbol list with its length, the
// compressed options with their stored length, and then one compressed part. That part holds the
// debug data's size followed by the data.
TBytes Block(const TBlockParts& parts, const TBytes& debug = DebugSample()) {
  TBytes out;
  PutInt32(out, parts.marker);
  out.push_back(static_cast<std::uint8_t>(parts.version));
  out.push_back(static_cast<std::uint8_t>(parts.version >> 8));
  out.insert(out.end(), 10, 0);  // module information and the two bytes of version 6000 on
  PutInt32(out, static_cast<std::uint32_t>(parts.symbolsLength));
  out.insert(out.end(), {1, 0x34, 0x12, 0, 0, 0, 0, 0, 0});  // id 1 at code offset 0x1234
  TBytes options;
  WriteOptionsStream(TVidedoOptionsData(), options);
  const TBytes packed = Compressed(options);
  // The stored length is the packed size plus the delta, so a nonzero delta makes it point past
  // the part or stop short of it.
  PutInt32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(packed.size()) + parts.optionsDelta));
  out.insert(out.end(), packed.begin(), packed.end());
  TBytes rest;
  PutInt32(rest, static_cast<std::uint32_t>(static_cast<std::int32_t>(debug.size()) + parts.debugDelta));
  rest.insert(rest.end(), debug.begin(), debug.end());
  const TBytes packedRest = Compressed(rest);
  out.insert(out.end(), packedRest.begin(), packedRest.end());
  return out;
}

TEST(EDebugData, ReadsTheBlockItsOptionsAndDebugData) {
  const TBytes bytes = Block({});
  TVDDataBlock block;
  ASSERT_TRUE(ReadDataBlock(bytes.data(), bytes.size(), true, block));
  EXPECT_EQ(block.Version, 6020);
  ASSERT_EQ(block.Symbols.size(), 1u);
  EXPECT_EQ(block.Symbols[0].Id, 1);
  EXPECT_EQ(block.Symbols[0].CodeOffset, 0x1234u);
  TVidedoOptionsData options;
  // Changed first, so the equality below shows that ReadOptionsStream replaced it with the
  // default.
  options.MailSubject = "changed";
  ASSERT_TRUE(ReadOptionsStream(block.Options.data(), block.Options.size(), block.Version, options));
  EXPECT_EQ(options, TVidedoOptionsData());
  EXPECT_EQ(block.DebugData, DebugSample());
}

TEST(EDebugData, DamagedBlocksAreAbsent) {
  TDebugWriter chain(6020);
  TBytes chained = {0x01};
  for (const char* part : {"Run", "TJob", "ns"}) {
    // Every part except "ns" is marked qualified, so Run is qualified by TJob, which is itself
    // qualified.
    const TBytes field = chain.NameField(part, std::string(part) != "ns");
    chained.insert(chained.end(), field.begin(), field.end());
  }
  chain.Unit("a.cpp", 1, 0, 10, chained);

  TDebugWriter manyUnits(6020);
  manyUnits.Unit("a.cpp", 1, 0, 10, {0x00});
  TBytes hugeCount = manyUnits.Bytes();
  // At version 6020 there is no leading part, so byte 0 is the low byte of the unit count.
  hugeCount[0] = 0xFF;  // 255 units claimed, one present

  TBytes longTable = DebugSample();
  // The count takes bytes 0-3 and the length byte with five name bytes take 4-9. Four 32-bit
  // fields follow from byte 10, and the fourth starts at 22.
  longTable[22] += 100;  // the table length, past the end

  TBytes longName = DebugSample();
  longName[4] = 0x7F;  // the unit name's length, past the end

  struct TRow {
    const char* what;
    TBlockParts parts;
    TBytes debug;
  } const rows[] = {
      {"wrong marker", {0x200FAB10}, DebugSample()},
      {"version above the newest", {kDataBlockMarker, 6021}, DebugSample()},
      {"symbol list past the end", {kDataBlockMarker, 6020, 0x7FFFFFF0}, DebugSample()},
      {"negative symbol list", {kDataBlockMarker, 6020, -1}, DebugSample()},
      {"options part past the end", {kDataBlockMarker, 6020, 9, 1 << 20}, DebugSample()},
      {"options part cut short", {kDataBlockMarker, 6020, 9, -3}, DebugSample()},
      {"debug data past the end", {kDataBlockMarker, 6020, 9, 0, 1}, DebugSample()},
      {"unit count past the end", {}, hugeCount},
      {"line table past the end", {}, longTable},
      {"name past the end", {}, longName},
      {"a qualifier chain", {}, chain.Bytes()},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.what);
    const TBytes bytes = Block(row.parts, row.debug);
    TVDDataBlock block;
    // Some rows already fail here, which is enough. A block that does read must then fail the
    // index build and leave no ranges.
    if (!ReadDataBlock(bytes.data(), bytes.size(), true, block)) continue;
    TVDDebugIndex index;
    EXPECT_FALSE(index.Build(block.DebugData.data(), block.DebugData.size(), Key(block.Version), FramedEverywhere));
    EXPECT_EQ(index.RangeCount(), 0u);
  }

  // Every truncation of a sound block, and of its debug data.
  const TBytes whole = Block({});
  // Every shorter prefix of a sound block, down to zero bytes, must fail to read.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    TVDDataBlock block;
    EXPECT_FALSE(ReadDataBlock(whole.data(), size, true, block)) << size;
  }
  const TBytes debug = DebugSample();
  for (std::size_t size = 0; size < debug.size(); ++size) {
    TVDDebugIndex index;
    EXPECT_FALSE(index.Build(debug.data(), size, Key(6020), FramedEverywhere)) << size;
  }
}

// A module's file with a block appended: the version, the module information, the options
// stream as it is, the debug data, then the block's length and the marker. lengthDelta changes
// the stored length.
TBytes AppendedFile(std::uint32_t marker = kDataBlockMarker, std::int32_t lengthDelta = 0) {
  TBytes file = {'M', 'Z', 0x90, 0, 3, 0, 0, 0};  // the image the block follows
  TBytes block = {0x84, 0x17};                   // 6020
  block.insert(block.end(), 8, 0);
  WriteOptionsStream(TVidedoOptionsData(), block);
  const TBytes debug = DebugSample();
  PutInt32(block, static_cast<std::uint32_t>(debug.size()));
  block.insert(block.end(), debug.begin(), debug.end());
  file.insert(file.end(), block.begin(), block.end());
  // The stored length is the block's size plus lengthDelta. The marker comes last, after it.
  PutInt32(file, static_cast<std::uint32_t>(static_cast<std::int32_t>(block.size()) + lengthDelta));
  PutInt32(file, marker);
  return file;
}

TEST(EDebugData, ReadsABlockAppendedToTheFile) {
  const TBytes file = AppendedFile();
  // Only the 8-byte image is left out of the size, which is the block plus its 8-byte trailer of
  // length and marker.
  EXPECT_EQ(AppendedDataBlockSize(file.data() + file.size() - 8, 8), file.size() - 8);
  TVDDataBlock block;
  ASSERT_TRUE(ReadAppendedDataBlock(file.data(), file.size(), true, block));
  EXPECT_EQ(block.Version, 6020);
  TBytes options;
  WriteOptionsStream(TVidedoOptionsData(), options);
  EXPECT_EQ(block.Options, options);
  EXPECT_EQ(block.DebugData, DebugSample());
  TVDPlace place;
  TVDDebugIndex index;
  ASSERT_TRUE(index.Build(block.DebugData.data(), block.DebugData.size(), Key(block.Version), FramedEverywhere));
  EXPECT_TRUE(index.Find(0, place));
  // Only the end of the file is needed.
  TVDDataBlock fromEnd;
  // The pointer starts past the image. With false the debug data is not read, so DebugData stays
  // empty.
  EXPECT_TRUE(ReadAppendedDataBlock(file.data() + 8, file.size() - 8, false, fromEnd));
  EXPECT_TRUE(fromEnd.DebugData.empty());
}

TEST(EDebugData, DamagedAppendedBlocksAreAbsent) {
  // The block's 2 bytes of version and 8 of module information alone.
  const auto headerOnly = 10 - static_cast<std::int32_t>(AppendedFile().size() - 16);
  struct TRow {
    const char* what;
    TBytes file;
  } const rows[] = {
      {"no marker at the end", AppendedFile(0x200FAB10)},
      {"length past the file's start", AppendedFile(kDataBlockMarker, 9)},
      {"length that leaves only the header", AppendedFile(kDataBlockMarker, headerOnly)},
  };
  for (const TRow& row : rows) {
    TVDDataBlock block;
    EXPECT_FALSE(ReadAppendedDataBlock(row.file.data(), row.file.size(), true, block)) << row.what;
  }
  // A file cut anywhere from its end loses the marker or the block.
  const TBytes whole = AppendedFile();
  for (std::size_t size = 0; size < whole.size(); ++size) {
    TVDDataBlock block;
    EXPECT_FALSE(ReadAppendedDataBlock(whole.data(), size, true, block)) << size;
  }
}

TEST(EDebugData, OlderResourceBlocksWhoseOptionsOrRestDoNotReadAreAbsent) {
  TBytes header;
  PutInt32(header, kDataBlockMarker);
  struct TRow {
    std::uint16_t version;
    TBytes rest;
  } const rows[] = {
      {460, {0x78, 0x9C, 0x01, 0x02}},  // a compressed part that does not inflate
      {460, Compressed({})},            // one that inflates to nothing
      {440, {0x01, 0x00, 0x30}},        // options cut short, stored as they are
  };
  // Each block is the marker, the version, 8 zero bytes of module information and the row's
  // remaining bytes.
  for (const TRow& row : rows) {
    TBytes bytes = header;
    bytes.push_back(static_cast<std::uint8_t>(row.version));
    bytes.push_back(static_cast<std::uint8_t>(row.version >> 8));
    bytes.insert(bytes.end(), 8, 0);
    bytes.insert(bytes.end(), row.rest.begin(), row.rest.end());
    TVDDataBlock block;
    EXPECT_FALSE(ReadDataBlock(bytes.data(), bytes.size(), false, block)) << row.version;
  }
}

TEST(EDebugData, ThePasswordCheckTakesOnlyItsPassword) {
  TVDDataBlock checked, unchecked;
  // The check is kept in the block's ModuleInfo. A block without one accepts any password that is
  // not empty.
  checked.ModuleInfo = DebugPasswordCheck("right");
  struct TRow {
    const TVDDataBlock* block;
    const char* password;
    bool fits;
  } const rows[] = {
      {&checked, "right", true},    {&checked, "wrong", false}, {&checked, "", false},
      {&unchecked, "any", true},    {&unchecked, "", false},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(DebugPasswordFits(*rows[i].block, rows[i].password), rows[i].fits) << "row " << i;
  // The check tells letter case apart.
  EXPECT_NE(DebugPasswordCheck("right"), DebugPasswordCheck("Right"));
}

TEST(EDebugData, ExportNamesTellWhatTheyCan) {
  struct TRow {
    const char* name;
    std::uint8_t kind;
    const char* unit;
    const char* className;
    const char* procedure;
  } const rows[] = {
      {"@Forms@TApplication@HandleException$qqrp14System@TObject", 3, "Forms.pas", "TApplication", "HandleException"},
      {"@Sysutils@Format$qqrx17System@AnsiStringpx14System@TVarRecxi", 3, "Sysutils.pas", "", "Format"},
      {"Unit1.TForm1.Click", 3, "Unit1.pas", "TForm1", "Click"},
      {"ZE_Exec", 2, "", "", "ZE_Exec"},
      {"?Run@TJob@@QAEXXZ", 0, "", "", ""},
      {"_Work@8", 0, "", "", ""},
  };
  // Mangled names and dotted Unit.Class.Proc names give kind 3, with ".pas" added to the unit. A
  // bare name gives kind 2 and a procedure only. The last two rows give kind 0 and leave the place
  // empty.
  for (const TRow& row : rows) {
    TVDPlace place;
    EXPECT_EQ(PlaceFromExportName(row.name, place), row.kind) << row.name;
    EXPECT_EQ(place.UnitName, row.unit) << row.name;
    EXPECT_EQ(place.ClassName, row.className) << row.name;
    EXPECT_EQ(place.ProcedureName, row.procedure) << row.name;
  }
}

}  // namespace
