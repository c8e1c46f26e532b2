/*
 * Checks the per-entry records by writing central records and local headers through TZKZRec into a
 * scratch archive held by a TZKEOC, then seeking back and reading them. Some tests pack raw record
 * bytes by hand with zk::TCentralFixed::Pack and zk::AppendExtraBlock, so the reader meets
 * sentinel sizes, short Zip64 blocks or UPath blocks with a wrong CRC that the writer would never
 * produce. Each TRecordFile makes a fresh file, so no case sees another's bytes. The remaining
 * tests cover name checking, setter refusals, the version rule table and entries written by a real
 * tool.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "zip/ZKEOC.h"
#include "zip/ZKUTF8.h"
#include "zip/ZKUtils.h"
#include "zip/ZKZRec.h"

namespace {

// 2^32, the first size or offset that no 32-bit field can hold.
constexpr std::int64_t k4G = 0x100000000LL;

// An archive file to write records into and read them back from.
struct TRecordFile {
  TScratch scratch;
  TQuietZip quiet;
  TZKEOC file{quiet.zip};
  TRecordFile() {
    file.SetFileName(scratch.Path(L"records.zip"));
    EXPECT_TRUE(file.Create(L""));
  }
  // Read starts at the file's current position, which after writing is the end of the file, so the
  // seek to `at` must come first.
  std::unique_ptr<TZKZRec> ReadBack(std::int64_t at, int* result = nullptr) {
    auto rec = std::make_unique<TZKZRec>(&file);
    EXPECT_EQ(file.Seek(at), at);
    const int r = rec->Read();
    if (result) *result = r;
    return rec;
  }
};

TEST(Records, CentralRecordWrittenThenReadAcrossZip64Boundaries) {
  static constexpr struct {
    std::int64_t compressed, uncompressed, offset;
    std::uint32_t volume;
    int zip64Values;  // how many values go to the Zip64 block
  } kCases[] = {
      {0, 0, 0, 0, 0},
      {0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFE, 0},
      {0xFFFFFFFF, 10, 0, 0, 1},
      {10, 0xFFFFFFFF, 0, 0, 1},
      {1, 1, 0xFFFFFFFF, 0, 1},
      {1, 1, 0, 0xFFFF, 1},
      {k4G, k4G + 5, k4G * 3, 70000, 4},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    TRecordFile f;
    TZKZRec rec(&f.file);
    ASSERT_EQ(rec.SetFileName(L"pasta\\arquivo.txt"), 0) << "row " << row;
    rec.SetMethod(8);
    rec.SetSizes(c.compressed, c.uncompressed);
    rec.SetCRC(0xCAFEBABE);
    rec.SetLocation(c.volume, c.offset);
    ASSERT_EQ(rec.SetDateTime(0x5A8C6B21), 0) << "row " << row;
    ASSERT_EQ(rec.SetExtFileAttrib(0x20), 0) << "row " << row;
    const int written = rec.Write();
    // Worked example: the last row has four big values but a volume of 70000, so the block is 4
    // header bytes + 8*3 + 4 = 32; the row with only volume 0xFFFF gives 4 + 0 + 4 = 8.
    const int zip64Bytes = c.zip64Values ? 4 + 8 * (c.zip64Values - (c.volume >= 0xFFFF)) + 4 * (c.volume >= 0xFFFF) : 0;
    // 46 fixed bytes plus 17 for the name "pasta\arquivo.txt".
    EXPECT_EQ(written, 46 + 17 + zip64Bytes) << "row " << row;
    EXPECT_EQ(f.file.Position(), written) << "row " << row;
    int result = -1;
    auto back = f.ReadBack(0, &result);
    // Read gives 1 when it took values from a Zip64 block and 0 when it did not.
    EXPECT_EQ(result, c.zip64Values ? 1 : 0) << "row " << row;
    EXPECT_EQ(back->CompressedSize(), c.compressed) << "row " << row;
    EXPECT_EQ(back->UncompressedSize(), c.uncompressed) << "row " << row;
    EXPECT_EQ(back->RelOffLocalHdr(), c.offset) << "row " << row;
    EXPECT_EQ(back->StartVolume(), c.volume) << "row " << row;
    EXPECT_EQ(back->CRC32(), 0xCAFEBABEu) << "row " << row;
    EXPECT_EQ(back->CompressionMethod(), 8) << "row " << row;
    EXPECT_EQ(back->DateTime(), 0x5A8C6B21u) << "row " << row;
    EXPECT_EQ(back->ExtFileAttrib(), 0x20u) << "row " << row;
    // The stored name uses forward slashes; FileName turns them back into backslashes.
    EXPECT_EQ(back->HeaderName(), "pasta/arquivo.txt") << "row " << row;
    EXPECT_EQ(back->FileName(), L"pasta\\arquivo.txt") << "row " << row;
    // Zip64 raises both versions to 45; otherwise deflate needs 20 and made-by keeps 30.
    EXPECT_EQ(back->VersionNeeded() & 0xFF, c.zip64Values ? 45 : 20) << "row " << row;
    EXPECT_EQ(back->VersionMadeBy() & 0xFF, c.zip64Values ? 45 : 30) << "row " << row;
    EXPECT_EQ(back->ExtraData(zk::kTagZip64).size(), static_cast<std::size_t>(zip64Bytes ? zip64Bytes - 4 : 0))
        << "row " << row;
  }
}

// With version needed below 45, the reader ignores the Zip64 block even though it holds 5 and 6,
// and returns 0.
TEST(Records, SentinelSizesBelowVersion45StayAsStored) {
  TRecordFile f;
  zk::TCentralFixed c;
  c.VersionNeeded = 20;
  c.CompressedSize = 0xFFFFFFFF;
  c.UncompressedSize = 0xFFFFFFFF;
  c.NameLen = 1;
  // 4 bytes of block header plus two 8-byte values.
  c.ExtraLen = 20;
  std::string bytes(46, '\0');
  c.Pack(reinterpret_cast<std::uint8_t*>(bytes.data()));
  bytes += "x";
  zk::TBytes z64;
  zk::Append64(z64, 5);
  zk::Append64(z64, 6);
  zk::AppendExtraBlock(bytes, zk::kTagZip64, z64);
  ASSERT_EQ(f.file.Write(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
  int result = -1;
  auto back = f.ReadBack(0, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(back->UncompressedSize(), 0xFFFFFFFF);
  EXPECT_EQ(back->CompressedSize(), 0xFFFFFFFF);
}

// Two sentinels need 16 data bytes; any shorter block is refused with message 181, and IdOf takes
// that id out of the negative result.
TEST(Records, Zip64BlockTooShortForItsSentinels) {
  static constexpr struct {
    int blockSize;  // data bytes of the 0x0001 block
    int result;
  } kCases[] = {{16, 1}, {15, -181}, {8, -181}, {0, -181}};
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    TRecordFile f;
    zk::TCentralFixed c;
    c.VersionNeeded = 45;
    c.CompressedSize = 0xFFFFFFFF;
    c.UncompressedSize = 0xFFFFFFFF;
    c.NameLen = 1;
    // The block's 4-byte header (tag and length) plus its data.
    c.ExtraLen = static_cast<std::uint16_t>(4 + kCases[row].blockSize);
    std::string bytes(46, '\0');
    c.Pack(reinterpret_cast<std::uint8_t*>(bytes.data()));
    bytes += "x";
    zk::AppendExtraBlock(bytes, zk::kTagZip64, std::string(static_cast<std::size_t>(kCases[row].blockSize), '\1'));
    f.file.Write(bytes.data(), static_cast<int>(bytes.size()));
    int result = 0;
    f.ReadBack(0, &result);
    if (kCases[row].result < 0)
      EXPECT_EQ(IdOf(result), -kCases[row].result) << "row " << row;
    else
      EXPECT_EQ(result, kCases[row].result) << "row " << row;
  }
}

// Lengths: 30 fixed bytes + 5 for "a.txt" + 20 when a Zip64 block carrying both sizes is added; a
// 24-byte descriptor holds the signature, the CRC and two 8-byte sizes.
TEST(Records, LocalHeaderAndDescriptor) {
  static constexpr struct {
    std::int64_t size;
    std::uint16_t flag;
    int localLength;  // 30 + name + local extra
    int descriptor;   // bytes of the data descriptor
  } kCases[] = {
      {100, 0, 30 + 5, 0},
      {100, 8, 30 + 5, 0},            // a descriptor is dropped for plain data
      {100, 9, 30 + 5, 24},           // and kept for encrypted data, in the Zip64 form
      {0xFFFFFFFF, 0, 30 + 5 + 20, 0},
      {k4G + 1, 1 | 8, 30 + 5 + 20, 24},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    TRecordFile f;
    TZKZRec rec(&f.file);
    ASSERT_EQ(rec.SetFileName(L"a.txt"), 0);
    // NTFS times never reach the local header.
    zk::TBytes ntfs;
    zk::AppendExtraBlock(ntfs, zk::kTagNTFS, std::string(32, '\0'));
    ASSERT_EQ(rec.SetExtraField(ntfs), 0);
    rec.SetSizes(c.size, c.size);
    rec.SetFlag(c.flag);
    EXPECT_EQ(rec.WriteAsLocal(0x5A8C6B21, 0x12345678), c.localLength) << "row " << row;
    EXPECT_EQ(rec.LocalHeaderSize(), c.localLength) << "row " << row;
    EXPECT_EQ(rec.WriteDataDescriptor(), c.descriptor) << "row " << row;
    f.file.Close();
    const std::string bytes = ReadWhole(f.scratch.Path(L"records.zip"));
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(c.localLength + c.descriptor)) << "row " << row;
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
    zk::TLocalFixed l;
    l.Unpack(b);
    EXPECT_EQ(l.Sig, zk::kLocalSig) << "row " << row;
    EXPECT_EQ(l.CRC32, 0x12345678u) << "row " << row;
    // A size equal to the sentinel also needs Zip64, so the test uses >= and not >.
    const bool big = c.size >= 0xFFFFFFFF;
    if (big || (c.flag & 8 && c.flag & 1)) {
      EXPECT_EQ(l.VersionNeeded & 0xFF, 45) << "row " << row;
    }
    if (big) {
      EXPECT_EQ(l.CompressedSize, 0xFFFFFFFFu) << "row " << row;
      // Offset 35 is 30 fixed bytes + the 5-byte name, so the first local extra block starts
      // there; its first 64-bit value starts 4 bytes later, at 39.
      EXPECT_EQ(zk::Get16(b + 35), zk::kTagZip64) << "row " << row;
      EXPECT_EQ(zk::Get64(b + 39), static_cast<std::uint64_t>(c.size)) << "row " << row;
    } else if (c.flag & 8 && c.flag & 1) {
      // For encrypted data that has a descriptor, the local header leaves the size at 0.
      EXPECT_EQ(l.CompressedSize, 0u) << "row " << row;
    } else {
      EXPECT_EQ(l.CompressedSize, static_cast<std::uint32_t>(c.size)) << "row " << row;
      EXPECT_EQ(l.Flag & 8, 0) << "row " << row;
    }
    if (c.descriptor) {
      EXPECT_EQ(zk::Get32(b + c.localLength), zk::kDescriptorSig) << "row " << row;
      // Skips the descriptor's signature and CRC to reach the 8-byte compressed size.
      EXPECT_EQ(zk::Get64(b + c.localLength + 8), static_cast<std::uint64_t>(c.size)) << "row " << row;
    }
    // The central record keeps the NTFS block.
    EXPECT_EQ(rec.ExtraData(zk::kTagNTFS).size(), 32u) << "row " << row;
  }
}

// VerifyLocal compares a central record with the local header at the offset the record names.
TEST(Records, LocalHeaderAgreesWithItsCentralRecord) {
  TRecordFile f;
  TZKZRec rec(&f.file);
  ASSERT_EQ(rec.SetFileName(L"dados\\x.bin"), 0);
  rec.SetSizes(3, 3);
  ASSERT_GT(rec.WriteAsLocal(0, 0), 0);
  f.file.Write("abc", 3);
  // The central record starts after the 3 data bytes; ReadBack needs this position to find it.
  const std::int64_t central = f.file.Position();
  ASSERT_GT(rec.Write(), 0);
  auto back = f.ReadBack(central);
  EXPECT_EQ(back->VerifyLocal(), 0);
  // The same central record pointing at a header of another name.
  TZKZRec other(&f.file);
  ASSERT_EQ(other.SetFileName(L"dados\\y.bin"), 0);
  // Points at the header written for "x.bin", so the names disagree and VerifyLocal gives 167.
  other.SetLocation(0, 0);
  const std::int64_t central2 = f.file.Position();
  ASSERT_GT(other.Write(), 0);
  auto wrong = f.ReadBack(central2);
  EXPECT_EQ(IdOf(wrong->VerifyLocal()), 167);
}

// UTF-8 mode sets flag bit 11 (0x800); the other modes carry the name in a UPath block instead.
TEST(Records, NamesFlaggedUTF8OrCarriedInTheUPathBlock) {
  const std::wstring name = L"relat\u00F3rios\\\u00E7\u00E3o \u4E2D.txt";
  static constexpr struct {
    TZKEncodingOpts write;
    TZKEncodingOpts encoded;
    bool flag11;
    bool upath;
  } kCases[] = {
      {TZKEncodingOpts::zeoAuto, TZKEncodingOpts::zeoUPath, false, true},
      {TZKEncodingOpts::zeoUPath, TZKEncodingOpts::zeoUPath, false, true},
      {TZKEncodingOpts::zeoUTF8, TZKEncodingOpts::zeoUTF8, true, false},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    TRecordFile f;
    f.quiet.zip.SetEncoding(c.write);
    TZKZRec rec(&f.file);
    ASSERT_EQ(rec.SetFileName(name), 0) << "row " << row;
    ASSERT_GT(rec.Write(), 0) << "row " << row;
    // Reading always uses Auto, so each row tests how the reader detects the encoding, not what
    // the writer was told.
    f.quiet.zip.SetEncoding(TZKEncodingOpts::zeoAuto);
    auto back = f.ReadBack(0);
    EXPECT_EQ(back->Encoded(), c.encoded) << "row " << row;
    EXPECT_EQ((back->Flag() & 0x800) != 0, c.flag11) << "row " << row;
    EXPECT_EQ(back->ExtraData(zk::kTagUPath).empty(), !c.upath) << "row " << row;
    EXPECT_EQ(back->FileName(), name) << "row " << row;
  }
}

// The UPath block holds a version byte, the CRC32 of the stored name and then the UTF-8 name; this
// CRC is taken over "zzz", not over "a?b".
TEST(Records, UPathBlockWithAWrongCRCIsIgnored) {
  TRecordFile f;
  zk::TCentralFixed c;
  c.VersionMadeBy = 0x0314;  // Unix: the host rule gives zeoNone
  c.NameLen = 3;
  const std::string stored = "a?b";
  zk::TBytes block(1, '\1');
  zk::Append32(block, ZKCRC32(0, "zzz", 3));
  block += "a\xC3\xA9" "b";
  c.ExtraLen = static_cast<std::uint16_t>(4 + block.size());
  std::string bytes(46, '\0');
  c.Pack(reinterpret_cast<std::uint8_t*>(bytes.data()));
  bytes += stored;
  zk::AppendExtraBlock(bytes, zk::kTagUPath, block);
  f.file.Write(bytes.data(), static_cast<int>(bytes.size()));
  auto back = f.ReadBack(0);
  EXPECT_EQ(back->Encoded(), TZKEncodingOpts::zeoNone);
  EXPECT_EQ(back->FileName(), L"a?b");
  // With the right CRC the block names the entry.
  zk::Put32(reinterpret_cast<std::uint8_t*>(bytes.data()) + 46 + 3 + 4 + 1, ZKCRC32(0, stored.data(), 3));
  TRecordFile g;
  g.file.Write(bytes.data(), static_cast<int>(bytes.size()));
  auto good = g.ReadBack(0);
  EXPECT_EQ(good->Encoded(), TZKEncodingOpts::zeoUPath);
  EXPECT_EQ(good->FileName(), L"a\u00E9b");
}

// Drive and server prefixes and a leading ".\" are dropped and slashes become backslashes; every
// refused name gives message 103.
TEST(Records, NewNamesAreCheckedAndCleaned) {
  static constexpr struct {
    const wchar_t* name;
    const wchar_t* stored;  // nullptr: refused with message 103
  } kCases[] = {
      {L"C:\\dados\\a.txt", L"dados\\a.txt"},
      {L"\\\\servidor\\pasta\\a.txt", L"a.txt"},
      {L".\\a.txt", L"a.txt"},
      {L"a/b.txt", L"a\\b.txt"},
      {L"..\\..\\x", nullptr},
      {L"a\\..\\x", nullptr},
      {L"a\\\\b", nullptr},
      {L"a.\\b", nullptr},
      {L"a \\b", nullptr},
      {L"nome.", nullptr},
      {L"nome ", nullptr},
      {L" nome", nullptr},
      {L"ab:c", nullptr},
      {L"a*b", nullptr},
      {L"a|b", nullptr},
      {L"", nullptr},
      {L"\\\\servidor", nullptr},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    TRecordFile f;
    TZKZRec rec(&f.file);
    const int r = rec.SetFileName(kCases[row].name);
    if (kCases[row].stored) {
      EXPECT_EQ(r, 0) << "row " << row;
      EXPECT_EQ(rec.FileName(), kCases[row].stored) << "row " << row;
    } else {
      EXPECT_EQ(IdOf(r), 103) << "row " << row;
    }
  }
  // A name part of 256 characters is refused and one of 255 is accepted; SetFileName here needs no
  // file at all.
  const std::wstring longPart(256, L'a');
  EXPECT_EQ(IdOf(TZKZRec(nullptr).SetFileName(longPart)), 103);
  EXPECT_EQ(TZKZRec(nullptr).SetFileName(std::wstring(255, L'a')), 0);
}

TEST(Records, SettersRefuseWhatTheRecordCannotHold) {
  TRecordFile f;
  TZKZRec rec(&f.file);
  ASSERT_EQ(rec.SetFileName(L"pasta\\a.txt"), 0);
  // Setting the name the record already has is refused with 113, as is turning a file name into a
  // folder name.
  EXPECT_EQ(IdOf(rec.SetFileName(L"pasta\\a.txt")), 113);  // the same name
  EXPECT_EQ(IdOf(rec.SetFileName(L"pasta\\")), 113);       // a file cannot become a folder
  EXPECT_EQ(IdOf(rec.SetDateTime(0xFFFFFFFF)), 135);
  zk::TBytes huge;
  // A block of 0xFFF0 data bytes, which SetExtraField refuses with message 112.
  zk::AppendExtraBlock(huge, 0x5555, zk::TBytes(0xFFF0, 'x'));
  EXPECT_EQ(IdOf(rec.SetExtraField(huge)), 112);
  // Once flag bit 0 is set, SetDateTime is refused with 114.
  rec.SetFlag(1);
  EXPECT_EQ(IdOf(rec.SetDateTime(0x5A8C6B21)), 114);
  // Control characters and the characters a file system refuses are escaped in the stored name.
  EXPECT_EQ(zk::EscapeEntryName(L"a'b\x01<c>.txt"), L"a#$27b#$01#$3Cc#$3E.txt");
}

// Host bytes stay as given, and a nonzero needed value also stays; a needed low byte of 0 comes
// from the method (0→10, 8→20, 9→21, 10→25, 12→46, unknown→45) or from flag 0x20 (27), and Zip64
// gives 45. Made-by 0x2D without Zip64 drops to 0x1E.
TEST(Records, VersionRule) {
  static constexpr struct {
    std::uint16_t madeBy, needed, method, flag;
    bool zip64;
    std::uint16_t wantMadeBy, wantNeeded;
  } kCases[] = {
      {0x0314, 0, 0, 0, false, 0x0314, 10},   {0x0014, 0, 8, 0, false, 0x0014, 20},
      {0x002D, 0, 8, 0, false, 0x001E, 20},   {0x0014, 0, 8, 0, true, 0x002D, 45},
      {0x0014, 0, 9, 0, false, 0x0014, 21},   {0x0014, 0, 10, 0, false, 0x0014, 25},
      {0x0014, 0, 12, 0, false, 0x0014, 46},  {0x0014, 0, 99, 0, false, 0x0014, 45},
      {0x0014, 0, 8, 0x20, false, 0x0014, 27}, {0x003F, 0x0014, 8, 0, true, 0x003F, 0x0014},
      {0x0B1E, 0x0A00, 0, 0, false, 0x0B1E, 0x0A0A},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    std::uint16_t made = c.madeBy, need = c.needed;
    zk::ApplyVersionRule(made, need, c.method, c.flag, c.zip64);
    EXPECT_EQ(made, c.wantMadeBy) << "row " << row;
    EXPECT_EQ(need, c.wantNeeded) << "row " << row;
  }
}

// python.zip was written by a real tool, so this checks decoding against bytes this component did
// not produce.
TEST(Records, EntriesOfRealToolsDecode) {
  TQuietZip quiet;
  TZKEOC eoc(quiet.zip);
  eoc.SetFileName(Archive(L"python.zip"));
  ASSERT_EQ(eoc.ReadEnd(false), 0);
  ASSERT_EQ(eoc.Seek(eoc.CentralOffset), eoc.CentralOffset);
  // Both records read from eoc's shared position, so the second Read picks up right where the
  // first one stopped.
  TZKZRec first(&eoc), second(&eoc);
  ASSERT_EQ(first.Read(), 0);
  ASSERT_EQ(second.Read(), 0);
  EXPECT_EQ(first.Encoded(), TZKEncodingOpts::zeoUTF8);
  EXPECT_EQ(first.FileName(), L"pasta\\relat\u00F3rio.txt");
  EXPECT_EQ(first.UncompressedSize(), 120);
  std::string data;
  for (int i = 0; i < 20; ++i) data += "dados\n";
  // The entry holds "dados\n" 20 times, 120 bytes, which matches the uncompressed size above.
  EXPECT_EQ(first.CRC32(), ZKCRC32(0, data.data(), data.size()));
  EXPECT_EQ(second.FileName(), L"plain.txt");
  EXPECT_EQ(first.VerifyLocal(), 0);
  EXPECT_EQ(second.VerifyLocal(), 0);
}

}  // namespace
