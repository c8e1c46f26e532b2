/*
 * Drives the engine end to end through FakeCaller. Most tests add files from the fixture's src
 * folder into a.zip, extract them into out and compare TreeOf of out with the expected tree.
 * Hostile or damaged archives are built byte by byte with MakeZip, Plain and the ze header
 * builders and are written straight to the archive path. EntriesOf reads an archive's central
 * directory back with ze::ReadDirectory, so tests can check stored names, flags and methods. Most
 * tests are tables of rows; rows that need a clean start call SetUp again, which empties the
 * test's folder.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <set>

#include "tests/zipengine/EngineHarness.h"
#include "tests/zipengine/HandMadeZip.h"
#include "zipengine/shared/ZECrypt.h"
#include "zipengine/shared/ZEFormat.h"

using namespace zkabi;

namespace {

// Reads the whole file and serves ReadDirectory's reads from memory, where a read past the end
// returns false. A failed parse is reported through EXPECT_EQ, and whatever entries were read are
// still returned.
std::vector<ze::ZEEntry> EntriesOf(const std::wstring& zip) {
  const std::string bytes = ReadWhole(zip, "<missing>");
  ze::ZEDirectory dir;
  const int err = ze::ReadDirectory(
      [&](std::uint64_t off, void* buf, std::size_t n) {
        if (off + n > bytes.size()) return false;
        std::memcpy(buf, bytes.data() + off, n);
        return true;
      },
      bytes.size(), dir);
  EXPECT_EQ(err, 0);
  return dir.Entries;
}

// Produces deterministic lowercase letters. Text(3, 1) gives "bip", because 0*7+1, 1*7+1 and 2*7+1
// are 1, 8 and 15 mod 26.
std::string Text(int n, char seed) {
  std::string s;
  for (int i = 0; i < n; ++i) s += char('a' + (i * 7 + seed) % 26);
  return s;
}

void SetTime(const std::wstring& path, int hoursFromNow) {
  HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  ULARGE_INTEGER u{{ft.dwLowDateTime, ft.dwHighDateTime}};
  // FILETIME counts 100-nanosecond units, so an hour is 3600 * 10,000,000 of them. Only the
  // last-write time is set, since the creation and access arguments are null.
  u.QuadPart += std::int64_t(hoursFromNow) * 3600 * 10000000LL;
  ft.dwLowDateTime = u.LowPart;
  ft.dwHighDateTime = u.HighPart;
  SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
}

class Engine : public ::testing::Test {
protected:
  void SetUp() override {
    // The folder is named after the running test, so each test has its own tree, and every SetUp
    // call empties it again.
    dir_ = FreshFolder(Utf16(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    src_ = dir_ + L"src\\";
    out_ = dir_ + L"out\\";
    CreateDirectoryW(src_.c_str(), nullptr);
    CreateDirectoryW(out_.c_str(), nullptr);
    zip_ = dir_ + L"a.zip";
  }
  void Make(const std::map<std::wstring, std::string>& files) {
    for (const auto& [name, data] : files) {
      // A name ending in "\" stands for an empty folder; every other name is written as a file
      // with its data.
      if (name.back() == L'\\')
        CreateDirectoryW((src_ + name).c_str(), nullptr);
      else
        WriteWhole(src_ + name, data);
    }
  }
  FakeCaller Adder() {
    FakeCaller c;
    c.Archive = zip_;
    c.Root = src_;
    // Every file of src is included unless a test replaces the list.
    c.Include = {L"*.*"};
    return c;
  }
  FakeCaller Extractor() {
    FakeCaller c;
    c.Archive = zip_;
    c.BaseDir = out_;
    return c;
  }
  // Files of the test folder outside src and out: the archive and anything left behind.
  std::vector<std::wstring> Leftovers() {
    std::vector<std::wstring> names;
    // The src and out folders themselves appear in TreeOf with a trailing "\", so they are dropped
    // as well as their contents.
    for (const auto& [name, data] : TreeOf(dir_))
      if (name.rfind(L"src\\", 0) != 0 && name.rfind(L"out\\", 0) != 0 && name != L"src\\" && name != L"out\\")
        names.push_back(name);
    return names;
  }
  std::wstring dir_, src_, out_, zip_;
};

TEST_F(Engine, RoundTrips) {
  const std::string big = Text(300000, 3);
  static const struct {
    const char* what;
    std::map<std::wstring, std::string> files;
    std::vector<std::wstring> include;
    std::uint32_t bits;
    std::map<std::wstring, std::string> expected;
  } kCases[] = {
      {"one file", {{L"a.txt", "alpha"}, {L"b.txt", "beta"}}, {L"a.txt"}, AddNoEmptyDirs, {{L"a.txt", "alpha"}}},
      {"tree with folder names",
       {{L"a.txt", "alpha"}, {L"sub\\b.bin", std::string("\0\1\2\3", 4)}, {L"sub\\deep\\c.txt", big}},
       {L"*.*"},
       AddRecurse | AddNoEmptyDirs,
       {{L"a.txt", "alpha"}, {L"sub\\", ""}, {L"sub\\b.bin", std::string("\0\1\2\3", 4)}, {L"sub\\deep\\", ""},
        {L"sub\\deep\\c.txt", big}}},
      {"empty folders kept", {{L"a.txt", "x"}, {L"vazia\\", ""}}, {L"*.*"}, AddRecurse, {{L"a.txt", "x"}, {L"vazia\\", ""}}},
      {"empty folders dropped", {{L"a.txt", "x"}, {L"vazia\\", ""}}, {L"*.*"}, AddRecurse | AddNoEmptyDirs, {{L"a.txt", "x"}}},
      {"no recursion", {{L"a.txt", "x"}, {L"sub\\b.txt", "y"}}, {L"*.*"}, AddNoEmptyDirs, {{L"a.txt", "x"}}},
      {"folder names dropped",
       {{L"a.txt", "x"}, {L"sub\\b.txt", "y"}},
       {L"*.*"},
       AddRecurse | AddNoDirNames,
       {{L"a.txt", "x"}, {L"b.txt", "y"}}},
      {"wildcard in a subfolder", {{L"a.txt", "x"}, {L"sub\\b.txt", "y"}, {L"sub\\c.bin", "z"}}, {L"sub\\*.txt"}, AddNoEmptyDirs,
       {{L"sub\\", ""}, {L"sub\\b.txt", "y"}}},
      {"Portuguese and other scripts, empty file",
       {{Utf16("a\xC3\xA7\xC3\xA3o.txt"), "pt"}, {Utf16("\xE6\x97\xA5\xE6\x9C\xAC\\\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt"), "ru"},
        {L"zero.bin", ""}},
       {L"*.*"},
       AddRecurse | AddNoEmptyDirs,
       {{Utf16("a\xC3\xA7\xC3\xA3o.txt"), "pt"}, {Utf16("\xE6\x97\xA5\xE6\x9C\xAC\\"), ""},
        {Utf16("\xE6\x97\xA5\xE6\x9C\xAC\\\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt"), "ru"}, {L"zero.bin", ""}}},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    // Each row gets a fresh folder, since rows add different files into the same archive path.
    SetUp();
    Make(kCases[i].files);
    FakeCaller add = Adder();
    add.Include = kCases[i].include;
    const std::int32_t added = add.Add(kCases[i].bits);
    EXPECT_GT(added, 0) << "row " << i << " " << kCases[i].what;
    EXPECT_FALSE(add.HasError()) << "row " << i << " " << add.Errors().size();
    FakeCaller x = Extractor();
    const std::int32_t extracted = x.Extract(ExtrDirNames);
    EXPECT_FALSE(x.HasError()) << "row " << i;
    std::size_t files = 0;
    // Folders in the expected tree are not counted. For "tree with folder names", five expected
    // names hold three files, so Extract must return 3.
    for (const auto& [name, data] : kCases[i].expected) files += name.back() != L'\\';
    EXPECT_EQ(extracted, std::int32_t(files)) << "row " << i;
    EXPECT_EQ(TreeOf(out_), kCases[i].expected) << "row " << i << " " << kCases[i].what;
    // Only the archive may remain outside src and out, so no temporary file may survive the add or
    // the extract.
    EXPECT_EQ(Leftovers(), std::vector<std::wstring>{L"a.zip"}) << "row " << i;
  }
}

TEST_F(Engine, ProgressCoversEveryByte) {
  // The totals are byte sums of both files, 2,500,000 + 1,000 = 2,501,000. They are expected both
  // as the announced total and as the sum of progress sizes, on add and on extract alike.
  Make({{L"a.bin", Text(2500000, 1)}, {L"b.txt", Text(1000, 2)}});
  FakeCaller add = Adder();
  add.Add(AddNoEmptyDirs);
  EXPECT_EQ(add.TotalCount, 2);
  EXPECT_EQ(add.TotalSize, 2501000);
  EXPECT_EQ(add.ProgressSum, 2501000);
  FakeCaller x = Extractor();
  x.Extract(ExtrDirNames);
  EXPECT_EQ(x.TotalSize, 2501000);
  EXPECT_EQ(x.ProgressSum, 2501000);
  EXPECT_EQ(x.Items, (std::vector<std::wstring>{L"a.bin", L"b.txt"}));
}

TEST_F(Engine, NameEncodings) {
  const std::wstring name = Utf16("a\xC3\xA7\xC3\xBA" "car.txt");  // both letters exist in the OEM pages
  Make({{name, "doce"}});
  static const struct {
    std::int32_t encoding;
    bool utf8Flag;
    const char* stored;
  } kCases[] = {
      {EncOEM, false, "a\x87\xA3" "car.txt"},
      {EncUTF8, true, "a\xC3\xA7\xC3\xBA" "car.txt"},
      {0, true, "a\xC3\xA7\xC3\xBA" "car.txt"},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    DeleteFileW(zip_.c_str());
    // This is the same folder as out_, because dir_ was made by FreshFolder under this test's
    // name; emptying it lets each row extract into an empty folder.
    FreshFolder(L"NameEncodings\\out");
    FakeCaller add = Adder();
    auto rec = add.Record(AddBase | AddAlways | AddNoEmptyDirs);
    // Encoding 0 is expected to store the same bytes as EncUTF8, with the UTF-8 flag set.
    rec.Encoding = kCases[i].encoding;
    rec.CompLevel = 9;
    ASSERT_EQ(add.Run(rec), 1) << "row " << i;
    const auto entries = EntriesOf(zip_);
    ASSERT_EQ(entries.size(), 1u) << "row " << i;
    EXPECT_EQ((entries[0].Flags & ze::kFlagUTF8) != 0, kCases[i].utf8Flag) << "row " << i;
    EXPECT_EQ(entries[0].Name, kCases[i].stored) << "row " << i;
    FakeCaller x = Extractor();
    EXPECT_EQ(x.Extract(ExtrDirNames), 1) << "row " << i;
    // Whatever the stored form, extraction must give back the original wide name.
    EXPECT_EQ(ReadWhole(out_ + name, "<missing>"), "doce") << "row " << i;
  }
}

TEST_F(Engine, HiddenFilesOnlyWhenAsked) {
  Make({{L"a.txt", "x"}, {L"oculto.txt", "h"}});
  // Only the hidden attribute is set, so the row without AddHidden must leave this file out.
  SetFileAttributesW((src_ + L"oculto.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
  static constexpr struct {
    std::uint32_t bits;
    std::size_t entries;
  } kCases[] = {{AddNoEmptyDirs, 1}, {AddNoEmptyDirs | AddHidden, 2}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    DeleteFileW(zip_.c_str());
    FakeCaller add = Adder();
    add.Add(kCases[i].bits);
    EXPECT_EQ(EntriesOf(zip_).size(), kCases[i].entries) << "row " << i;
  }
}

TEST_F(Engine, StoreSuffixesAndLevelZeroAreStored) {
  Make({{L"foto.JPG", Text(5000, 1)}, {L"texto.txt", Text(5000, 2)}});
  static constexpr struct {
    int level;
    std::uint16_t jpg, txt;
  } kCases[] = {{9, 0, 8}, {0, 0, 0}};
  // At level 9 the JPG is expected stored (method 0) through the default suffix list ".zip:.jpg:",
  // whatever its case, and the text deflated (method 8). At level 0 both are stored.
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    DeleteFileW(zip_.c_str());
    FakeCaller add = Adder();
    add.Add(AddNoEmptyDirs, kCases[i].level);
    const auto entries = EntriesOf(zip_);
    ASSERT_EQ(entries.size(), 2u) << "row " << i;
    // Entry 0 is taken to be foto.JPG and entry 1 texto.txt.
    EXPECT_EQ(entries[0].Method, kCases[i].jpg) << "row " << i;
    EXPECT_EQ(entries[1].Method, kCases[i].txt) << "row " << i;
  }
}

TEST_F(Engine, FreshenAndUpdate) {
  static constexpr struct {
    std::uint32_t bits;
    const char* a;
    bool hasC;
  } kCases[] = {
      {AddFreshen, "a-new", false},
      {AddUpdate, "a-new", true},
      {0, "a-new", true},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SetUp();
    Make({{L"a.txt", "a-old"}, {L"b.txt", "b-old"}});
    // Both sources are dated two days back. The second Make rewrites a.txt with the current time,
    // which makes a.txt newer than its entry.
    SetTime(src_ + L"a.txt", -48);
    SetTime(src_ + L"b.txt", -48);
    FakeCaller first = Adder();
    ASSERT_EQ(first.Add(AddNoEmptyDirs), 2) << "row " << i;
    Make({{L"a.txt", "a-new"}, {L"b.txt", "b-new"}, {L"c.txt", "c"}});
    SetTime(src_ + L"b.txt", -72);  // older than its entry: freshen and update leave it
    FakeCaller second = Adder();
    // AddFreshen replaces only entries whose file is newer, so c.txt stays out, and AddUpdate also
    // adds new files. With 0, every entry is replaced, b.txt included, despite its older time.
    second.Add(kCases[i].bits | AddNoEmptyDirs);
    FakeCaller x = Extractor();
    x.Extract(ExtrDirNames);
    const auto tree = TreeOf(out_);
    EXPECT_EQ(tree.at(L"a.txt"), kCases[i].a) << "row " << i;
    EXPECT_EQ(tree.at(L"b.txt"), kCases[i].bits ? "b-old" : "b-new") << "row " << i;
    EXPECT_EQ(tree.count(L"c.txt"), kCases[i].hasC ? 1u : 0u) << "row " << i;
  }
}

TEST_F(Engine, MoveDeletesSourcesOnlyAfterTheArchiveIsWritten) {
  static constexpr struct {
    std::uint32_t bits;
  } kCases[] = {{AddMove}, {AddMove | AddAllowUndo}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SetUp();
    Make({{L"a.txt", "a"}, {L"sub\\b.txt", "b"}});
    FakeCaller add = Adder();
    EXPECT_EQ(add.Add(kCases[i].bits | AddRecurse | AddNoEmptyDirs), 2) << "row " << i;
    // The emptied sub folder is removed too, so nothing at all is left under src.
    EXPECT_TRUE(TreeOf(src_).empty()) << "row " << i;
    FakeCaller x = Extractor();
    x.Extract(ExtrDirNames);
    EXPECT_EQ(TreeOf(out_).size(), 3u) << "row " << i;
  }
  // A cancelled move keeps every source.
  SetUp();
  Make({{L"a.txt", "a"}});
  FakeCaller add = Adder();
  // The first progress report answers -2, so the add is cancelled and no source may be removed.
  add.CancelAfterProgress = 0;
  EXPECT_EQ(add.Add(AddMove | AddNoEmptyDirs), -zeCancelled);
  EXPECT_EQ(TreeOf(src_).size(), 1u);
}

TEST_F(Engine, ArchiveAndResetArchiveBits) {
  Make({{L"a.txt", "a"}, {L"b.txt", "b"}});
  SetFileAttributesW((src_ + L"a.txt").c_str(), FILE_ATTRIBUTE_ARCHIVE);
  SetFileAttributesW((src_ + L"b.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  // Some file systems report the archive bit even after FILE_ATTRIBUTE_NORMAL, and there the
  // selection by archive bit cannot be tested.
  if (GetFileAttributesW((src_ + L"b.txt").c_str()) & FILE_ATTRIBUTE_ARCHIVE)
    GTEST_SKIP() << "this file system keeps no archive bit";
  FakeCaller add = Adder();
  // Only a.txt carries the archive bit, so only it is added, and AddResetArchive must then clear
  // that bit on the source.
  EXPECT_EQ(add.Add(AddArchiveOnly | AddResetArchive | AddNoEmptyDirs), 1);
  const auto entries = EntriesOf(zip_);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, "a.txt");
  EXPECT_EQ(GetFileAttributesW((src_ + L"a.txt").c_str()) & FILE_ATTRIBUTE_ARCHIVE, 0u);
}

TEST_F(Engine, FromDateSkipsOlderFiles) {
  Make({{L"velho.txt", "o"}, {L"novo.txt", "n"}});
  SetTime(src_ + L"velho.txt", -24 * 365 * 5);
  SetTime(src_ + L"novo.txt", -1);
  FakeCaller add = Adder();
  // The five-year-old file must fall before kDos2024 and the hour-old one after it, so only
  // novo.txt is added.
  add.Add(AddNoEmptyDirs, 9, kDos2024);
  const auto entries = EntriesOf(zip_);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, "novo.txt");
}

TEST_F(Engine, NtfsTimesKeepWhatTheDosTimeCannot) {
  Make({{L"a.txt", "a"}});
  // 2025-03-04 05:06:07.1234567 UTC: an odd second and a fraction, which a DOS time loses.
  SYSTEMTIME st{2025, 3, 0, 4, 5, 6, 7, 0};
  FILETIME written, read;
  SystemTimeToFileTime(&st, &written);
  ULARGE_INTEGER u{{written.dwLowDateTime, written.dwHighDateTime}};
  u.QuadPart += 1234567;
  written = {u.LowPart, u.HighPart};
  // The access time is set one hour after the write time, so the two cannot be mistaken for each
  // other.
  u.QuadPart += 3600 * 10000000ULL;
  read = {u.LowPart, u.HighPart};
  HANDLE h = CreateFileW((src_ + L"a.txt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // SetFileTime takes creation, last access and last write, in that order; creation is left alone.
  SetFileTime(h, nullptr, &read, &written);
  CloseHandle(h);
  static constexpr struct {
    std::uint32_t add, extract;
    bool exact;
  } kCases[] = {{AddNTFS, ExtrNTFS, true}, {AddNTFS, 0, false}, {0, ExtrNTFS, false}};
  // Exact times need the NTFS flag both when adding and when extracting. With either one missing,
  // the extracted write time differs from the one written here.
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    DeleteFileW(zip_.c_str());
    FakeCaller add = Adder();
    EXPECT_EQ(add.Add(AddNoEmptyDirs | kCases[i].add), 1) << "row " << i;
    FakeCaller x = Extractor();
    // Each row extracts over the file left by the row before, so overwriting is both allowed by
    // the flag and answered yes.
    x.OverwriteAnswer = true;
    EXPECT_EQ(x.Extract(ExtrDirNames | ExtrOverwrite | kCases[i].extract), 1) << "row " << i;
    WIN32_FILE_ATTRIBUTE_DATA d{};
    ASSERT_TRUE(GetFileAttributesExW((out_ + L"a.txt").c_str(), GetFileExInfoStandard, &d)) << "row " << i;
    const bool sameWrite = CompareFileTime(&d.ftLastWriteTime, &written) == 0;
    const bool sameRead = CompareFileTime(&d.ftLastAccessTime, &read) == 0;
    EXPECT_EQ(sameWrite, kCases[i].exact) << "row " << i;
    if (kCases[i].exact) {
      EXPECT_TRUE(sameRead) << "row " << i;
    }
  }
  // Unzip tools read past the field: the archive stays a plain one.
  EXPECT_EQ(EntriesOf(zip_).size(), 1u);
}

TEST_F(Engine, EncryptedEntriesNeedTheirPassword) {
  Make({{L"segredo.txt", Text(20000, 5)}, {L"vazio.txt", ""}});
  FakeCaller add = Adder();
  add.Password = L"abre-te";
  // Headers are random, and a wrong password passes a header's check byte once in 256 times: the
  // archive is made again until neither wrong password below gets past a header.
  const auto wrongOnePasses = [this] {
    const std::string bytes = ReadWhole(zip_, "<missing>");
    for (const auto& e : EntriesOf(zip_)) {
      const auto* local = reinterpret_cast<const unsigned char*>(bytes.data() + e.Offset);
      // Encrypted data starts after the 30-byte local header, its name and its extra field, whose
      // lengths sit at offsets 26 and 28 of that header.
      const std::size_t at = std::size_t(e.Offset) + 30 + ze::Get16(local + 26) + ze::Get16(local + 28);
      // The 12-byte encryption header ends in a check byte. It is the high byte of the DOS time
      // when a data descriptor follows, and the high byte of the CRC otherwise.
      const unsigned char check = static_cast<unsigned char>((e.Flags & ze::kFlagDescriptor) ? e.DosTime >> 8 : e.CRC >> 24);
      for (const char* wrong : {"errada", "outra"}) {
        unsigned char header[12];
        std::memcpy(header, bytes.data() + at, 12);
        if (ze::ZECrypt(wrong).CheckHeader(header, check)) return true;
      }
    }
    return false;
  };
  int made = 0;
  // At most 20 archives are made; if every one of them lets a wrong password through, the table
  // below runs on the last one.
  do {
    DeleteFileW(zip_.c_str());
    ASSERT_EQ(add.Add(AddEncrypt | AddNoEmptyDirs), 2);
  } while (wrongOnePasses() && ++made < 20);
  for (const auto& e : EntriesOf(zip_)) EXPECT_TRUE(e.Flags & ze::kFlagEncrypted);

  // Each entry gets its own tries; a password that works is kept for the entries after it.
  static const struct {
    std::wstring password;
    std::vector<std::string> answers;
    std::int32_t tries;
    std::int32_t extracted;
    bool secretOut;
  } kCases[] = {
      {L"abre-te", {}, 1, 2, true},
      {L"errada", {}, 1, 0, false},
      {L"errada", {"outra", "abre-te"}, 2, 2, true},
      {L"errada", {"outra", "abre-te"}, 1, 1, false},
      {L"", {"abre-te"}, 1, 2, true},
  };
  // tries is the number of password requests per entry. In row 3 the set password is wrong, and
  // the second answer, "abre-te", works and then serves vazio.txt too. In row 4, the one try on
  // segredo.txt spends "outra" and the entry is skipped, while vazio.txt gets "abre-te". In row 2
  // there are no answers, so the request returns 2 and nothing is extracted.
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    FreshFolder(L"EncryptedEntriesNeedTheirPassword\\out");
    FakeCaller x = Extractor();
    x.Password = kCases[i].password;
    x.PasswordAnswers = kCases[i].answers;
    EXPECT_EQ(x.Extract(ExtrDirNames, kCases[i].tries), kCases[i].extracted) << "row " << i;
    // Any entry left behind must be reported, so exactly the rows with fewer than two extracted
    // files have an error.
    EXPECT_EQ(x.HasError(), kCases[i].extracted < 2) << "row " << i;
    EXPECT_EQ(TreeOf(out_).size(), std::size_t(kCases[i].extracted)) << "row " << i;
    if (kCases[i].secretOut) {
      EXPECT_EQ(ReadWhole(out_ + L"segredo.txt", "<missing>"), Text(20000, 5)) << "row " << i;
    } else {
      EXPECT_FALSE(Exists(out_ + L"segredo.txt")) << "row " << i;
      ASSERT_FALSE(x.Skips.empty()) << "row " << i;
      // The first skip is expected to be refused for its password.
      EXPECT_EQ(x.Skips[0].Type, zsBadPassword) << "row " << i;
    }
  }
}

TEST_F(Engine, EncryptionHeadersAreUnforeseeable) {
  // The same file at the same time, twice: headers made from anything known would match and
  // hand an attacker eleven bytes of known plaintext.
  Make({{L"a.txt", Text(100, 1)}, {L"b.txt", Text(30000000, 2)}});
  std::string headers[2];
  for (auto& h : headers) {
    DeleteFileW(zip_.c_str());
    FakeCaller add = Adder();
    add.Password = L"abre-te";
    // Level 1 with the same files and times on both runs: a.txt is small, and b.txt is 30,000,000
    // bytes.
    ASSERT_EQ(add.Add(AddEncrypt | AddNoEmptyDirs, 1), 2);
    const std::string bytes = ReadWhole(zip_, "<missing>");
    for (const auto& e : EntriesOf(zip_)) {
      const auto* local = reinterpret_cast<const unsigned char*>(bytes.data() + e.Offset);
      h += bytes.substr(std::size_t(e.Offset) + 30 + ze::Get16(local + 26) + ze::Get16(local + 28), 12);
    }
  }
  // Two entries of 12 header bytes each give 24 bytes.
  ASSERT_EQ(headers[0].size(), 24u);
  EXPECT_NE(headers[0].substr(0, 12), headers[1].substr(0, 12));  // read and packed by a worker
  EXPECT_NE(headers[0].substr(12), headers[1].substr(12));         // too big for one: streamed
}

TEST_F(Engine, OverwriteAsksAndObeys) {
  Make({{L"a.txt", "from-archive"}});
  FakeCaller add = Adder();
  add.Add(AddNoEmptyDirs);
  static constexpr struct {
    std::uint32_t bits;
    bool answer;
    const char* result;
    std::int32_t extracted;
  } kCases[] = {
      {ExtrDirNames, false, "local", 0},
      {ExtrDirNames, true, "from-archive", 1},
      {ExtrDirNames | ExtrOverwrite, true, "from-archive", 1},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    // The local copy is rewritten before each row, because a row that answers yes replaces it.
    WriteWhole(out_ + L"a.txt", "local");
    FakeCaller x = Extractor();
    x.OverwriteAnswer = kCases[i].answer;
    EXPECT_EQ(x.Extract(kCases[i].bits), kCases[i].extracted) << "row " << i;
    // Even with ExtrOverwrite set, the caller is asked once for the existing file.
    EXPECT_EQ(x.OverwriteAsked.size(), 1u) << "row " << i;
    EXPECT_EQ(ReadWhole(out_ + L"a.txt", "<missing>"), kCases[i].result) << "row " << i;
    // A kept file is a skip with a code, so the caller cannot take it for an extracted one.
    if (kCases[i].extracted) {
      EXPECT_TRUE(x.Skips.empty()) << "row " << i;
    } else {
      ASSERT_EQ(x.Skips.size(), 1u) << "row " << i;
      EXPECT_EQ(x.Skips[0].Type, zsNoOverwrite) << "row " << i;
      EXPECT_EQ(x.Skips[0].Code, zeSkipping) << "row " << i;
    }
  }
}

TEST_F(Engine, ExtractFreshenAndUpdateLookAtTimes) {
  Make({{L"a.txt", "new-a"}, {L"b.txt", "new-b"}});
  FakeCaller add = Adder();
  add.Add(AddNoEmptyDirs);
  static constexpr struct {
    std::uint32_t bits;
    bool bExtracted;
  } kCases[] = {{ExtrFreshen, false}, {ExtrUpdate, true}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    FreshFolder(L"ExtractFreshenAndUpdateLookAtTimes\\out");
    // The local a.txt is thirty years old, so the archived copy is newer, and both freshen and
    // update replace it. b.txt has no local copy, and only update creates one.
    WriteWhole(out_ + L"a.txt", "old-a");
    SetTime(out_ + L"a.txt", -24 * 365 * 30);
    FakeCaller x = Extractor();
    x.Extract(kCases[i].bits | ExtrDirNames);
    EXPECT_EQ(ReadWhole(out_ + L"a.txt", "<missing>"), "new-a") << "row " << i;
    EXPECT_EQ(Exists(out_ + L"b.txt"), kCases[i].bExtracted) << "row " << i;
  }
}

TEST_F(Engine, CancelLeavesTheArchiveAsItWas) {
  Make({{L"a.txt", Text(100, 1)}});
  FakeCaller first = Adder();
  ASSERT_EQ(first.Add(AddNoEmptyDirs), 1);
  const std::string before = ReadWhole(zip_, "<missing>");
  Make({{L"b.bin", Text(3 << 20, 2)}});
  static constexpr struct {
    bool byAbortKey;
  } kCases[] = {{false}, {true}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    FakeCaller add = Adder();
    // Row 0 cancels by replying -2 to the second progress report. Row 1 never replies -2; instead
    // it calls ZE_Abort with the engine's key from the first report.
    add.CancelAfterProgress = kCases[i].byAbortKey ? -1 : 1;
    add.AbortKeyAtProgress = kCases[i].byAbortKey;
    EXPECT_EQ(add.Add(AddNoEmptyDirs), -zeCancelled) << "row " << i;
    // The archive must be byte for byte the one before the add, and no temporary file may stay
    // beside it.
    EXPECT_EQ(ReadWhole(zip_, "<missing>"), before) << "row " << i;
    EXPECT_EQ(Leftovers(), std::vector<std::wstring>{L"a.zip"}) << "row " << i;
  }
}

TEST_F(Engine, NamesThatLeaveTheBaseAreNeverWritten) {
  static const struct {
    const char* name;
  } kCases[] = {{"../x.txt"}, {"..\\x.txt"}, {"C:\\x.txt"}, {"/x.txt"}, {"a/../../x.txt"}, {"C:x.txt"}, {"\\\\srv\\s\\x.txt"}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SetUp();
    WriteWhole(zip_, MakeZip({Plain(kCases[i].name, "evil"), Plain("ok/fine.txt", "good")}));
    // Extraction goes one level deeper, into out\inner, so a name that climbs one level would show
    // up in out and fail the tree check below.
    FreshFolder(L"NamesThatLeaveTheBaseAreNeverWritten\\out\\inner");
    out_ = dir_ + L"out\\inner\\";
    FakeCaller x = Extractor();
    // Only ok/fine.txt counts; the escaping entry is expected to be skipped with zsBadName and
    // reported as an error.
    EXPECT_EQ(x.Extract(ExtrDirNames | ExtrOverwrite), 1) << "row " << i;
    EXPECT_EQ(TreeOf(dir_ + L"out\\"), (std::map<std::wstring, std::string>{{L"inner\\", ""}, {L"inner\\ok\\", ""},
                                                                            {L"inner\\ok\\fine.txt", "good"}}))
        << "row " << i;
    // An absolute name must not reach the root of drive C either.
    EXPECT_FALSE(Exists(L"C:\\x.txt")) << "row " << i;
    ASSERT_EQ(x.Skips.size(), 1u) << "row " << i;
    EXPECT_EQ(x.Skips[0].Type, zsBadName) << "row " << i;
    EXPECT_TRUE(x.HasError()) << "row " << i;
  }
}

TEST_F(Engine, InnerDotDotThatStaysInsideIsAllowed) {
  // The "." and "b/.." parts cancel, which leaves a/c.txt inside the base.
  WriteWhole(zip_, MakeZip({Plain("a/./b/../c.txt", "c")}));
  FakeCaller x = Extractor();
  EXPECT_EQ(x.Extract(ExtrDirNames), 1);
  EXPECT_EQ(ReadWhole(out_ + L"a\\c.txt", "<missing>"), "c");
}

TEST_F(Engine, DamagedDataEndsInAnErrorAndNoFile) {
  const std::string data = Text(5000, 9);
  std::string packed = Deflate(data);
  std::string broken = packed;
  // Flips bits of one byte in the middle of the deflated data.
  broken[broken.size() / 2] ^= 0x55;
  static const struct {
    bool keep;
    RawEntry entry;
    bool fileLeft;
    bool asked;
  } kCases[] = {
      {false, {"crc.txt", data, 0, 0x12345678u, ""}, false, true},
      {true, {"crc.txt", data, 0, 0x12345678u, ""}, true, true},
      {false, {"crc.txt", data, 8, std::nullopt, broken}, false, false},
      {false, {"crc.txt", data, 8, std::nullopt, packed.substr(0, packed.size() / 2)}, false, false},
  };
  // The rows are a method-0 entry with a wrong CRC, deleted or kept by the CRC answer; a deflated
  // entry with one damaged byte; and one cut to half its deflated size. Only the method-0 rows are
  // asked about the CRC, and in every row Extract counts nothing and reports an error.
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SetUp();
    WriteWhole(zip_, MakeZip({kCases[i].entry}));
    FakeCaller x = Extractor();
    // Answering keep leaves the bad file on disk, yet Extract still counts 0 extracted.
    x.KeepAfterCRC = kCases[i].keep;
    EXPECT_EQ(x.Extract(ExtrDirNames), 0) << "row " << i;
    EXPECT_TRUE(x.HasError()) << "row " << i;
    EXPECT_EQ(Exists(out_ + L"crc.txt"), kCases[i].fileLeft) << "row " << i;
    EXPECT_EQ(TreeOf(out_).size(), kCases[i].fileLeft ? 1u : 0u) << "row " << i;
    if (kCases[i].asked) {
      EXPECT_EQ(x.CRCAsked.size(), 1u) << "row " << i;
    }
  }
}

// Hostile archives: each row is one archive with a good entry "ok.txt" beside the bad ones; the
// bad ones are skipped with their name, the operation reports an error, and only what is listed
// in "files" is written.
TEST_F(Engine, HostileEntriesAreRefusedAndNamed) {
  // The data is 1 MiB of one letter, while the entry declares 100 bytes.
  const std::string big(1 << 20, 'z');  // inflates far beyond the size its entry declares
  RawEntry liar = Plain("mente.bin", std::string(100, 'z'));
  liar.Method = 8;
  liar.Packed = Deflate(big);
  RawEntry bzip2 = Plain("b.txt", "hello");
  bzip2.Method = 12;
  // Method 12 is expected to be refused as unsupported.
  bzip2.Packed = "BZh91AY&SY";
  RawEntry shorter = Plain("curto.txt", "0123456789");
  shorter.Packed = "01234567";  // stored, two bytes short of its size: no CRC question
  const struct {
    const char* what;
    std::vector<RawEntry> entries;
    std::vector<std::wstring> skipped;
    std::int32_t skipType;
    const wchar_t* said;  // part of the engine's message
    std::map<std::wstring, std::string> files;
  } kCases[] = {
      {"device names",
       {Plain("NUL", "d"), Plain("con.txt", "d"), Plain("sub/COM1.log", "d"), Plain("aux/x.txt", "d"), Plain("LpT9", "d"),
        Plain("nul.tar.gz", "d"), Plain("CON .txt", "d"), Plain("ok.txt", "ok")},
       {L"NUL", L"con.txt", L"sub\\COM1.log", L"aux\\x.txt", L"LpT9", L"nul.tar.gz", L"CON .txt"},
       zsBadName, L"unsafe name",
       {{L"ok.txt", "ok"}}},
      {"unsupported method", {bzip2, Plain("ok.txt", "ok")}, {L"b.txt"}, zsCompressionUnknown, L"Unsupported compression",
       {{L"ok.txt", "ok"}}},
      {"more data than declared", {liar, Plain("ok.txt", "ok")}, {L"mente.bin"}, zsGeneralExtractError, L"size differs",
       {{L"ok.txt", "ok"}}},
      {"less data than declared", {shorter, Plain("ok.txt", "ok")}, {L"curto.txt"}, zsGeneralExtractError, L"size differs",
       {{L"ok.txt", "ok"}}},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SetUp();
    WriteWhole(zip_, MakeZip(kCases[i].entries));
    FakeCaller x = Extractor();
    x.OverwriteAnswer = true;
    // Every row holds ok.txt, so exactly one file is extracted whatever the bad entries are.
    EXPECT_EQ(x.Extract(ExtrDirNames | ExtrOverwrite), 1) << "row " << i << " " << kCases[i].what;
    std::vector<std::wstring> skipped;
    for (const auto& k : x.Skips) {
      skipped.push_back(k.Name);
      EXPECT_EQ(k.Type, kCases[i].skipType) << "row " << i << " " << k.Name.size();
      EXPECT_NE(k.Code, 0) << "row " << i;
    }
    EXPECT_EQ(skipped, kCases[i].skipped) << "row " << i << " " << kCases[i].what;
    EXPECT_NE(x.Errors().find(kCases[i].said), std::wstring::npos) << "row " << i << " " << kCases[i].what;
    // None of these failures may be reported as a CRC error.
    EXPECT_EQ(x.Errors().find(L"CRC"), std::wstring::npos) << "row " << i;
    EXPECT_EQ(TreeOf(out_), kCases[i].files) << "row " << i << " " << kCases[i].what;
    // Testing finds the same entries bad, except names: a test writes no file.
    FakeCaller t = Extractor();
    const bool byName = kCases[i].skipType == zsBadName;
    // In test mode unsafe names are not a failure, because nothing is written. Every entry of a
    // name row counts, 8 in the device row, while the other rows count only ok.txt.
    EXPECT_EQ(t.Extract(ExtrTest | ExtrDirNames), byName ? std::int32_t(kCases[i].entries.size()) : 1) << "row " << i;
    EXPECT_EQ(t.HasError(), !byName) << "row " << i;
  }
}

// Entries whose bytes run into another entry's header or data (what a zip bomb of overlapping
// entries is made of), and a local header that names another file than its central record.
TEST_F(Engine, OverlappingAndMismatchedEntriesAreDamaged) {
  // Builds a local header for name and data at offset at and fills e with zlib's CRC and equal
  // packed and unpacked sizes, as for a method-0 entry. e then feeds the central record.
  auto local = [](const std::string& name, const std::string& data, std::uint64_t at, ze::ZEEntry& e) {
    e.Name = name;
    e.DosTime = kDos2024;
    e.CRC = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    e.CSize = e.USize = data.size();
    e.Offset = at;
    return ze::BuildLocalHeader(e, false) + data;
  };
  // Appends one central record per entry, then an end record that points at the directory, which
  // starts where the local data ends.
  auto finish = [](std::string out, const std::vector<ze::ZEEntry>& entries) {
    std::string cd;
    for (const auto& e : entries) cd += ze::BuildCentralHeader(e);
    const std::uint64_t at = out.size();
    return out + cd + ze::BuildEnd(entries.size(), cd.size(), at, "");
  };
  // "outer.bin" stores, within its own data, the whole local record of "inner.bin".
  ze::ZEEntry outer, inner, ok, shared;
  // inner.bin sits at 30 + 9 + 50 = 89, past the outer local header, the 9-byte name "outer.bin"
  // and the 50 x's before it.
  const std::string innerRecord = local("inner.bin", "inner data", 30 + 9 + 50, inner);
  const std::string nested = local("outer.bin", std::string(50, 'x') + innerRecord + std::string(20, 'y'), 0, outer);
  // Two central records for one local header and its data.
  ze::ZEEntry first, second;
  const std::string once = local("same.bin", "shared", 0, first);
  // A copy of the same entry, with the same offset, gives the directory two records for one local
  // header.
  second = first;
  // A local header for "ruim.txt" under the central name "bom.txt": the same length, other bytes.
  ze::ZEEntry named;
  std::string renamed = local("ruim.txt", "r", 0, named);
  // The central name is changed after the local header was built; both names are 8 bytes long.
  named.Name = "bom.txt";
  ze::ZEEntry afterNamed;
  // ok.txt follows directly after ruim.txt's record, at renamed's length before this append.
  renamed += local("ok.txt", "ok", renamed.size(), afterNamed);
  static const struct {
    const char* what;
    int archive;
    std::vector<std::wstring> skipped;
    bool error;  // extracting; the second record of one entry is first skipped as a duplicate name
    std::map<std::wstring, std::string> files;
  } kCases[] = {
      {"data over another entry", 0, {L"outer.bin"}, true, {{L"inner.bin", "inner data"}}},
      {"two records for one entry", 1, {L"same.bin"}, false, {{L"same.bin", "shared"}}},
      {"local name differs", 2, {L"bom.txt"}, true, {{L"ok.txt", "ok"}}},
  };
  const std::string archives[] = {finish(nested, {outer, inner}), finish(once, {first, second}),
                                  finish(renamed, {named, afterNamed})};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SetUp();
    WriteWhole(zip_, archives[kCases[i].archive]);
    FakeCaller x = Extractor();
    // Each archive yields one good file: inner.bin, the first same.bin, or ok.txt.
    EXPECT_EQ(x.Extract(ExtrDirNames), 1) << "row " << i << " " << kCases[i].what;
    std::vector<std::wstring> skipped;
    for (const auto& k : x.Skips) skipped.push_back(k.Name);
    EXPECT_EQ(skipped, kCases[i].skipped) << "row " << i << " " << kCases[i].what;
    EXPECT_EQ(x.HasError(), kCases[i].error) << "row " << i;
    EXPECT_EQ(TreeOf(out_), kCases[i].files) << "row " << i << " " << kCases[i].what;
    FakeCaller t = Extractor();
    // Testing rejects the same entry in every row, the duplicate record included, and reports it
    // as an error.
    EXPECT_EQ(t.Extract(ExtrTest | ExtrDirNames), 1) << "row " << i;
    EXPECT_TRUE(t.HasError()) << "row " << i;
    ASSERT_EQ(t.Skips.size(), 1u) << "row " << i;
    EXPECT_EQ(t.Skips[0].Name, kCases[i].skipped[0]) << "row " << i;
  }
}

// Entries of other tools that are fine: a "." component means the folder it is in, and names
// that only look like a device name are ordinary.
TEST_F(Engine, DotComponentsAndNearDeviceNamesExtract) {
  WriteWhole(zip_, MakeZip({Plain("./", ""), Plain("./x.txt", "x"), Plain("./sub/./y.txt", "y"), Plain("console.txt", "c"),
                                Plain("com10.txt", "c"), Plain("nullify", "n"), Plain("lpt", "l")}));
  FakeCaller x = Extractor();
  // Seven entries give six files: "./" is the base folder itself and adds no name, and
  // "./sub/./y.txt" creates sub.
  EXPECT_EQ(x.Extract(ExtrDirNames), 6);
  EXPECT_FALSE(x.HasError()) << x.Errors().size();
  EXPECT_TRUE(x.Skips.empty());
  EXPECT_EQ(TreeOf(out_), (std::map<std::wstring, std::string>{{L"x.txt", "x"},
                                                                {L"sub\\", ""},
                                                                {L"sub\\y.txt", "y"},
                                                                {L"console.txt", "c"},
                                                                {L"com10.txt", "c"},
                                                                {L"nullify", "n"},
                                                                {L"lpt", "l"}}));
}

// Names that land on one file: the first entry wins on every run, whatever the workers do.
TEST_F(Engine, DuplicateNamesTheFirstWins) {
  std::vector<RawEntry> entries;
  // Forty ordinary entries come before the duplicates, each with different 3,000-byte contents.
  for (int k = 0; k < 40; ++k) entries.push_back(Plain("f" + std::to_string(k) + ".txt", Text(3000, char(k))));
  entries.push_back(Plain("dup.txt", "first"));
  entries.push_back(Plain("DUP.TXT", "second"));
  entries.push_back(Plain("sub/../dup.txt", "third"));
  entries.push_back(Plain("dup.txt", "fourth"));
  for (int run = 0; run < 4; ++run) {
    SetUp();
    WriteWhole(zip_, MakeZip(entries));
    FakeCaller x = Extractor();
    x.OverwriteAnswer = true;
    // 40 fillers plus the first dup.txt make 41. The other three also land on dup.txt, by case, by
    // ".." or by the same name, and are skipped.
    EXPECT_EQ(x.Extract(ExtrDirNames | ExtrOverwrite), 41) << "run " << run;
    EXPECT_EQ(ReadWhole(out_ + L"dup.txt"), "first") << "run " << run;
    std::vector<std::wstring> skipped;
    for (const auto& k : x.Skips) {
      skipped.push_back(k.Name);
      EXPECT_EQ(k.Type, zsDupName) << "run " << run;
    }
    // The skips keep the archive's order, with "/" shown as "\".
    EXPECT_EQ(skipped, (std::vector<std::wstring>{L"DUP.TXT", L"sub\\..\\dup.txt", L"dup.txt"})) << "run " << run;
    // Duplicates are skipped rather than offered for overwrite, even though ExtrOverwrite is set
    // and the answer is yes.
    EXPECT_TRUE(x.OverwriteAsked.empty()) << "run " << run;
  }
}

// An end record whose count of entries stays at 65,535 without Zip64 records: the directory's
// size tells how many there are. A count that disagrees with the directory otherwise is an error,
// never a part of the archive passed off as the whole.
TEST_F(Engine, SaturatedCountReadsTheWholeDirectoryOtherCountsMustAgree) {
  std::vector<RawEntry> many;
  // 65,540 entries exceed the 65,535 a plain end record can count, so MakeZip writes Zip64
  // records.
  for (int k = 0; k < 65540; ++k) many.push_back(Plain("e" + std::to_string(k), ""));
  std::string saturated = MakeZip(many);
  {
    // Without the Zip64 end record and its locator, with the directory's place in the end record.
    const std::size_t end = saturated.size() - 22, locator = end - 20;
    // The plain end record is the last 22 bytes, as there is no comment, and the Zip64 locator is
    // the 20 bytes before it; the signature check proves the locator is there.
    const auto* b = reinterpret_cast<const unsigned char*>(saturated.data());
    ASSERT_EQ(ze::Get32(b + locator), ze::kZip64LocatorSig);
    // The locator holds the Zip64 end record's offset at byte 8, and that record holds the
    // directory's size at byte 40 and its offset at byte 48.
    const std::size_t record = std::size_t(ze::Get64(b + locator + 8));
    const std::uint32_t cdSize = std::uint32_t(ze::Get64(b + record + 40)), cdAt = std::uint32_t(ze::Get64(b + record + 48));
    std::string tail = saturated.substr(end);
    // Bytes 12 and 16 of the end record hold the directory's size and offset, little endian.
    tail.replace(12, 4, std::string{char(cdSize), char(cdSize >> 8), char(cdSize >> 16), char(cdSize >> 24)});
    tail.replace(16, 4, std::string{char(cdAt), char(cdAt >> 8), char(cdAt >> 16), char(cdAt >> 24)});
    // Cutting at the Zip64 record drops it and the locator, so the directory is followed straight
    // by the patched end record.
    saturated = saturated.substr(0, record) + tail;
  }
  auto counted = [](int count) {
    std::string z = MakeZip({Plain("a.txt", "a"), Plain("b.txt", "b"), Plain("c.txt", "c")});
    // Offsets 8 and 10 of the end record hold the entry counts on this disk and in total. Both are
    // set to count, while the directory holds 3 records.
    z[z.size() - 22 + 8] = z[z.size() - 22 + 10] = char(count);
    return z;
  };
  static const struct {
    const char* what;
    int archive;
    std::int32_t result;
  } kCases[] = {{"saturated count", 0, 65540}, {"fewer counted than recorded", 1, -zeBadZip},
                {"more counted than recorded", 2, -zeBadZip}};
  const std::string archives[] = {saturated, counted(2), counted(4)};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    WriteWhole(zip_, archives[kCases[i].archive]);
    FakeCaller t = Extractor();
    // The saturated archive must be tested in full, all 65,540 entries; a count of 2 or 4 against
    // 3 records makes a bad archive.
    EXPECT_EQ(t.Extract(ExtrTest | ExtrDirNames), kCases[i].result) << "row " << i << " " << kCases[i].what;
    EXPECT_EQ(t.HasError(), kCases[i].result < 0) << "row " << i;
  }
}

// Temporary archives that a killed add left beside the archive go with the next add there, unless
// some process still has one open; files that only look alike stay.
TEST_F(Engine, AddRemovesTemporaryFilesLeftByAKilledAdd) {
  Make({{L"a.txt", "a"}});
  // Going by the expected leftovers, only zke1A2B.tmp and ZKE7.TMP are removed. zkeBEEF.tmp is
  // held open, and the others differ in letters, digit count, extension or prefix.
  for (const wchar_t* name : {L"zke1A2B.tmp", L"ZKE7.TMP", L"zkeBEEF.tmp", L"zkeNOTE.tmp", L"zke12345.tmp", L"zke1A2B.txt",
                              L"outro1A2B.tmp"})
    WriteWhole(dir_ + name, "left behind");
  // The file is opened with every share mode, delete included, so the open handle alone does not
  // block a deletion; it must stay all the same.
  HANDLE held = CreateFileW((dir_ + L"zkeBEEF.tmp").c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  FakeCaller add = Adder();
  EXPECT_EQ(add.Add(AddNoEmptyDirs), 1);
  CloseHandle(held);
  const auto left = Leftovers();
  EXPECT_EQ(std::set<std::wstring>(left.begin(), left.end()),
            (std::set<std::wstring>{L"a.zip", L"zkeBEEF.tmp", L"zkeNOTE.tmp", L"zke12345.tmp", L"zke1A2B.txt", L"outro1A2B.tmp"}));
}

// The end record the component lists from is the one the engine extracts from.
TEST_F(Engine, EndRecordsHardToFindAreFoundAsTheListingFindsThem) {
  static const struct {
    const char* what;
    std::string (*make)();
  } kCases[] = {{"comment length past the end", EndRecordCommentTooLong},
                {"an end record inside the comment", EndRecordHiddenInComment}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SetUp();
    WriteWhole(zip_, kCases[i].make());
    FakeCaller x = Extractor();
    // Each builder makes a two-entry archive that holds a.txt and b.txt.
    EXPECT_EQ(x.Extract(ExtrDirNames), 2) << "row " << i << " " << kCases[i].what;
    EXPECT_FALSE(x.HasError()) << "row " << i;
    EXPECT_EQ(TreeOf(out_), (std::map<std::wstring, std::string>{{L"a.txt", "a"}, {L"b.txt", "b"}})) << "row " << i;
  }
}

TEST_F(Engine, BrokenArchivesFailCleanly) {
  static const struct {
    std::string bytes;
    std::int32_t result;
  } kCases[] = {
      {"", -zeBadZip},
      {"not a zip archive at all, just text", -zeBadZip},
      {MakeZip({Plain("a.txt", "a")}).substr(0, 60), -zeBadZip},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    // The rows are an empty file, plain text, and the first 60 bytes of a valid archive, which
    // lack the directory and the end record.
    WriteWhole(zip_, kCases[i].bytes);
    FakeCaller x = Extractor();
    EXPECT_EQ(x.Extract(ExtrDirNames), kCases[i].result) << "row " << i;
    EXPECT_TRUE(x.HasError()) << "row " << i;
  }
  FakeCaller missing = Extractor();
  missing.Archive = dir_ + L"nada.zip";
  // A missing archive is an open failure, not a bad archive.
  EXPECT_EQ(missing.Extract(ExtrDirNames), -zeOpenZip);
}

TEST_F(Engine, TestOnlyWritesNothing) {
  Make({{L"a.txt", "a"}});
  FakeCaller add = Adder();
  add.Add(AddNoEmptyDirs);
  FakeCaller x = Extractor();
  EXPECT_EQ(x.Extract(ExtrTest | ExtrDirNames), 1);
  // A test writes nothing to disk.
  EXPECT_TRUE(TreeOf(out_).empty());
}

TEST_F(Engine, CallerStreamsGoInAndOut) {
  MemStream in{Text(70000, 4), 0};
  FakeCaller add = Adder();
  // The number before the colon selects the Pipes entry that the stream callback serves. The rest
  // is the stored name, with "\" turned into "/".
  add.Include = {L"0:dados\\fluxo.bin"};
  add.Pipes[0] = &in;
  ASSERT_EQ(add.Add(AddNoEmptyDirs), 1);
  EXPECT_EQ(EntriesOf(zip_)[0].Name, "dados/fluxo.bin");
  MemStream out;
  FakeCaller x = Extractor();
  // On extraction the number chooses where the entry goes: pipe 3, not a file under out.
  x.Include = {L"3:dados\\fluxo.bin"};
  x.Pipes[3] = &out;
  EXPECT_EQ(x.Extract(ExtrDirNames), 1);
  EXPECT_EQ(out.Data, in.Data);
  EXPECT_TRUE(TreeOf(out_).empty());
}

TEST_F(Engine, InMemoryDeflate) {
  static const struct {
    std::int32_t method;
    bool encrypt;
  } kCases[] = {{8, false}, {0, false}, {8, true}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    MemStream src{Text(4000, 7), 0}, dst;
    // Source and destination are MemStreams that the stream callback reads and writes; after Run,
    // the engine fills in the descriptor's CRC and Method.
    TZKMemStreamDescriptor d{kCases[i].method, 0, -1, &src, &dst};
    FakeCaller c;
    c.Password = L"pw";
    auto rec = c.Record(AddBase | AddAlways | (kCases[i].encrypt ? AddEncrypt : 0));
    rec.MemDescriptor = &d;
    rec.CompLevel = 9;
    ASSERT_EQ(c.Run(rec), 1) << "row " << i;
    EXPECT_EQ(d.CRC, crc32(0, reinterpret_cast<const Bytef*>(src.Data.data()), uInt(src.Data.size()))) << "row " << i;
    EXPECT_EQ(d.Method, kCases[i].method) << "row " << i;
    if (kCases[i].encrypt) {
      // Encrypted output is the deflated data plus the 12-byte encryption header. Those header
      // bytes differ from run to run, so only the length is checked.
      EXPECT_EQ(dst.Data.size(), Deflate(src.Data).size() + 12) << "row " << i;
    } else {
      // Method 8 must give exactly what Deflate gives for the source, and method 0 the source
      // itself.
      EXPECT_EQ(dst.Data, kCases[i].method ? Deflate(src.Data) : src.Data) << "row " << i;
    }
  }
}

TEST_F(Engine, CallbackFailuresStopTheOperation) {
  Make({{L"a.txt", "a"}});
  static constexpr struct {
    std::int32_t reply;
    std::int32_t result;
  } kCases[] = {{-2, -zeCancelled}, {-4, -zeCallback}, {-5, -zeBadStructure}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    FakeCaller add = Adder();
    // The first new-item report answers with the row's reply: -2 must give zeCancelled, -4
    // zeCallback and -5 zeBadStructure.
    add.Hook = [&](TZKCallbackRecord& r) { return (r.ActionCode & 0x3F) == actNewItem ? kCases[i].reply : -100; };
    EXPECT_EQ(add.Add(AddNoEmptyDirs), kCases[i].result) << "row " << i;
    // A failed add leaves neither an archive nor a temporary file in the test folder.
    EXPECT_FALSE(Exists(zip_)) << "row " << i;
    EXPECT_EQ(Leftovers(), std::vector<std::wstring>{}) << "row " << i;
  }
}

TEST_F(Engine, DuplicateStoredNamesAreSkipped) {
  Make({{L"um\\a.txt", "1"}, {L"dois\\a.txt", "2"}});
  FakeCaller add = Adder();
  // Without folder names, both files would be stored as a.txt, so the second is skipped as a
  // duplicate.
  add.Add(AddRecurse | AddNoDirNames);
  ASSERT_EQ(add.Skips.size(), 1u);
  EXPECT_EQ(add.Skips[0].Type, zsDupName);
  EXPECT_EQ(EntriesOf(zip_).size(), 1u);
}

TEST_F(Engine, RenamesFromTheCaller) {
  Make({{L"a.txt", "a"}});
  FakeCaller add = Adder();
  add.Hook = [&](TZKCallbackRecord& r) {
    if ((r.ActionCode & 0x3F) != actSetAddName) return -100;
    // The reply is kept in add.Reply so the pointer stays valid after the hook returns.
    add.Reply = "novo\\nome.txt";
    r.Str1 = add.Reply.c_str();
    r.TextForm = 0;
    return 1;
  };
  add.Add(AddNoEmptyDirs);
  // The stored name uses "/" where the caller gave "\".
  EXPECT_EQ(EntriesOf(zip_)[0].Name, "novo/nome.txt");
  FakeCaller x = Extractor();
  x.Hook = [&](TZKCallbackRecord& r) {
    if ((r.ActionCode & 0x3F) != actSetExtName) return -100;
    x.Reply = "..\\fora.txt";  // a rename may not leave the base either
    r.Str1 = x.Reply.c_str();
    r.TextForm = 0;
    return 1;
  };
  // The only entry is refused after its rename, so Extract returns 0 and records one skip.
  EXPECT_EQ(x.Extract(ExtrDirNames), 0);
  EXPECT_FALSE(Exists(dir_ + L"fora.txt"));
  EXPECT_EQ(x.Skips.size(), 1u);
}

}  // namespace
