#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <optional>

#include "tests/zipengine/EngineHarness.h"
#include "zipengine/shared/ZECrypt.h"
#include "zipengine/shared/ZEFormat.h"

using namespace zkabi;

namespace {

constexpr std::uint32_t kDos2024 = (((2024 - 1980) << 9 | 6 << 5 | 15) << 16) | (12 << 11);

struct RawEntry {
  std::string Name;
  std::string Data;
  std::uint16_t Method = 0;
  std::optional<std::uint32_t> CRC;  // a wrong CRC when set
  std::string Packed;                // data as stored, when not the plain data
};

RawEntry Plain(const std::string& name, const std::string& data) {
  RawEntry r;
  r.Name = name;
  r.Data = data;
  return r;
}

// An archive written by hand, to feed the engine names and damage no tool of ours would write.
std::string MakeZip(const std::vector<RawEntry>& entries) {
  std::string out, cd;
  for (const auto& r : entries) {
    ze::ZEEntry e;
    e.Name = r.Name;
    e.Method = r.Method;
    e.DosTime = kDos2024;
    e.CRC = r.CRC ? *r.CRC : std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(r.Data.data()), uInt(r.Data.size())));
    const std::string& stored = r.Packed.empty() ? r.Data : r.Packed;
    e.CSize = stored.size();
    e.USize = r.Data.size();
    e.Offset = out.size();
    out += ze::BuildLocalHeader(e, false) + stored;
    cd += ze::BuildCentralHeader(e);
  }
  const std::uint64_t at = out.size();
  return out + cd + ze::BuildEnd(entries.size(), cd.size(), at, "");
}

std::string Deflate(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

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
  u.QuadPart += std::int64_t(hoursFromNow) * 3600 * 10000000LL;
  ft.dwLowDateTime = u.LowPart;
  ft.dwHighDateTime = u.HighPart;
  SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
}

class Engine : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = FreshFolder(Utf16(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    src_ = dir_ + L"src\\";
    out_ = dir_ + L"out\\";
    CreateDirectoryW(src_.c_str(), nullptr);
    CreateDirectoryW(out_.c_str(), nullptr);
    zip_ = dir_ + L"a.zip";
  }
  void Make(const std::map<std::wstring, std::string>& files) {
    for (const auto& [name, data] : files) {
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
    for (const auto& [name, data] : kCases[i].expected) files += name.back() != L'\\';
    EXPECT_EQ(extracted, std::int32_t(files)) << "row " << i;
    EXPECT_EQ(TreeOf(out_), kCases[i].expected) << "row " << i << " " << kCases[i].what;
    EXPECT_EQ(Leftovers(), std::vector<std::wstring>{L"a.zip"}) << "row " << i;
  }
}

TEST_F(Engine, ProgressCoversEveryByte) {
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
    FreshFolder(L"NameEncodings\\out");
    FakeCaller add = Adder();
    auto rec = add.Record(AddBase | AddAlways | AddNoEmptyDirs);
    rec.Encoding = kCases[i].encoding;
    rec.CompLevel = 9;
    ASSERT_EQ(add.Run(rec), 1) << "row " << i;
    const auto entries = EntriesOf(zip_);
    ASSERT_EQ(entries.size(), 1u) << "row " << i;
    EXPECT_EQ((entries[0].Flags & ze::kFlagUTF8) != 0, kCases[i].utf8Flag) << "row " << i;
    EXPECT_EQ(entries[0].Name, kCases[i].stored) << "row " << i;
    FakeCaller x = Extractor();
    EXPECT_EQ(x.Extract(ExtrDirNames), 1) << "row " << i;
    EXPECT_EQ(ReadWhole(out_ + name, "<missing>"), "doce") << "row " << i;
  }
}

TEST_F(Engine, HiddenFilesOnlyWhenAsked) {
  Make({{L"a.txt", "x"}, {L"oculto.txt", "h"}});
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
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    DeleteFileW(zip_.c_str());
    FakeCaller add = Adder();
    add.Add(AddNoEmptyDirs, kCases[i].level);
    const auto entries = EntriesOf(zip_);
    ASSERT_EQ(entries.size(), 2u) << "row " << i;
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
    SetTime(src_ + L"a.txt", -48);
    SetTime(src_ + L"b.txt", -48);
    FakeCaller first = Adder();
    ASSERT_EQ(first.Add(AddNoEmptyDirs), 2) << "row " << i;
    Make({{L"a.txt", "a-new"}, {L"b.txt", "b-new"}, {L"c.txt", "c"}});
    SetTime(src_ + L"b.txt", -72);  // older than its entry: freshen and update leave it
    FakeCaller second = Adder();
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
    EXPECT_TRUE(TreeOf(src_).empty()) << "row " << i;
    FakeCaller x = Extractor();
    x.Extract(ExtrDirNames);
    EXPECT_EQ(TreeOf(out_).size(), 3u) << "row " << i;
  }
  // A cancelled move keeps every source.
  SetUp();
  Make({{L"a.txt", "a"}});
  FakeCaller add = Adder();
  add.CancelAfterProgress = 0;
  EXPECT_EQ(add.Add(AddMove | AddNoEmptyDirs), -zeCancelled);
  EXPECT_EQ(TreeOf(src_).size(), 1u);
}

TEST_F(Engine, ArchiveAndResetArchiveBits) {
  Make({{L"a.txt", "a"}, {L"b.txt", "b"}});
  SetFileAttributesW((src_ + L"a.txt").c_str(), FILE_ATTRIBUTE_ARCHIVE);
  SetFileAttributesW((src_ + L"b.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  if (GetFileAttributesW((src_ + L"b.txt").c_str()) & FILE_ATTRIBUTE_ARCHIVE)
    GTEST_SKIP() << "this file system keeps no archive bit";
  FakeCaller add = Adder();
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
  u.QuadPart += 3600 * 10000000ULL;
  read = {u.LowPart, u.HighPart};
  HANDLE h = CreateFileW((src_ + L"a.txt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  SetFileTime(h, nullptr, &read, &written);
  CloseHandle(h);
  static constexpr struct {
    std::uint32_t add, extract;
    bool exact;
  } kCases[] = {{AddNTFS, ExtrNTFS, true}, {AddNTFS, 0, false}, {0, ExtrNTFS, false}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    DeleteFileW(zip_.c_str());
    FakeCaller add = Adder();
    EXPECT_EQ(add.Add(AddNoEmptyDirs | kCases[i].add), 1) << "row " << i;
    FakeCaller x = Extractor();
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
      const std::size_t at = std::size_t(e.Offset) + 30 + ze::Get16(local + 26) + ze::Get16(local + 28);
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
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    FreshFolder(L"EncryptedEntriesNeedTheirPassword\\out");
    FakeCaller x = Extractor();
    x.Password = kCases[i].password;
    x.PasswordAnswers = kCases[i].answers;
    EXPECT_EQ(x.Extract(ExtrDirNames, kCases[i].tries), kCases[i].extracted) << "row " << i;
    EXPECT_EQ(x.HasError(), kCases[i].extracted < 2) << "row " << i;
    EXPECT_EQ(TreeOf(out_).size(), std::size_t(kCases[i].extracted)) << "row " << i;
    if (kCases[i].secretOut) {
      EXPECT_EQ(ReadWhole(out_ + L"segredo.txt", "<missing>"), Text(20000, 5)) << "row " << i;
    } else {
      EXPECT_FALSE(Exists(out_ + L"segredo.txt")) << "row " << i;
      ASSERT_FALSE(x.Skips.empty()) << "row " << i;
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
    ASSERT_EQ(add.Add(AddEncrypt | AddNoEmptyDirs, 1), 2);
    const std::string bytes = ReadWhole(zip_, "<missing>");
    for (const auto& e : EntriesOf(zip_)) {
      const auto* local = reinterpret_cast<const unsigned char*>(bytes.data() + e.Offset);
      h += bytes.substr(std::size_t(e.Offset) + 30 + ze::Get16(local + 26) + ze::Get16(local + 28), 12);
    }
  }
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
  } kCases[] = {
      {ExtrDirNames, false, "local"},
      {ExtrDirNames, true, "from-archive"},
      {ExtrDirNames | ExtrOverwrite, true, "from-archive"},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    WriteWhole(out_ + L"a.txt", "local");
    FakeCaller x = Extractor();
    x.OverwriteAnswer = kCases[i].answer;
    x.Extract(kCases[i].bits);
    EXPECT_EQ(x.OverwriteAsked.size(), 1u) << "row " << i;
    EXPECT_EQ(ReadWhole(out_ + L"a.txt", "<missing>"), kCases[i].result) << "row " << i;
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
    add.CancelAfterProgress = kCases[i].byAbortKey ? -1 : 1;
    add.AbortKeyAtProgress = kCases[i].byAbortKey;
    EXPECT_EQ(add.Add(AddNoEmptyDirs), -zeCancelled) << "row " << i;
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
    FreshFolder(L"NamesThatLeaveTheBaseAreNeverWritten\\out\\inner");
    out_ = dir_ + L"out\\inner\\";
    FakeCaller x = Extractor();
    EXPECT_EQ(x.Extract(ExtrDirNames | ExtrOverwrite), 1) << "row " << i;
    EXPECT_EQ(TreeOf(dir_ + L"out\\"), (std::map<std::wstring, std::string>{{L"inner\\", ""}, {L"inner\\ok\\", ""},
                                                                            {L"inner\\ok\\fine.txt", "good"}}))
        << "row " << i;
    EXPECT_FALSE(Exists(L"C:\\x.txt")) << "row " << i;
    ASSERT_EQ(x.Skips.size(), 1u) << "row " << i;
    EXPECT_EQ(x.Skips[0].Type, zsBadName) << "row " << i;
    EXPECT_TRUE(x.HasError()) << "row " << i;
  }
}

TEST_F(Engine, InnerDotDotThatStaysInsideIsAllowed) {
  WriteWhole(zip_, MakeZip({Plain("a/./b/../c.txt", "c")}));
  FakeCaller x = Extractor();
  EXPECT_EQ(x.Extract(ExtrDirNames), 1);
  EXPECT_EQ(ReadWhole(out_ + L"a\\c.txt", "<missing>"), "c");
}

TEST_F(Engine, DamagedDataEndsInAnErrorAndNoFile) {
  const std::string data = Text(5000, 9);
  std::string packed = Deflate(data);
  std::string broken = packed;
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
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SetUp();
    WriteWhole(zip_, MakeZip({kCases[i].entry}));
    FakeCaller x = Extractor();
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
    WriteWhole(zip_, kCases[i].bytes);
    FakeCaller x = Extractor();
    EXPECT_EQ(x.Extract(ExtrDirNames), kCases[i].result) << "row " << i;
    EXPECT_TRUE(x.HasError()) << "row " << i;
  }
  FakeCaller missing = Extractor();
  missing.Archive = dir_ + L"nada.zip";
  EXPECT_EQ(missing.Extract(ExtrDirNames), -zeOpenZip);
}

TEST_F(Engine, TestOnlyWritesNothing) {
  Make({{L"a.txt", "a"}});
  FakeCaller add = Adder();
  add.Add(AddNoEmptyDirs);
  FakeCaller x = Extractor();
  EXPECT_EQ(x.Extract(ExtrTest | ExtrDirNames), 1);
  EXPECT_TRUE(TreeOf(out_).empty());
}

TEST_F(Engine, CallerStreamsGoInAndOut) {
  MemStream in{Text(70000, 4), 0};
  FakeCaller add = Adder();
  add.Include = {L"0:dados\\fluxo.bin"};
  add.Pipes[0] = &in;
  ASSERT_EQ(add.Add(AddNoEmptyDirs), 1);
  EXPECT_EQ(EntriesOf(zip_)[0].Name, "dados/fluxo.bin");
  MemStream out;
  FakeCaller x = Extractor();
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
      EXPECT_EQ(dst.Data.size(), Deflate(src.Data).size() + 12) << "row " << i;
    } else {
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
    add.Hook = [&](TZKCallbackRecord& r) { return (r.ActionCode & 0x3F) == actNewItem ? kCases[i].reply : -100; };
    EXPECT_EQ(add.Add(AddNoEmptyDirs), kCases[i].result) << "row " << i;
    EXPECT_FALSE(Exists(zip_)) << "row " << i;
    EXPECT_EQ(Leftovers(), std::vector<std::wstring>{}) << "row " << i;
  }
}

TEST_F(Engine, DuplicateStoredNamesAreSkipped) {
  Make({{L"um\\a.txt", "1"}, {L"dois\\a.txt", "2"}});
  FakeCaller add = Adder();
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
    add.Reply = "novo\\nome.txt";
    r.Str1 = add.Reply.c_str();
    r.TextForm = 0;
    return 1;
  };
  add.Add(AddNoEmptyDirs);
  EXPECT_EQ(EntriesOf(zip_)[0].Name, "novo/nome.txt");
  FakeCaller x = Extractor();
  x.Hook = [&](TZKCallbackRecord& r) {
    if ((r.ActionCode & 0x3F) != actSetExtName) return -100;
    x.Reply = "..\\fora.txt";  // a rename may not leave the base either
    r.Str1 = x.Reply.c_str();
    r.TextForm = 0;
    return 1;
  };
  EXPECT_EQ(x.Extract(ExtrDirNames), 0);
  EXPECT_FALSE(Exists(dir_ + L"fora.txt"));
  EXPECT_EQ(x.Skips.size(), 1u);
}

}  // namespace
