// Listing through the component: archives made by Info-ZIP zip and Python's zipfile (made by
// make_fixtures.py before this program runs) against the listing the peers read from them.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "rtl/CodePages.h"
#include "zip/ZKLister.h"
#include "zip/ZKZipFile.h"
#include "zip/ZipKeeper.h"

#include "ListingSupport.h"

namespace {

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

std::wstring Slashed(std::string utf8) {
  for (auto& c : utf8)
    if (c == '/') c = '\\';
  return Utf8ToWide(utf8);
}

struct PeerCase {
  const char* archive;
  int entries;
};

constexpr PeerCase kPeerCases[] = {
    {"iz_tree", 9},      {"iz_zip64", 9},  {"iz_stream", 1},  {"iz_crypt", 9},   {"iz_split", 9},
    {"stub_joined", 9},  {"stub_adjusted", 9}, {"py_mixed", 6}, {"py_stale", 1},  {"py_zip64", 3},
    {"py_many", 70000}, {"py_saturated", 70000},  {"py_empty", 0},  {"py_dups", 6},  {"sfx", 9},
};

// Every field the peers read, for every entry, in the archive's order.
TEST(PeerListing, EveryEntryAsThePeersReadIt) {
  for (std::size_t row = 0; row < std::size(kPeerCases); ++row) {
    const PeerCase& c = kPeerCases[row];
    SCOPED_TRACE(testing::Message() << "row " << row << " " << c.archive);
    TZipKeeper zip;
    zip.SetUnattended(true);
    zip.SetUseDirOnlyEntries(true);
    zip.SetZipFileName(Fixture(std::string(c.archive) + ".zip"));
    ASSERT_EQ(zip.ErrCode(), 0) << WideToUtf8(zip.ErrMessage());
    TZKLister& lister = ListerOf(zip);
    ASSERT_EQ(lister.Count(), c.entries);
    std::istringstream tsv(ReadWhole(Fixture(std::string(c.archive) + ".tsv")));
    std::string line;
    int i = 0;
    while (std::getline(tsv, line)) {
      if (line.empty()) continue;
      const auto f = Split(line);
      ASSERT_EQ(f.size(), 10u) << line;
      ASSERT_LT(i, lister.Count());
      TZKDirEntry& e = lister.DirEntry(i);
      SCOPED_TRACE(testing::Message() << "entry " << i << " " << f[0]);
      EXPECT_EQ(e.FileName(), Slashed(f[0]));
      EXPECT_EQ(e.UncompressedSize(), std::stoll(f[1]));
      EXPECT_EQ(e.CompressedSize(), std::stoll(f[2]));
      EXPECT_EQ(e.CRC32(), std::stoul(f[3], nullptr, 16));
      EXPECT_EQ(e.CompressionMethod(), std::stoi(f[4]));
      EXPECT_EQ((e.StatusBits() & zst::Folder) != 0, f[5] == "d");
      EXPECT_EQ(e.DateTime(), std::stoul(f[6]));
      EXPECT_EQ(e.ExtFileAttrib(), std::stoul(f[7]));
      EXPECT_EQ(e.Flag(), std::stoi(f[8]));
      EXPECT_EQ(Hex(WideToUtf8(e.FileComment())), f[9]);
      ++i;
    }
    EXPECT_EQ(i, lister.Count());
    EXPECT_EQ(zip.ZipComment(), Utf8ToWide(ReadWhole(Fixture(std::string(c.archive) + ".comment"))));
  }
}

// How the name is stored decides how it is read; a UTF-8 path block with a stale CRC-32 is ignored.
TEST(PeerListing, NameEncodings) {
  static constexpr struct {
    const char* archive;
    int index;
    TZKEncodingOpts encoded;
  } kCases[] = {
      {"py_mixed", 3, TZKEncodingOpts::zeoUTF8},  // UTF-8 flag
      {"py_mixed", 4, TZKEncodingOpts::zeoOEM},   // DOS host, OEM page
      {"py_mixed", 5, TZKEncodingOpts::zeoUPath}, // 0x7075 block
      {"py_stale", 0, TZKEncodingOpts::zeoOEM},   // block ignored: the host decides
      {"iz_tree", 0, TZKEncodingOpts::zeoNone},   // Unix host, 7-bit name
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    TZipKeeper zip;
    zip.SetUnattended(true);
    zip.SetUseDirOnlyEntries(true);
    zip.SetZipFileName(Fixture(std::string(c.archive) + ".zip"));
    EXPECT_EQ(ListerOf(zip).DirEntry(c.index).Encoded(), c.encoded) << "row " << row;
  }
}

// With folder entries hidden only files are listed; showing them again lists every record.
TEST(Lister, FolderEntriesShownOrHidden) {
  TZipKeeper zip;
  zip.SetUnattended(true);
  int updates = 0;
  zip.OnDirUpdate = [&](TCustomZipKeeper*) { ++updates; };
  zip.SetZipFileName(Fixture("iz_tree.zip"));
  TZKLister& lister = ListerOf(zip);
  EXPECT_EQ(updates, 1);
  ASSERT_EQ(lister.Count(), 5);
  EXPECT_EQ(lister.HiddenCount(), 4);
  for (int i = 0; i < lister.Count(); ++i)
    EXPECT_EQ(lister.DirEntry(i).StatusBits() & zst::Folder, 0u) << "entry " << i;
  EXPECT_EQ(lister.DirEntry(0).FileName(), Utf8ToWide("\xe6\x97\xa5\xe6\x9c\xac\\\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt"));
  zip.SetUseDirOnlyEntries(true);
  EXPECT_EQ(lister.Count(), 9);
  EXPECT_EQ(lister.HiddenCount(), 0);
  EXPECT_EQ(lister.DirEntry(0).FileName(), L"vazia\\");
  zip.SetUseDirOnlyEntries(false);
  EXPECT_EQ(lister.Count(), 5);
}

// A handle kept across the load of another archive with fewer entries answers zeros and empty
// texts; one kept across a reload of the same archive answers as before.
TEST(Lister, HandleOfAnOlderLoadAnswersNothing) {
  TZipKeeper zip;
  zip.SetUnattended(true);
  zip.SetUseDirOnlyEntries(true);
  zip.SetZipFileName(Fixture("py_mixed.zip"));
  TZKDirEntry& kept = ListerOf(zip).DirEntry(5);
  ASSERT_EQ(kept.UncompressedSize(), 16);
  ListerOf(zip).Reload();
  EXPECT_EQ(kept.UncompressedSize(), 16);
  EXPECT_EQ(kept.FileName(), Utf8ToWide("unicode\\\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt"));
  zip.SetZipFileName(Fixture("iz_stream.zip"));
  ASSERT_EQ(ListerOf(zip).Count(), 1);
  EXPECT_EQ(kept.UncompressedSize(), 0);
  EXPECT_EQ(kept.CompressedSize(), 0);
  EXPECT_EQ(kept.FileName(), L"");
  EXPECT_EQ(kept.CRC32(), 0u);
  EXPECT_EQ(kept.Encoded(), TZKEncodingOpts::zeoOEM);
}

// Handles stay where they are while the listing grows: one taken from a small archive is the
// same handle, answering for the same place, after a larger archive is listed.
TEST(Lister, HandlesStayPutWhileTheListingGrows) {
  TZipKeeper zip;
  zip.SetUnattended(true);
  zip.SetUseDirOnlyEntries(true);
  zip.SetZipFileName(Fixture("iz_stream.zip"));
  ASSERT_EQ(ListerOf(zip).Count(), 1);
  TZKDirEntry& kept = ListerOf(zip).DirEntry(0);
  zip.SetZipFileName(Fixture("py_many.zip"));
  ASSERT_EQ(ListerOf(zip).Count(), 70000);
  EXPECT_EQ(&ListerOf(zip).DirEntry(0), &kept);
  EXPECT_EQ(kept.FileName(), L"d00\\f00000.txt");
  EXPECT_EQ(ListerOf(zip).DirEntry(69999).FileName(), L"d49\\f69999.txt");
}

TEST(Lister, MissingArchiveReportsNotFoundAndUpdates) {
  TZipKeeper zip;
  zip.SetUnattended(true);
  int updates = 0;
  std::vector<int> codes;
  zip.OnDirUpdate = [&](TCustomZipKeeper*) { ++updates; };
  zip.SetZipFileName(Fixture("iz_tree.zip"));
  zip.SetZipFileName(Fixture("no such archive.zip"));
  EXPECT_EQ(zip.ErrCode(), 123);
  EXPECT_EQ(zip.ErrMessage(), L"Input file does not exist");
  EXPECT_EQ(updates, 2);
  EXPECT_EQ(ListerOf(zip).Count(), 0);
  EXPECT_FALSE(ListerOf(zip).DirectoryLoaded());
  EXPECT_EQ(zip.ZipComment(), L"");
}

// The lister's own setter: mode 0 only names the archive, 1 loads it and fires OnDirUpdate,
// 2 loads it quietly.
TEST(Lister, SetZipFileNameStoresLoadsOrLoadsQuietly) {
  static constexpr struct {
    int mode;
    int entries;  // listed afterwards: py_mixed has 5 files, iz_stream (loaded before) 1
    int updates;
    bool comment;
  } kCases[] = {{0, 1, 0, false}, {1, 5, 1, true}, {2, 5, 0, true}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    TZipKeeper zip;
    zip.SetUnattended(true);
    zip.SetZipFileName(Fixture("iz_stream.zip"));
    int updates = 0;
    zip.OnDirUpdate = [&](TCustomZipKeeper*) { ++updates; };
    ListerOf(zip).SetZipFileName(Fixture("py_mixed.zip"), kCases[i].mode);
    EXPECT_EQ(zip.ZipFileName(), Fixture("py_mixed.zip")) << "row " << i;
    EXPECT_EQ(ListerOf(zip).Count(), kCases[i].entries) << "row " << i;
    EXPECT_EQ(updates, kCases[i].updates) << "row " << i;
    EXPECT_EQ(zip.ZipComment(), kCases[i].comment ? L"Comentario do arquivo" : L"") << "row " << i;
  }
}

// An archive cut short exists: it is reported as not valid, never as missing.
TEST(Lister, TruncatedArchiveReportsDamageNotAMissingFile) {
  const std::string whole = ReadWhole(Fixture("iz_tree.zip"));
  ASSERT_GT(whole.size(), 100u);
  const std::wstring cut = Scratch(L"cortado.zip");
  if (FILE* f = _wfopen(cut.c_str(), L"wb")) {
    std::fwrite(whole.data(), 1, whole.size() / 2, f);
    std::fclose(f);
  }
  TZipKeeper zip;
  zip.SetUnattended(true);
  zip.SetZipFileName(cut);
  EXPECT_EQ(zip.ErrCode(), 127);
  EXPECT_EQ(zip.ErrMessage(), L"This archive is not a valid Zip archive");
  EXPECT_FALSE(ListerOf(zip).DirectoryLoaded());
}

TEST(Lister, SplitSetReportsItsVolumes) {
  TZipKeeper zip;
  zip.SetUnattended(true);
  zip.SetZipFileName(Fixture("iz_split.zip"));
  EXPECT_TRUE(ListerOf(zip).MultiVolume());
  EXPECT_EQ(ListerOf(zip).VolumeCount(), 3);
  zip.SetZipFileName(Fixture("iz_tree.zip"));
  EXPECT_FALSE(ListerOf(zip).MultiVolume());
  EXPECT_EQ(ListerOf(zip).VolumeCount(), 1);
}

}  // namespace
