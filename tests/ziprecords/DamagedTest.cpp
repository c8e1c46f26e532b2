// Damaged and hostile archives: each gives the component's error with its message id.
#include <gtest/gtest.h>

#include <functional>

#include "TestSupport.h"
#include "tests/support/Bytes.h"
#include "zip/ZKEOC.h"
#include "zip/ZKZRec.h"

namespace {

using testsupport::Put16;
using testsupport::Put32;

// What a reader does with an archive: the end records, every central record, every local header.
// The message id of the first failure, 0 when all is well.
int Walk(const std::wstring& name) {
  // Every error return from the readers below is negative; IdOf turns it into the message id the
  // table rows compare with, and the walk stops at the first one.
  TQuietZip quiet;
  TZKEOC eoc(quiet.zip);
  eoc.SetFileName(name);
  const int end = eoc.ReadEnd(false);
  if (end < 0) return IdOf(end);
  // The central directory must start exactly where the end records say; a seek that lands anywhere
  // else is reported as 161.
  if (eoc.Seek(eoc.CentralOffset) != eoc.CentralOffset) return 161;
  std::vector<std::unique_ptr<TZKZRec>> entries;
  // All central records are read before any local header is checked, so damage in the directory is
  // reported ahead of damage in a local header.
  for (std::int64_t i = 0; i < eoc.TotalEntries; ++i) {
    entries.push_back(std::make_unique<TZKZRec>(&eoc));
    const int r = entries.back()->Read();
    if (r < 0) return IdOf(r);
  }
  for (auto& e : entries) {
    const int r = e->VerifyLocal();
    if (r < 0) return IdOf(r);
  }
  return 0;
}

// Where the records of plain.zip lie, worked out here independently of the code under test.
struct TPlain {
  std::string bytes = ReadWhole(Archive(L"plain.zip"));
  // The end record is taken as the file's last 22 bytes, which holds only while plain.zip has no
  // archive comment; the members rely on their declaration order, since each one reads the bytes
  // through B().
  std::size_t end = bytes.size() - 22;
  std::size_t central = zk::Get32(B() + end + 16);
  // The second central header follows the first one's 46 fixed bytes plus its name, extra and
  // comment lengths, kept at offsets 28, 30 and 32; a first record with a 9-byte name and no extra
  // or comment puts it 55 bytes on.
  std::size_t central2 = central + 46 + zk::Get16(B() + central + 28) + zk::Get16(B() + central + 30) +
                         zk::Get16(B() + central + 32);
  // Offset 42 of a central header holds the offset of its local header, here the second entry's.
  std::size_t local2 = zk::Get32(B() + central2 + 42);
  const std::uint8_t* B() const { return reinterpret_cast<const std::uint8_t*>(bytes.data()); }
};

TEST(Damaged, EachArchiveGivesItsMessage) {
  const TPlain p;
  // The worked-out offsets are checked against their signatures first, so a wrong offset fails
  // here rather than showing up as a wrong message in some row.
  ASSERT_EQ(zk::Get32(p.B() + p.end), zk::kEndSig);
  ASSERT_EQ(zk::Get32(p.B() + p.central2), zk::kCentralSig);
  ASSERT_EQ(zk::Get32(p.B() + p.local2), zk::kLocalSig);
  const struct {
    const char* what;
    std::function<std::string(std::string)> damage;
    // The message id Walk should return, 0 for the intact copy.
    int id;
  } kCases[] = {
      {"intact", [](std::string b) { return b; }, 0},
      {"empty file", [](std::string) { return std::string(); }, 127},
      {"cut in the first local header", [](std::string b) { return b.substr(0, 10); }, 127},
      {"cut at the second local header", [&](std::string b) { return b.substr(0, p.local2); }, 127},
      {"cut in the central directory", [&](std::string b) { return b.substr(0, p.central2 + 20); }, 127},
      {"cut in the end record", [&](std::string b) { return b.substr(0, p.end + 10); }, 127},
      {"end signature wrong", [&](std::string b) { b[p.end + 3] = 7; return b; }, 127},
      {"central signature wrong", [&](std::string b) { b[p.central2 + 2] = 9; return b; }, 119},
      {"local signature wrong", [&](std::string b) { b[p.local2 + 1] = 'X'; return b; }, 165},
      {"directory offset past the end", [&](std::string b) { Put32(b, p.end + 16, 0x7FFFFF00); return b; }, 158},
      {"directory size past the end", [&](std::string b) { Put32(b, p.end + 12, 0x00FFFFFF); return b; }, 158},
      {"more records than the directory holds", [&](std::string b) { Put16(b, p.end + 10, 3); Put16(b, p.end + 8, 3); return b; }, 158},
      {"counts that disagree", [&](std::string b) { Put16(b, p.end + 8, 1); return b; }, 158},
      {"directory starts on a later volume", [&](std::string b) { Put16(b, p.end + 6, 1); return b; }, 158},
      {"name length past the file", [&](std::string b) { Put16(b, p.central + 28, 0xFFFF); return b; }, 154},
      {"extra length past the file", [&](std::string b) { Put16(b, p.central2 + 30, 0xFFFF); return b; }, 204},
      {"comment length past the file", [&](std::string b) { Put16(b, p.central2 + 32, 0xFFFF); return b; }, 151},
      {"local header offset past the end", [&](std::string b) { Put32(b, p.central2 + 42, 0x7FFFFFF0); return b; }, 165},
      {"local name differs", [&](std::string b) { b[p.local2 + 30] ^= 0x20; return b; }, 167},
      {"local name length differs", [&](std::string b) { Put16(b, p.local2 + 26, 2); return b; }, 167},
  };
  // Each row writes its own file in the scratch folder, and damage gets a copy of the bytes, so
  // every row starts from the intact archive.
  TScratch scratch;
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const std::wstring name = scratch.Path(L"damaged" + std::to_wstring(row) + L".zip");
    WriteWhole(name, kCases[row].damage(p.bytes));
    EXPECT_EQ(Walk(name), kCases[row].id) << "row " << row << ": " << kCases[row].what;
  }
}

// Where the Zip64 records of zip64.zip lie.
struct TZip64 {
  std::string bytes = ReadWhole(Archive(L"zip64.zip"));
  // As in TPlain, the end record is the last 22 bytes and the Zip64 locator is the 20 bytes just
  // before it; only the low 32 bits of the locator's record offset at 8 are read here.
  std::size_t end = bytes.size() - 22;
  std::size_t locator = end - 20;
  std::size_t record = zk::Get32(B() + locator + 8);
  const std::uint8_t* B() const { return reinterpret_cast<const std::uint8_t*>(bytes.data()); }
};

TEST(Damaged, Zip64RecordsAreChecked) {
  const TZip64 z;
  ASSERT_EQ(zk::Get32(z.B() + z.locator), zk::kZip64LocatorSig);
  ASSERT_EQ(zk::Get32(z.B() + z.record), zk::kZip64EndSig);
  const struct {
    const char* what;
    std::function<std::string(std::string)> damage;
    int id;
  } kCases[] = {
      {"intact", [](std::string b) { return b; }, 0},
      {"record offset past the locator", [&](std::string b) { Put32(b, z.locator + 8, static_cast<std::uint32_t>(z.locator)); return b; }, 158},
      {"record offset far past the end", [&](std::string b) { Put32(b, z.locator + 12, 0x10); return b; }, 158},
      {"volume count of zero", [&](std::string b) { Put32(b, z.locator + 16, 0); return b; }, 158},
      {"volume count against record volume", [&](std::string b) { Put32(b, z.locator + 16, 3); return b; }, 158},
      {"record needs a newer version", [&](std::string b) { b[z.record + 14] = 46; return b; }, 128},
      {"record too short", [&](std::string b) { Put32(b, z.record + 4, 20); return b; }, 128},
      {"directory offset past the end", [&](std::string b) { Put32(b, z.record + 52, 1); return b; }, 158},
      {"entry count past the directory", [&](std::string b) {
         // End record counts of 0xFFFF send the reader to the Zip64 record's counts.
         Put16(b, z.end + 8, 0xFFFF);
         Put16(b, z.end + 10, 0xFFFF);
         // Offsets 28 and 36 are the high halves of the Zip64 record's two entry counts; a 1 there
         // adds 2^32 to each, far more entries than the directory holds.
         Put32(b, z.record + 28, 1);
         Put32(b, z.record + 36, 1);
         return b;
       }, 158},
  };
  // The same per-row files as above, each one built from an intact copy of zip64.zip.
  TScratch scratch;
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const std::wstring name = scratch.Path(L"z64_" + std::to_wstring(row) + L".zip");
    WriteWhole(name, kCases[row].damage(z.bytes));
    EXPECT_EQ(Walk(name), kCases[row].id) << "row " << row << ": " << kCases[row].what;
  }
}

}  // namespace
