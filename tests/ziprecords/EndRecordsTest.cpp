#include <gtest/gtest.h>

#include "TestSupport.h"
#include "zip/ZKEOC.h"

namespace {

struct TOpened {
  TQuietZip quiet;
  TZKEOC eoc{quiet.zip};
  int result = 0;
  explicit TOpened(const std::wstring& name, bool noZip64 = false) {
    eoc.SetFileName(name);
    result = eoc.ReadEnd(noZip64);
  }
};

TEST(EndRecords, ArchivesOfRealToolsAreRead) {
  static constexpr struct {
    const wchar_t* file;
    int result;
    int fileKind;
    std::int64_t entries;
    bool zip64;
    const char* comment;
  } kCases[] = {
      {L"empty.zip", 0, 0, 0, false, ""},
      {L"plain.zip", 0, 1, 2, false, ""},
      {L"python.zip", 0, 1, 2, false, "comentario"},
      {L"zip64.zip", 0, 1, 2, true, ""},
      // Offsets inside still count from the archive's own start: the stub shows as leading bytes
      // once Zip64 processing runs, and here not at all.
      {L"stub.zip", 0, 3, 2, false, ""},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    TOpened o(Archive(c.file));
    EXPECT_EQ(o.result, c.result) << "row " << row;
    EXPECT_EQ(o.eoc.FileKind, c.fileKind) << "row " << row;
    EXPECT_EQ(o.eoc.TotalEntries, c.entries) << "row " << row;
    EXPECT_EQ(o.eoc.ThisDiskEntries, c.entries) << "row " << row;
    EXPECT_EQ(o.eoc.Zip64Present, c.zip64) << "row " << row;
    EXPECT_EQ(o.eoc.ZipComment(), c.comment) << "row " << row;
    EXPECT_EQ(o.eoc.TotalVolumes, 1) << "row " << row;
    // The directory ends where the end records begin (for the stub: before them by the stub).
    const std::int64_t stub = c.fileKind == 3 ? 1024 : 0;
    const std::int64_t endOfDirectory = c.zip64 ? o.eoc.EOCPosition - 56 - 20 : o.eoc.EOCPosition;
    EXPECT_EQ(o.eoc.CentralOffset + o.eoc.CentralSize + stub, endOfDirectory) << "row " << row;
  }
}

TEST(EndRecords, EmptyArchiveIsTwentyTwoBytes) {
  TOpened o(Archive(L"empty.zip"));
  ASSERT_EQ(SizeOf(Archive(L"empty.zip")), 22);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.eoc.EOCPosition, 0);
  EXPECT_EQ(o.eoc.CentralSize, 0);
}

TEST(EndRecords, CommentHoldingTheEndSignatureDoesNotFoolTheSearch) {
  TOpened o(Archive(L"comment_sig.zip"));
  ASSERT_EQ(o.result, 0);
  EXPECT_EQ(o.eoc.TotalEntries, 1);
  EXPECT_EQ(o.eoc.ZipComment().size(), 5u + 22u);
  EXPECT_EQ(o.eoc.ZipComment().substr(0, 5), "note ");
}

TEST(EndRecords, ForcedZip64TakesValuesFromTheZip64Record) {
  TOpened o(Archive(L"zip64.zip"));
  ASSERT_EQ(o.result, 0);
  EXPECT_TRUE(o.eoc.Zip64Present);
  EXPECT_EQ(o.eoc.Z64VersionNeeded & 0xFF, 45);
  EXPECT_EQ(o.eoc.Z64Length, 56);
  EXPECT_EQ(o.eoc.CentralOffset, static_cast<std::int64_t>(o.eoc.Z64Record.CentralOffset));
  EXPECT_LT(o.eoc.CentralOffset, 0xFFFFFFFF);
  // Without Zip64 the sentinel stays.
  TOpened raw(Archive(L"zip64.zip"), true);
  EXPECT_EQ(raw.eoc.CentralOffset, 0xFFFFFFFF);
  EXPECT_FALSE(raw.eoc.Zip64Present);
}

TEST(EndRecords, SplitSetOpensByAnyPartName) {
  static constexpr const wchar_t* kParts[] = {L"split.zip", L"split.z01", L"split.z02", L"split.z03"};
  for (std::size_t row = 0; row < std::size(kParts); ++row) {
    TQuietZip quiet;
    TZKEOC eoc(quiet.zip);
    eoc.SetFileName(Archive(kParts[row]));
    int r = eoc.ReadEnd(false);
    if (r < 0) r = eoc.OpenMultiPart(false, r);
    ASSERT_GE(r, 0) << "row " << row << " id " << IdOf(r);
    EXPECT_EQ(eoc.TotalVolumes, 4) << "row " << row;
    EXPECT_EQ(eoc.Volume, 3) << "row " << row;
    EXPECT_EQ(eoc.TotalEntries, 2) << "row " << row;
    EXPECT_EQ(eoc.SpanKind, row == 0 ? TZKWorkZip::kSpanUnknown : TZKWorkZip::kSpanNumberedExt) << "row " << row;
    // The directory's first record is where the end record says, on the volume it names.
    eoc.SelectVolumeForReading(static_cast<int>(eoc.CentralDisk));
    ASSERT_EQ(eoc.Seek(eoc.CentralOffset), eoc.CentralOffset) << "row " << row;
    std::uint8_t sig[4];
    ASSERT_EQ(eoc.Read(sig, 4), 4) << "row " << row;
    EXPECT_EQ(zk::Get32(sig), zk::kCentralSig) << "row " << row;
  }
}

TEST(EndRecords, FirstPartOfASplitSetIsMarked) {
  TOpened o(Archive(L"split.z01"));
  EXPECT_LT(o.result, 0);  // no end record in a first part
  TQuietZip quiet;
  TZKEOC eoc(quiet.zip);
  eoc.SetFileName(Archive(L"split.z01"));
  ASSERT_TRUE(eoc.Open(zkmode::Read));
  std::uint8_t head[8];
  ASSERT_EQ(eoc.Read(head, 8), 8);
  EXPECT_EQ(zk::Get32(head), zk::kDescriptorSig);
  EXPECT_EQ(zk::Get32(head + 4), zk::kLocalSig);
}

// Writes end records for these values and reads them back.
struct TWritten {
  TScratch scratch;
  TQuietZip quiet;
  TZKEOC eoc{quiet.zip};
  int written = 0;
  TWritten(std::int64_t entries, std::int64_t size, std::int64_t offset, const std::string& comment) {
    eoc.SetFileName(scratch.Path(L"end.zip"));
    EXPECT_TRUE(eoc.Create(L""));
    // The directory the values speak of: offset bytes of data, then size bytes of directory.
    const std::string filler(static_cast<std::size_t>(offset + size), '\0');
    if (!filler.empty()) {
      EXPECT_EQ(eoc.Write(filler.data(), static_cast<int>(filler.size())), static_cast<int>(filler.size()));
    }
    eoc.Volume = 0;
    eoc.TotalEntries = entries;
    eoc.ThisDiskEntries = entries;
    eoc.CentralSize = size;
    eoc.CentralOffset = offset;
    eoc.SetZipComment(comment);
    written = eoc.WriteEnd();
    eoc.Close();
  }
};

TEST(EndRecords, WrittenThenRead) {
  static constexpr struct {
    std::int64_t entries, size, offset;
    const char* comment;
    bool zip64;
  } kCases[] = {
      {0, 0, 0, "", false},
      {3, 3 * 46 + 30, 1000, "um coment\xC3\xA1rio", false},
      {0xFFFE, 0xFFFE * 46, 100, "", false},
      {0xFFFF, 0xFFFF * 46, 100, "", true},
      {70000, 70000 * 46, 5, "c", true},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    TWritten w(c.entries, c.size, c.offset, c.comment);
    EXPECT_EQ(w.written, static_cast<int>(22 + std::string(c.comment).size())) << "row " << row;
    const std::string bytes = ReadWhole(w.scratch.Path(L"end.zip"));
    const std::size_t tail = 22 + std::string(c.comment).size() + (c.zip64 ? 76 : 0);
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(c.offset + c.size) + tail) << "row " << row;
    TQuietZip quiet;
    TZKEOC back(quiet.zip);
    back.SetFileName(w.scratch.Path(L"end.zip"));
    EXPECT_EQ(back.ReadEnd(false), 0) << "row " << row;
    EXPECT_EQ(back.TotalEntries, c.entries) << "row " << row;
    EXPECT_EQ(back.CentralSize, c.size) << "row " << row;
    EXPECT_EQ(back.CentralOffset, c.offset) << "row " << row;
    EXPECT_EQ(back.ZipComment(), c.comment) << "row " << row;
    EXPECT_EQ(back.Zip64Present, c.zip64) << "row " << row;
    EXPECT_EQ(back.LeadingBytes, 0) << "row " << row;
  }
}

TEST(EndRecords, BytesAfterTheCommentGiveResultOne) {
  TScratch scratch;
  std::string bytes = ReadWhole(Archive(L"python.zip"));
  WriteWhole(scratch.Path(L"tail.zip"), bytes + "garbage");
  TOpened o(scratch.Path(L"tail.zip"));
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.eoc.ZipComment(), "comentario");
  // A comment length past the end is cut to what is there.
  WriteWhole(scratch.Path(L"cut.zip"), bytes.substr(0, bytes.size() - 4));
  TOpened cut(scratch.Path(L"cut.zip"));
  EXPECT_EQ(cut.result, 1);
  EXPECT_EQ(cut.eoc.ZipComment(), "coment");
}

}  // namespace

namespace {

// A set of numbered parts written by the component: data, a directory of `entries` records'
// worth of bytes, and the end records, which must land whole on the last part.
int WriteNumberedSet(TQuietZip& quiet, const std::wstring& name, int entries) {
  TZKEOC w(quiet.zip);
  w.SetFileName(name);
  w.MultiVolume = true;
  w.Volume = 0;
  const std::string data(5000, 'd');
  EXPECT_EQ(w.Write(data.data(), static_cast<int>(data.size())), 5000);
  w.CentralDisk = static_cast<std::uint32_t>(w.Volume);
  w.CentralOffset = w.Position();
  const std::string directory(static_cast<std::size_t>(entries) * 46, 'c');
  EXPECT_EQ(w.Write(directory.data(), -static_cast<int>(directory.size())), static_cast<int>(directory.size()));
  w.TotalEntries = entries;
  w.ThisDiskEntries = entries;
  w.CentralSize = static_cast<std::int64_t>(directory.size());
  w.SetZipComment("conjunto");
  EXPECT_EQ(w.WriteEnd(), 22 + 8);
  const int parts = w.Volume + 1;
  w.Close();
  return parts;
}

TEST(EndRecords, NumberedSetOpensByItsNameOrAPartName) {
  TScratch scratch;
  TQuietZip quiet;
  quiet.zip.SetMaxVolumeSize(2048);
  quiet.zip.SetMinFreeVolumeSize(512);
  const int parts = WriteNumberedSet(quiet, scratch.Path(L"conjunto.zip"), 10);
  ASSERT_GE(parts, 3);
  // The end record and its comment did not fit the part the directory ended on, or did: either
  // way they lie whole at the end of the last part.
  static constexpr const wchar_t* kNames[] = {L"conjunto.zip", L"conjunto001.zip", L"conjunto002.zip"};
  for (std::size_t row = 0; row < std::size(kNames); ++row) {
    TZKEOC eoc(quiet.zip);
    eoc.SetFileName(scratch.Path(kNames[row]));
    int r = eoc.ReadEnd(false);
    if (r < 0) r = eoc.OpenMultiPart(false, r);
    ASSERT_GE(r, 0) << "row " << row << " id " << IdOf(r);
    EXPECT_EQ(eoc.TotalVolumes, parts) << "row " << row;
    EXPECT_EQ(eoc.SpanKind, TZKWorkZip::kSpanNumbered) << "row " << row;
    EXPECT_EQ(eoc.ArchiveName(), scratch.Path(L"conjunto.zip")) << "row " << row;
    EXPECT_EQ(eoc.TotalEntries, 10) << "row " << row;
    EXPECT_EQ(eoc.ZipComment(), "conjunto") << "row " << row;
    eoc.Close();
  }
  // A part that went missing ends the search with "not found".
  DeleteFileW(scratch.Path(L"conjunto002.zip").c_str());
  TZKEOC eoc(quiet.zip);
  eoc.SetFileName(scratch.Path(L"conjunto.zip"));
  const int r = eoc.ReadEnd(false);
  EXPECT_EQ(IdOf(r), 123);
  EXPECT_EQ(IdOf(eoc.OpenMultiPart(false, r)), 123);
}

}  // namespace
