// The open archive: name index, duplicates, change of the file under it, commit and copy.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ListingSupport.h"
#include "rtl/CodePages.h"
#include "rtl/Streams.h"
#include "zip/ZKZipFile.h"
#include "zip/ZipKeeper.h"
#include "zipengine/shared/ZipFormat.h"

namespace {

class Archive : public ::testing::Test {
protected:
  void SetUp() override {
    zip.SetUnattended(true);
    zip.OnMessage = [this](TCustomZipKeeper*, int, const std::wstring& text) { messages.push_back(text); };
  }
  // Opens a fixture (or any file) with its directory.
  void Load(TZKZipFile& file, const std::wstring& name) {
    file.SetFileName(name);
    ASSERT_GE(file.Open(false, false), 0) << WideToUtf8(name);
  }
  bool Traced(const std::wstring& start) const {
    for (const auto& m : messages)
      if (m.rfind(start, 0) == 0) return true;
    return false;
  }

  TZipKeeper zip;
  std::vector<std::wstring> messages;
};

TEST(HashTable, SizeForCount) {
  static constexpr struct {
    int count, size;
  } kCases[] = {{1, 61},          {61, 61},          {62, 131},         {1283, 1283},
                {11999, 12289},   {12000, 10243},    {13000, 12289},    {65537, 40961},
                {65538, 65537},   {70000, 65537},    {200000, 65537}};
  for (std::size_t row = 0; row < std::size(kCases); ++row)
    EXPECT_EQ(TZKDirHashList::TableSizeFor(kCases[row].count), kCases[row].size) << "row " << row;
}

// py_dups: "Dir/File.txt", "dir/file.TXT", "dir\file.txt", "other.txt", "other.txt", "dir/".
TEST_F(Archive, DuplicatesIgnoreCaseAndSlashes) {
  TZKZipFile file(zip);
  Load(file, Fixture("py_dups.zip"));
  ASSERT_EQ(file.Count(), 6);
  // The index is made by the first search.
  EXPECT_TRUE(file.Index().Empty());
  for (bool hashed : {true, false}) {
    SCOPED_TRACE(hashed ? "by the index" : "by the directory walk");
    file.UseHash(hashed);
    static constexpr struct {
      int entry, duplicate;
    } kCases[] = {{0, 1}, {1, 0}, {2, 0}, {3, 4}, {4, 3}, {5, -1}};
    for (std::size_t row = 0; row < std::size(kCases); ++row)
      EXPECT_EQ(file.FindDuplicate(file.Entry(kCases[row].entry)), kCases[row].duplicate) << "row " << row;
    // A discarded entry is no duplicate.
    file.Entry(0)->SetStatusBit(zst::Discarded, true);
    EXPECT_EQ(file.FindDuplicate(file.Entry(1)), 2);
    file.Entry(0)->SetStatusBit(zst::Discarded, false);
  }
  file.UseHash(true);
  EXPECT_EQ(file.Index().TableSize(), 61);
  EXPECT_EQ(file.BuildIndex(static_cast<std::uint32_t>(-1), false), 3);
}

TEST_F(Archive, FindName) {
  TZKZipFile file(zip);
  Load(file, Fixture("py_dups.zip"));
  static constexpr struct {
    const wchar_t* name;
    int start;
    bool noHash;
    int found;
  } kCases[] = {
      {L"DIR/FILE.TXT", -1, false, 0},
      {L"dir\\file.txt", 0, false, 1},   // after a start index: the next one
      {L"other.txt", 3, false, 4},
      {L"d*\\*.txt", -1, false, 0},      // wildcards never go by the hash
      {L"o?her.*", -1, false, 3},
      {L"*.bin|dir\\", -1, false, 5},
      {L"Other.TXT", -1, true, 3},
      {L"missing.txt", -1, false, TZKCentral::kNotFound},
      {L"missing.*", -1, false, TZKCentral::kNotFound},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    int index = kCases[row].start;
    TZKZRec* hit = file.FindName(kCases[row].name, index, kCases[row].noHash);
    EXPECT_EQ(index, kCases[row].found) << "row " << row;
    EXPECT_EQ(hit != nullptr, kCases[row].found >= 0) << "row " << row;
  }
}

// More than 65,535 entries: the Zip64 end record gives the count, the index looks every name up.
TEST_F(Archive, SeventyThousandEntries) {
  TZKZipFile file(zip);
  Load(file, Fixture("py_many.zip"));
  ASSERT_EQ(file.Count(), 70000);
  for (int n : {0, 1, 65535, 65536, 69999}) {
    wchar_t name[32];
    std::swprintf(name, 32, L"D%02d/F%05d.TXT", n % 50, n);
    int index = -1;
    ASSERT_NE(file.FindName(name, index, false), nullptr) << n;
    EXPECT_EQ(index, n);
  }
  EXPECT_EQ(file.Index().TableSize(), 65537);
}

// Where the data begins: after a stub joined in front, whether or not its offsets were adjusted.
TEST_F(Archive, FirstDataOffset) {
  static constexpr struct {
    const char* archive;
    std::uint32_t first;
  } kCases[] = {{"iz_tree.zip", 0}, {"stub_joined.zip", 5002}, {"stub_adjusted.zip", 5002}, {"py_empty.zip", 0}};
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    TZKZipFile file(zip);
    Load(file, Fixture(kCases[row].archive));
    EXPECT_EQ(file.FirstDataOffset, kCases[row].first) << "row " << row;
  }
}

TEST_F(Archive, ChangeUnderAnOpenArchiveIsNoticed) {
  const std::wstring name = Scratch(L"changed.zip");
  ASSERT_TRUE(CopyFileW(Fixture("iz_tree.zip").c_str(), name.c_str(), FALSE));
  TZKZipFile file(zip);
  Load(file, name);
  file.Close();
  EXPECT_EQ(file.CheckUnchanged(), 0);
  EXPECT_EQ(file.Reopen(zkmode::Read | zkmode::ShareDenyWrite), 0);
  file.Close();
  // Someone else writes to the archive.
  FILE* f = _wfopen(name.c_str(), L"ab");
  ASSERT_NE(f, nullptr);
  std::fputs("more", f);
  std::fclose(f);
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME later;
  GetSystemTimeAsFileTime(&later);
  later.dwHighDateTime += 10;
  SetFileTime(h, nullptr, nullptr, &later);
  CloseHandle(h);

  zip.SetTrace(true);
  const int reopened = file.Reopen(zkmode::Read | zkmode::ShareDenyWrite);
  ASSERT_LT(reopened, 0);
  EXPECT_EQ(ZKErrId(-reopened), 196);
  EXPECT_TRUE(Traced(L"Trace: File has changed! "));
  file.Close();
  const int checked = file.CheckUnchanged();
  ASSERT_LT(checked, 0);
  EXPECT_EQ(ZKErrId(-checked), 162);
}

// A copy keeps a data descriptor only where the data is encrypted.
TEST_F(Archive, CopyKeepsDescriptorsOnlyForEncryptedData) {
  static constexpr struct {
    const char* archive;
    bool descriptors;
  } kCases[] = {{"iz_stream.zip", false}, {"iz_crypt.zip", true}};
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    TZKZipFile source(zip);
    Load(source, Fixture(kCases[row].archive));
    const std::wstring target = Scratch(L"copy.zip");
    {
      TZKZipCopy copy(zip);
      copy.SetFileName(target);
      ASSERT_TRUE(copy.Create(target));
      ASSERT_EQ(copy.WriteCopy(source, true), source.Count()) << "row " << row;
      copy.Close();
    }
    TZKZipFile result(zip);
    Load(result, target);
    ASSERT_EQ(result.Count(), source.Count());
    for (int i = 0; i < result.Count(); ++i) {
      TZKZRec* e = result.Entry(i);
      const bool expect = kCases[row].descriptors && e->Encrypted();
      EXPECT_EQ((e->Flag() & 8) != 0, expect) << "row " << row << " entry " << i;
      EXPECT_EQ(e->CRC32(), source.Entry(i)->CRC32());
      EXPECT_EQ(e->VerifyLocal(), 0) << "row " << row << " entry " << i;
    }
  }
}

TEST_F(Archive, CommitWithoutEntriesWritesOnlyTheEndRecord) {
  TZKZipFile source(zip);
  Load(source, Fixture("iz_tree.zip"));
  for (int i = 0; i < source.Count(); ++i) source.Entry(i)->SetStatusBit(zst::Discarded, true);
  const std::wstring target = Scratch(L"empty.zip");
  {
    TZKZipCopy copy(zip);
    ASSERT_TRUE(copy.Create(target));
    ASSERT_EQ(copy.CopyEntries(source, true), source.Count());
    // The copies carry the discarded mark with them: nothing is committed.
    ASSERT_EQ(copy.Commit(false), 0);
    copy.Close();
  }
  EXPECT_EQ(ReadWhole(target).size(), 22u);
}

// The program in front of a self-extracting archive is kept and written again by a commit.
TEST_F(Archive, StubIsKeptAndCommittedAgain) {
  TZKZipFile source(zip);
  Load(source, Fixture("sfx.zip"));
  ASSERT_NE(source.Stub, nullptr);
  const std::int64_t stubSize = source.Stub->Size();
  EXPECT_EQ(stubSize, source.FirstDataOffset);
  const std::string whole = ReadWhole(Fixture("sfx.zip"));
  const std::string stub = whole.substr(0, static_cast<std::size_t>(stubSize));
  EXPECT_EQ(stub.substr(0, 2), "MZ");
  const std::wstring target = Scratch(L"sfx copy.exe");
  {
    TZKZipCopy copy(zip);
    copy.Stub = std::make_unique<TMemoryStream>();
    copy.Stub->Write(stub.data(), static_cast<std::int32_t>(stub.size()));
    ASSERT_TRUE(copy.Create(target));
    ASSERT_EQ(copy.WriteCopy(source, true), source.Count());
    copy.Close();
  }
  EXPECT_EQ(ReadWhole(target).substr(0, stub.size()), stub);
  TZKZipFile result(zip);
  Load(result, target);
  ASSERT_EQ(result.Count(), source.Count());
  EXPECT_EQ(result.FirstDataOffset, stubSize);
  ASSERT_NE(result.Stub, nullptr);
  EXPECT_EQ(result.Stub->Size(), stubSize);
  for (int i = 0; i < result.Count(); ++i) EXPECT_EQ(result.Entry(i)->VerifyLocal(), 0) << "entry " << i;
  // Bytes in front that are no program with a stub header are not kept.
  TZKZipFile joined(zip);
  Load(joined, Fixture("stub_joined.zip"));
  EXPECT_EQ(joined.Stub, nullptr);
}

// A name met again while copying is refused unless OnCopyZippedOverwrite lets the later entry
// replace the one copied before (src is the later, dst the one in the copy).
TEST_F(Archive, DuplicateNamesInACopyGoThroughOnCopyZippedOverwrite) {
  static constexpr struct {
    bool handler, overwrite;
    int result;  // the entries written, or the refusal's message id
  } kCases[] = {{false, false, 104}, {true, false, 104}, {true, true, 3}};
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    TZKZipFile source(zip);
    Load(source, Fixture("py_dups.zip"));
    std::vector<std::wstring> asked;
    zip.OnCopyZippedOverwrite = nullptr;
    if (kCases[row].handler)
      zip.OnCopyZippedOverwrite = [&](TCustomZipKeeper*, TZKDirEntry* src, TZKDirEntry* dst, bool& doOverwrite) {
        asked.push_back(std::wstring(src->FileName()) + L" over " + std::wstring(dst->FileName()));
        doOverwrite = kCases[row].overwrite;
      };
    const std::wstring target = Scratch(L"dups_copy.zip");
    DeleteFileW(target.c_str());
    std::int64_t result;
    {
      TZKZipCopy copy(zip);
      copy.SetFileName(target);
      ASSERT_TRUE(copy.Create(target));
      result = copy.WriteCopy(source, true);
      copy.Close();
    }
    if (result < 0) {
      EXPECT_EQ(ZKErrId(static_cast<int>(-result)), kCases[row].result) << "row " << row;
      const std::vector<std::wstring> expected = kCases[row].handler
                                                     ? std::vector<std::wstring>{L"dir\\file.TXT over Dir\\File.txt"}
                                                     : std::vector<std::wstring>{};
      EXPECT_EQ(asked, expected) << "row " << row;
      continue;
    }
    ASSERT_EQ(result, kCases[row].result) << "row " << row;
    EXPECT_EQ(asked, (std::vector<std::wstring>{L"dir\\file.TXT over Dir\\File.txt",
                                                L"dir\\file.txt over dir\\file.TXT", L"other.txt over other.txt"}))
        << "row " << row;
    // The last of each name is what the copy holds, in the place of the first.
    TZKZipFile written(zip);
    Load(written, target);
    ASSERT_EQ(written.Count(), 3) << "row " << row;
    static constexpr int kFrom[] = {2, 4, 5};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(written.Entry(i)->FileName(), source.Entry(kFrom[i])->FileName()) << "row " << row << " entry " << i;
      EXPECT_EQ(written.Entry(i)->CRC32(), source.Entry(kFrom[i])->CRC32()) << "row " << row << " entry " << i;
      EXPECT_EQ(written.Entry(i)->VerifyLocal(), 0) << "row " << row << " entry " << i;
    }
  }
}

// A loaded entry renamed: the archive it came from still matches its local header under the
// stored name, and a copy carries the new name into its local header and directory; the other
// entries keep theirs.
TEST_F(Archive, RenamedLoadedEntryCopiesUnderItsNewName) {
  static constexpr const wchar_t* kNames[] = {L"renomeado\\plain.txt", L"renomeado\\relat\u00F3rio.txt"};
  for (std::size_t row = 0; row < std::size(kNames); ++row) {
    TZKZipFile source(zip);
    Load(source, Fixture("py_mixed.zip"));
    std::vector<std::wstring> before;
    int renamed = -1;
    for (int i = 0; i < source.Count(); ++i) {
      before.emplace_back(source.Entry(i)->FileName());
      if (renamed < 0 && !(source.Entry(i)->StatusBits() & zst::Folder)) renamed = i;
    }
    ASSERT_GE(renamed, 0);
    ASSERT_EQ(source.Entry(renamed)->SetFileName(kNames[row]), 0) << "row " << row;
    EXPECT_EQ(source.Entry(renamed)->FileName(), kNames[row]) << "row " << row;
    EXPECT_EQ(source.Entry(renamed)->VerifyLocal(), 0) << "row " << row;
    const std::wstring target = Scratch(L"renamed.zip");
    {
      TZKZipCopy copy(zip);
      ASSERT_TRUE(copy.Create(target));
      ASSERT_EQ(copy.WriteCopy(source, true), source.Count()) << "row " << row;
      copy.Close();
    }
    TZKZipFile result(zip);
    Load(result, target);
    ASSERT_EQ(result.Count(), source.Count());
    for (int i = 0; i < result.Count(); ++i) {
      EXPECT_EQ(result.Entry(i)->FileName(),
                i == renamed ? std::wstring(kNames[row]) : before[static_cast<std::size_t>(i)])
          << "row " << row << " entry " << i;
      EXPECT_EQ(result.Entry(i)->VerifyLocal(), 0) << "row " << row << " entry " << i;
    }
  }
}

// A directory of megabytes, read a piece at a time, whose Zip64 count says one record fewer or
// one more than it holds: the count and the directory disagree, and nothing is listed.
TEST_F(Archive, LargeDirectoryMustHoldAsManyRecordsAsCounted) {
  const std::string whole = ReadWhole(Fixture("py_many.zip"));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(whole.data());
  const std::size_t locator = whole.size() - 22 - 20;
  ASSERT_EQ(zipfmt::Get32(bytes + locator), zipfmt::kZip64LocatorSig);
  const auto record = static_cast<std::size_t>(zipfmt::Get64(bytes + locator + 8));
  ASSERT_EQ(zipfmt::Get64(bytes + record + 32), 70000u);
  static constexpr struct { int delta, id; } kCases[] = {{-1, 158}, {1, 119}};
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    std::string damaged = whole;
    auto* out = reinterpret_cast<std::uint8_t*>(damaged.data());
    zipfmt::Put64(out + record + 24, static_cast<std::uint64_t>(70000 + kCases[row].delta));
    zipfmt::Put64(out + record + 32, static_cast<std::uint64_t>(70000 + kCases[row].delta));
    const std::wstring name = Scratch(L"miscounted.zip");
    WriteWhole(name, damaged);
    TZKZipFile file(zip);
    file.SetFileName(name);
    const int result = file.Open(false, false);
    ASSERT_LT(result, 0) << "row " << row;
    EXPECT_EQ(ZKErrId(-result), kCases[row].id) << "row " << row;
    EXPECT_EQ(file.Count(), 0) << "row " << row;
  }
}

TEST_F(Archive, EntryIndexOutOfRange) {
  TZKZipFile file(zip);
  Load(file, Fixture("py_mixed.zip"));
  try {
    file.ReplaceEntry(6, std::make_unique<TZKZRec>(&file));
    FAIL() << "no exception";
  } catch (const EZipKeeper& e) {
    EXPECT_EQ(e.MsgId(), 199);
    EXPECT_EQ(e.MessageText(), L"Index (6) outside range 0..6");
  }
  EXPECT_EQ(file.TruncateEntries(4), 2);
  EXPECT_EQ(file.Count(), 4);
  int index = -1;
  EXPECT_EQ(file.FindName(L"pasta\\", index, false), file.Entry(2));
  EXPECT_EQ(file.FindName(L"dos\\*", index = -1, false), nullptr);
}

}  // namespace
