// The map, TD32 and JDBG readers on data converted from the sample library's DWARF (held to
// addr2line's answers), on hand-made rows of each format, and on damaged data.
#include <gtest/gtest.h>

#include <functional>

#include "crash/capture/debuginfo/EBinDebug.h"
#include "crash/capture/debuginfo/EMapScanner.h"
#include "crash/capture/debuginfo/ETD32.h"
#include "tests/crashcapture/DebugFixtures.h"
#include "tests/support/Bytes.h"

using namespace debug_fixtures;
using testsupport::Put16;
using testsupport::Put32;

namespace {

// Readers take offsets from the start of the code section, which these tests place at this RVA,
// while the expected rows carry RVAs: for example, RVA 0x14C0 becomes offset 0x4C0.
constexpr std::uint32_t kTextRva = 0x1000;

// Reinterprets the string's own buffer without copying, so the pointer is only usable while that
// string is alive and unchanged.
const std::uint8_t* Bytes(const std::string& data) { return reinterpret_cast<const std::uint8_t*>(data.data()); }

std::uint32_t Get32(const std::string& data, std::size_t at) {
  // The value starts at 0 and is returned as U32 leaves it; the success flag of U32 is ignored.
  std::uint32_t value = 0;
  TVDByteReader(Bytes(data), data.size()).U32(at, value);
  return value;
}

// Every expected address resolved by locate as addr2line named it, the procedure after its unit.
void ExpectAddr2lineAnswers(const std::function<bool(std::uint32_t, TVDDebugLocation&)>& locate) {
  const auto rows = ExpectedRows();
  // A floor on the row count keeps a missing or empty fixture from passing with nothing checked.
  ASSERT_GT(rows.size(), 1000u);
  int wrong = 0;
  for (const Expected& row : rows) {
    TVDDebugLocation location;
    const bool found = locate(row.Rva - kTextRva, location);
    // A row matches only if the lookup succeeds and all four fields agree; the procedure is
    // qualified by its unit, so unit X with function F must come back as "X.F".
    const bool same = found && location.Procedure == row.Unit + "." + row.Function && location.Line == row.Line &&
                      location.SourceFile == row.SourceFile && location.Unit == row.Unit;
    // Every mismatch is counted, but only the first five are printed, to keep a broken reader from
    // flooding the log.
    if (!same && ++wrong <= 5)
      ADD_FAILURE() << std::hex << "rva " << row.Rva << std::dec << ": addr2line " << row.Function << " "
                    << row.SourceFile << ":" << row.Line << " unit " << row.Unit << ", reader " << found << " "
                    << location.Procedure << " " << location.SourceFile << ":" << location.Line << " unit "
                    << location.Unit;
  }
  EXPECT_EQ(wrong, 0);
}

std::string TD32File() { return File("DebugSample.tds"); }
std::string JdbgFile() { return File("DebugSample.jdbg"); }

bool TD32Parses(const std::string& data) {
  std::size_t start;
  // Without a TD32 block there is nothing to scan, so the data counts as not parsing.
  if (!FindTD32Block(Bytes(data), data.size(), start)) return false;
  return TVDTD32InfoScanner(Bytes(data) + start, data.size() - start).Valid();
}

}  // namespace

TEST(EDebugReaders, MapFromDwarfGivesAddr2linesAnswers) {
  const std::string text = File("DebugSample.map");
  const TVDMapScanner scanner(text);
  ASSERT_TRUE(scanner.IsValid());
  // Zero rejected lines means every line row of the converted map rose in address and fell inside
  // the code.
  EXPECT_EQ(scanner.RejectedLines(), 0u);
  ExpectAddr2lineAnswers([&](std::uint32_t offset, TVDDebugLocation& l) { return scanner.Locate(offset, l); });
}

TEST(EDebugReaders, TD32FromDwarfGivesAddr2linesAnswers) {
  // The second fixture is checked by the same rows; SCOPED_TRACE names the file in each failure.
  for (const char* file : {"DebugSample.tds", "atnames.tds"}) {
    SCOPED_TRACE(file);
    const std::string data = File(file);
    std::size_t start;
    ASSERT_TRUE(FindTD32Block(Bytes(data), data.size(), start));
    const TVDTD32InfoScanner scanner(Bytes(data) + start, data.size() - start);
    ASSERT_TRUE(scanner.Valid());
    ExpectAddr2lineAnswers([&](std::uint32_t offset, TVDDebugLocation& l) { return scanner.Locate(offset, l); });
  }
}

TEST(EDebugReaders, JdbgFromDwarfGivesAddr2linesAnswers) {
  const std::string data = JdbgFile();
  const TVDBinDebugScanner scanner(Bytes(data), data.size());
  ASSERT_TRUE(scanner.ValidFormat());
  ExpectAddr2lineAnswers([&](std::uint32_t offset, TVDDebugLocation& l) { return scanner.Locate(offset, l); });
}

// Lines that fall back are counted and not used; the unit that held the first is named.
TEST(EDebugReaders, MapWithUnorderedLinesLoadsAndSkipsThem) {
  // The code is 0x100 long: UnitA holds 0x00 to 0x7F and UnitB 0x80 to 0xFF, each with one public
  // and four line rows.
  const std::string text =
      " Start         Length     Name                   Class\r\n"
      " 0001:00401000 00000100H .text                   CODE\r\n\r\n"
      "Detailed map of segments\r\n\r\n"
      " 0001:00000000 00000080 C=CODE     S=.text    G=(none)   M=UnitA    ACBP=A9\r\n"
      " 0001:00000080 00000080 C=CODE     S=.text    G=(none)   M=UnitB    ACBP=A9\r\n\r\n"
      "  Address             Publics by Value\r\n\r\n"
      " 0001:00000010       UnitA.First\r\n"
      " 0001:00000090       UnitB.Second\r\n\r\n"
      "Line numbers for UnitA(UnitA.pas) segment .text\r\n\r\n"
      "    10 0001:00000010    11 0001:00000020    12 0001:00000018    13 0001:00000030\r\n\r\n"
      "Line numbers for UnitB(UnitB.pas) segment .text\r\n\r\n"
      "    20 0001:00000090    21 0001:000000A0    22 0001:000000A0    23 0001:00000200\r\n";
  const TVDMapScanner scanner(text);
  ASSERT_TRUE(scanner.IsValid());
  EXPECT_EQ(scanner.RejectedLines(), 3u);  // 12 falls back, 22 does not rise, 23 lies past the code
  EXPECT_EQ(scanner.FirstUnorderedUnit(), "UnitA");
  static constexpr struct {
    std::uint32_t offset;
    bool found;
    const char *unit, *procedure, *source;
    int line, delta;
  } kCases[] = {
      {0x1C, true, "UnitA", "UnitA.First", "UnitA.pas", 10, 0},
      {0x24, true, "UnitA", "UnitA.First", "UnitA.pas", 11, 1},
      {0x30, true, "UnitA", "UnitA.First", "UnitA.pas", 13, 3},
      {0x08, true, "UnitA", "", "", 0, 0},
      {0xA4, true, "UnitB", "UnitB.Second", "UnitB.pas", 21, 1},
      {0x84, true, "UnitB", "", "", 0, 0},  // nothing of UnitA's is taken for UnitB
      {0x100, false, "", "", "", 0, 0},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const auto& c = kCases[i];
    TVDDebugLocation l;
    EXPECT_EQ(scanner.Locate(c.offset, l), c.found) << "row " << i;
    // When the lookup fails, the other fields are not compared.
    if (!c.found) continue;
    EXPECT_EQ(l.Unit, c.unit) << "row " << i;
    EXPECT_EQ(l.Procedure, c.procedure) << "row " << i;
    EXPECT_EQ(l.SourceFile, c.source) << "row " << i;
    EXPECT_EQ(l.Line, c.line) << "row " << i;
    EXPECT_EQ(l.ProcedureLineDelta, c.delta) << "row " << i;
  }
}

// A map of another kind beside a module must not pass for ours and hide the module's other
// debug data.
TEST(EDebugReaders, MapOfAnotherKindIsNoSource) {
  // Each text lacks part of what a map of ours holds: nothing at all, a segment table with no
  // publics heading, or publics with no segment table.
  static const char* const kTexts[] = {
      "",
      "Detailed map of segments\n 0001:00000000 00000080 C=CODE M=UnitA\n",
      "  Address Publics by Value\n\n 0001:00000010 UnitA.First\n",
  };
  for (const char* text : kTexts) EXPECT_FALSE(TVDMapScanner(text).IsValid()) << text;
  EXPECT_FALSE(TVDMapScanner(File("foreign.map")).IsValid());
}

TEST(EDebugReaders, JdbgNumbers) {
  // Each byte gives seven bits, low group first, and a set high bit means another byte follows.
  // For example, 0x85 0x01 is 5 + 1*128 = 133. Five bytes reach 0x7FFFFFFF, and a sixth is
  // refused.
  static constexpr struct {
    std::uint8_t bytes[7];
    std::size_t size;
    bool ok;
    std::uint32_t value;
    std::size_t next;
  } kCases[] = {
      {{0x85, 0x01}, 2, true, 133, 2},
      {{0x7F, 0x55}, 2, true, 127, 1},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x07}, 5, true, 0x7FFFFFFF, 5},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 6, false, 0, 0},  // a sixth byte
      {{0x85}, 1, false, 0, 0},                                // ends with the data
      {{}, 0, false, 0, 0},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const auto& c = kCases[i];
    std::size_t offset = 0;
    std::uint32_t value = 0;
    // On success, offset is moved past the bytes the number used, which lets the next number be
    // read from there.
    EXPECT_EQ(ReadJdbgNumber(TVDByteReader(c.bytes, c.size), offset, value), c.ok) << "row " << i;
    if (!c.ok) continue;
    EXPECT_EQ(value, c.value) << "row " << i;
    EXPECT_EQ(offset, c.next) << "row " << i;
  }
}

TEST(EDebugReaders, JdbgNames) {
  // A first byte of 1 marks a plain name and 2 a packed name after "@"; a name at position 1 that
  // starts with any other byte is packed from that byte.
  static constexpr struct {
    std::uint8_t bytes[8];
    std::size_t size;
    std::uint32_t position;
    bool ok;
    const char* name;
  } kCases[] = {
      {{0xA5, 0x09, 0x00}, 3, 1, true, "ab"},        // codes 37, 38, 0
      {{0x00, 0xA5, 0x09, 0x00}, 4, 2, true, "ab"},  // a position counts from 1
      {{0x02, 0xA5, 0x09, 0x00}, 4, 1, true, "@ab"},
      {{0x01, 'x' ^ 0xAA, 0xAA, 0x00}, 4, 1, true, "x\xAA"},       // 0xAA itself is kept
      {{0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}, 6, 1, true, "____"},  // four codes fill a group
      {{0x01, 'x' ^ 0xAA}, 2, 1, false, ""},                       // no NUL before the end
      {{0xA5, 0x09}, 2, 1, false, ""},                             // a group cut short
      {{0xFF, 0xFF, 0xFF}, 3, 1, false, ""},                       // no end code
      {{0xA5, 0x09, 0x00}, 3, 4, false, ""},                       // past the area
      {{0xA5, 0x09, 0x00}, 3, 0, true, ""},                        // no name
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const auto& c = kCases[i];
    std::string name;
    EXPECT_EQ(ReadJdbgName(TVDByteReader(c.bytes, c.size), c.position, name), c.ok) << "row " << i;
    if (c.ok) {
      EXPECT_EQ(name, c.name) << "row " << i;
    }
  }
}

TEST(EDebugReaders, PackedNamesStopAt255Characters) {
  // 300 bytes of 0xFF hold 400 codes of "_", so the 255-character limit, and not the data, ends
  // the name.
  const std::string packed(3 * 100, '\xFF');
  std::string name;
  ASSERT_TRUE(ReadJdbgName(TVDByteReader(Bytes(packed), packed.size()), 1, name));
  EXPECT_EQ(name, std::string(255, '_'));
}

TEST(EDebugReaders, AtNamesBecomeDottedNames) {
  // Parts separated by "@" become dotted, "@@" gives a "_" before the name, and the text from "$"
  // on is dropped; names that do not fit this form come back unchanged.
  static constexpr struct {
    const char *mangled, *dotted;
  } kCases[] = {
      {"@System@TObject@Free$qqrv", "System.TObject.Free"},
      {"@System@@HandleFinally$qqrv", "System._HandleFinally"},
      {"@Forms@TApplication@Run$qqrv", "Forms.TApplication.Run"},
      {"@Unit@Proc@", "Unit.Proc"},
      {"@$xp$6Object", "@$xp$6Object"},
      {"_ZN6sample9Rectangle4AreaEv", "_ZN6sample9Rectangle4AreaEv"},
      {"@", "@"},
  };
  for (const auto& c : kCases) EXPECT_EQ(UnmangleAtName(c.mangled), c.dotted) << c.mangled;
}

// The class name comes before the procedure's; a unit's procedures and lines stay in it.
TEST(EDebugReaders, JdbgProcedureWithClass) {
  // Tables of one unit at 0x10 and two procedures, the second of class "ab".
  // Names "U" (plain, at 1), "ab" (packed, at 4), "Fn" (plain, at 7).
  const std::string names("\x01\xFF\x00\xA5\x09\x00\x01\xEC\xC4\x00", 10);
  // The header is the magic "JDBG", version 1, and zeros. Table offsets sit at 5, 9, 13 and 17,
  // the name offset at 21, the checksum at 29 and a flag at 33. A flag of 0 leaves the checksum
  // unchecked, which is why this block needs none.
  std::string block = "JDBG\x01" + std::string(29, '\0');
  // One unit at 0x10 named at 1 ("U"). Every table here closes with the five-byte number
  // 0x7FFFFFFF.
  const std::string units = std::string("\x10\x01", 2) + "\xFF\xFF\xFF\xFF\x07";
  const std::string sources = "\xFF\xFF\xFF\xFF\x07";
  // Entries after the first count on from the one before: the second procedure lies at 0x10+8 =
  // 0x18, with name 7+0 and class 0+4.
  const std::string procedures = std::string("\x10\x07\x00\x08\x00\x04", 6) + "\xFF\xFF\xFF\xFF\x07";
  const std::string lines = std::string("\x10\x05\x08\x01\x01\x01", 6) + "\xFF\xFF\xFF\xFF\x07";
  std::size_t at = block.size();
  for (const std::string* part : {&units, &sources, &procedures, &lines}) {
    // Each table's offset goes to its slot in the header: 5 for units, 9 for sources, 13 for
    // procedures and 17 for lines, counted from the start of the block.
    Put32(block, 5 + 4 * (part == &sources) + 8 * (part == &procedures) + 12 * (part == &lines), at);
    at += part->size();
  }
  Put32(block, 21, at);
  block += units + sources + procedures + lines + names;
  const TVDBinDebugScanner scanner(Bytes(block), block.size());
  ASSERT_TRUE(scanner.ValidFormat());
  TVDDebugLocation l;
  ASSERT_TRUE(scanner.Locate(0x19, l));
  EXPECT_EQ(l.Unit, "U");
  EXPECT_EQ(l.Procedure, "U.ab.Fn");  // the procedure at 0x18: name at 7, class at 4
  EXPECT_EQ(l.Line, 7);
  EXPECT_EQ(l.ProcedureLineDelta, 1);
  ASSERT_TRUE(scanner.Locate(0x11, l));
  EXPECT_EQ(l.Procedure, "U.Fn");
  EXPECT_EQ(l.Line, 5);
  // 0x0F lies before the only unit, so nothing is found.
  EXPECT_FALSE(scanner.Locate(0x0F, l));
}

// Damaged JDBG data: never a crash, the source counts as absent; a block without a checksum is
// taken as it is.
TEST(EDebugReaders, DamagedJdbgIsNoSource) {
  const std::string good = JdbgFile();
  // The stored checksum is read so that the damage cases can change it by exactly one.
  const std::uint32_t stored = Get32(good, 29);
  const struct {
    const char* what;
    std::function<void(std::string&)> damage;
    bool valid;
  } kCases[] = {
      {"as written", [](std::string&) {}, true},
      {"checksum off, flag 0", [&](std::string& d) { Put32(d, 29, stored + 1), d[33] = 0; }, true},
      {"checksum off", [&](std::string& d) { Put32(d, 29, stored + 1); }, false},
      {"one byte changed", [](std::string& d) { d[d.size() / 2] ^= 0x40; }, false},
      {"magic", [](std::string& d) { d[3] = 'X'; }, false},
      {"version 2", [](std::string& d) { d[4] = 2; }, false},
      {"header only", [](std::string& d) { d.resize(kJdbgHeaderSize); }, false},
      {"cut inside the tables", [](std::string& d) { d.resize(kJdbgHeaderSize + 3), d[33] = 0; }, false},
      {"unit table past the end", [](std::string& d) { Put32(d, 5, d.size()), d[33] = 0; }, false},
      {"line table far away", [](std::string& d) { Put32(d, 17, 0xFFFFFFF0), d[33] = 0; }, false},
      {"names past the end", [](std::string& d) { Put32(d, 21, d.size()), d[33] = 0; }, false},
      {"a six-byte number",
       [](std::string& d) { d.replace(kJdbgHeaderSize, 6, "\x80\x80\x80\x80\x80\x01", 6), d[33] = 0; }, false},
  };
  for (const auto& c : kCases) {
    std::string data = good;
    c.damage(data);
    const TVDBinDebugScanner scanner(Bytes(data), data.size());
    EXPECT_EQ(scanner.ValidFormat(), c.valid) << c.what;
    TVDDebugLocation l;
    if (!c.valid) {
      // Locate must also fail on rejected data, not answer from it.
      EXPECT_FALSE(scanner.Locate(0x4C0, l)) << c.what;
    }
  }
}

// Damaged TD32 data: never a crash or an endless walk, the source counts as absent.
TEST(EDebugReaders, DamagedTD32IsNoSource) {
  const std::string good = TD32File();
  // The offset of the first directory follows the four-byte signature, and its header links to the
  // next directory at +8.
  const std::uint32_t first = Get32(good, 4);
  const std::uint32_t second = Get32(good, first + 8);
  ASSERT_GT(second, first);
  // The entry of the names subsection, the last of the second directory.
  const std::size_t names = second + 16 + 12 * (Get32(good, second + 4) - 1);
  // The entry's type is checked before the damage cases rely on it pointing to the names
  // subsection.
  ASSERT_EQ(Get32(good, names) & 0xFFFF, 0x130u);
  const struct {
    const char* what;
    std::function<void(std::string&)> damage;
    bool valid;
  } kCases[] = {
      {"as written", [](std::string&) {}, true},
      {"signature", [](std::string& d) { d[3] = '8'; }, false},
      {"trailing signature", [](std::string& d) { d[d.size() - 5] = '8'; }, false},
      {"distance past the start", [](std::string& d) { Put32(d, d.size() - 4, d.size() + 1); }, false},
      {"distance short of the start", [](std::string& d) { Put32(d, d.size() - 4, d.size() - 4); }, false},
      {"no room for the trailer", [](std::string& d) { d = d.substr(d.size() - 8); }, false},
      {"directory past the end", [](std::string& d) { Put32(d, 4, 0xFFFFFFF0); }, false},
      {"link to itself", [&](std::string& d) { Put32(d, second + 8, second); }, false},
      {"link back (a cycle)", [&](std::string& d) { Put32(d, second + 8, first); }, false},
      {"link past the end", [&](std::string& d) { Put32(d, second + 8, d.size()); }, false},
      {"entry size 11", [&](std::string& d) { Put16(d, first + 2, 11); }, false},
      {"entry count past the end", [&](std::string& d) { Put32(d, first + 4, 0x15555556); }, false},
      {"subsection past the end", [&](std::string& d) { Put32(d, first + 16 + 4, 0xFFFFFF00); }, false},
      {"subsection size past the end", [&](std::string& d) { Put32(d, first + 16 + 8, 0xFFFFFFF0); }, false},
      {"names count past the end", [&](std::string& d) { Put32(d, Get32(d, names + 4), 0x7FFFFFFF); }, false},
      {"a name running over the end", [&](std::string& d) { Put32(d, names + 8, 6), d[Get32(d, names + 4) + 4] = 8; },
       false},
  };
  for (const auto& c : kCases) {
    std::string data = good;
    c.damage(data);
    // The trailer is the last 8 bytes: a signature, then a distance back to the start of the
    // block.
    EXPECT_EQ(TD32Parses(data), c.valid) << c.what;
  }
}

// Every cut of every fixture is read without a fault (the host build runs this under
// AddressSanitizer).
TEST(EDebugReaders, CutFixturesAreReadSafely) {
  for (const char* name : {"DebugSample.map", "DebugSample.tds", "DebugSample.jdbg"}) {
    const std::string whole = File(name);
    ASSERT_FALSE(whole.empty()) << name;
    // The step grows with the cut (1 + size/64), so small cuts are tried byte by byte and large
    // ones about every 1.6%.
    for (std::size_t size = 0; size < whole.size(); size += 1 + size / 64) {
      const std::string part = whole.substr(0, size);
      TVDDebugLocation l;
      // Results are ignored; only running to the end without a fault counts here.
      TVDMapScanner(part).Locate(0x4C0, l);
      TVDBinDebugScanner(Bytes(part), part.size()).Locate(0x4C0, l);
      TVDTD32InfoScanner(Bytes(part), part.size()).Locate(0x4C0, l);
      TD32Parses(part);
    }
  }
}
