/*
 * Runs TZipKeeper end to end against the real engine library, or against fake engines named by
 * build-time paths. Each test works in a folder of its own: Make writes source files under src_,
 * AddTree archives them, ExtractAll unpacks into out_, and TreeOf compares the result. SetUp
 * installs the static worker factories before Fresh builds a new component, and OnMessage gathers
 * every nonzero message into messages_ for failure output. Hand-built archives, whether written
 * byte by byte or through the HandMadeZip helpers, exercise damaged, hostile and unusual input.
 */
#include <gtest/gtest.h>

#include <memory>

#include "tests/zipengine/EngineHarness.h"
#include "tests/zipengine/HandMadeZip.h"
#include "tests/ziprecords/QuietLister.h"
#include "rtl/Streams.h"
#include "zip/ZKDecode.h"
#include "zip/ZKDllLoad.h"
#include "zip/ZKXcpt.h"
#include "zip/ZKDllOpr.h"
#include "zip/ZKLister.h"
#include "zip/ZipKeeper.h"

namespace {

using A = TZKAddOptsEnum;
using E = TZKExtrOptsEnum;

// Each byte of the build-time path becomes one wide character, which keeps an ASCII path
// unchanged.
std::wstring EnginePath() {
  const std::string p = ZIPENGINE_DLL_PATH;
  return std::wstring(p.begin(), p.end());
}

class Component : public ::testing::Test {
protected:
  // The factories are static members of TCustomZipKeeper, so they hold for every component made
  // afterwards. Tests that need a real listing replace the lister factory and call Fresh again.
  void SetUp() override {
    TCustomZipKeeper::MakeOprWorker = MakeDLLOpr;
    TCustomZipKeeper::MakeListerWorker = [](TCustomZipKeeper& z) { return std::make_unique<TQuietLister>(z); };
    Fresh();
  }
  // src_ and out_ are joined straight onto dir_, so the path FreshFolder returns must end in a
  // separator. Making a new TZipKeeper here drops every setting and handler of the previous row.
  void Fresh() {
    dir_ = FreshFolder(Utf16(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    src_ = dir_ + L"src\\";
    out_ = dir_ + L"out\\";
    CreateDirectoryW(src_.c_str(), nullptr);
    CreateDirectoryW(out_.c_str(), nullptr);
    zip_ = std::make_unique<TZipKeeper>();
    zip_->SetUnattended(true);
    zip_->SetDLLDirectory(EnginePath());
    zip_->OnMessage = [this](TCustomZipKeeper*, int code, const std::wstring& text) {
      if (code) messages_ += std::to_wstring(code) + L" " + text + L"\n";
    };
  }
  // A name ending in a backslash becomes a folder, and any other name becomes a file with the
  // given bytes.
  void Make(const std::map<std::wstring, std::string>& files) {
    for (const auto& [name, data] : files) {
      if (name.back() == L'\\')
        CreateDirectoryW((src_ + name).c_str(), nullptr);
      else
        WriteWhole(src_ + name, data);
    }
  }
  // Root and spec are both src_, so names are stored relative to it and extract under out_ with
  // the same relative paths.
  void AddTree(TZKAddOpts options, const std::wstring& archive) {
    zip_->SetAddOptions(options);
    zip_->FSpecArgs() = {src_ + L"*.*"};
    zip_->SetRootDir(src_);
    zip_->SetZipFileName(archive);
    zip_->Add();
  }
  // Returns the Extract result, which the tests treat as 0 on success.
  int ExtractAll(TZKExtrOpts options, const std::wstring& archive) {
    zip_->SetExtrOptions(options);
    zip_->FSpecArgs() = {L"*.*"};
    zip_->SetZipFileName(archive);
    zip_->SetExtrBaseDir(out_);
    return zip_->Extract();
  }
  std::unique_ptr<TZipKeeper> zip_;
  std::wstring dir_, src_, out_, messages_;
};

// Larger than what a worker packs whole: 9 MiB that deflate shrinks, then 9 MiB it cannot.
std::string CompressibleThenNot() {
  // The first 9 MiB repeat 977 numbered lines, which deflate shrinks. The loop overshoots, hence
  // the resize to exactly 9 MiB.
  std::string data;
  for (int i = 0; data.size() < (9u << 20); ++i) data += "linha " + std::to_string(i % 977) + " do registo\r\n";
  data.resize(9u << 20);
  // A fixed-seed linear congruential sequence supplies the incompressible second half. The same
  // seed gives the same 18 MiB on every call, so the two calls in the RoundTrips table produce
  // equal strings.
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < (9u << 20); ++i) {
    x = x * 1103515245u + 12345u;
    data += char(x >> 23);
  }
  return data;
}

// TreeOf lists folders as names ending in a backslash with empty data. So the tree row expects
// "sub\\" and "sub\\deep\\", and the empty folder survives only with AddEmptyDirs.
TEST_F(Component, RoundTrips) {
  static const struct {
    const char* what;
    std::map<std::wstring, std::string> files;
    TZKAddOpts options;
    std::map<std::wstring, std::string> expected;
  } kCases[] = {
      {"a file", {{L"a.txt", "alpha"}}, {}, {{L"a.txt", "alpha"}}},
      {"a tree with folder names",
       {{L"a.txt", "alpha"}, {L"sub\\deep\\b.bin", std::string("\0\xFF\x10", 3)}},
       {A::AddDirNames, A::AddRecurseDirs},
       {{L"a.txt", "alpha"}, {L"sub\\", ""}, {L"sub\\deep\\", ""}, {L"sub\\deep\\b.bin", std::string("\0\xFF\x10", 3)}}},
      {"empty folders", {{L"a.txt", "x"}, {L"vazia\\", ""}}, {A::AddDirNames, A::AddRecurseDirs, A::AddEmptyDirs},
       {{L"a.txt", "x"}, {L"vazia\\", ""}}},
      {"Portuguese and non-Latin names, an empty file",
       {{Utf16("relat\xC3\xB3rio de a\xC3\xA7\xC3\xA3o.txt"), "pt"}, {Utf16("\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B.txt"), "ru"},
        {L"vazio.bin", ""}},
       {A::AddDirNames},
       {{Utf16("relat\xC3\xB3rio de a\xC3\xA7\xC3\xA3o.txt"), "pt"}, {Utf16("\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B.txt"), "ru"},
        {L"vazio.bin", ""}}},
      {"a large file deflated in pieces, with a small one",
       {{L"grande.bin", CompressibleThenNot()}, {L"a.txt", "alpha"}},
       {},
       {{L"grande.bin", CompressibleThenNot()}, {L"a.txt", "alpha"}}},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    Fresh();
    Make(kCases[i].files);
    AddTree(kCases[i].options, dir_ + L"a.zip");
    // Only the length of messages_ is printed, since it may be long.
    EXPECT_EQ(zip_->ErrCode(), 0) << "row " << i << " " << messages_.size();
    EXPECT_EQ(ExtractAll({E::ExtrDirNames}, dir_ + L"a.zip"), 0) << "row " << i;
    // Entry by entry, so that a large file's difference is not printed whole.
    const auto tree = TreeOf(out_);
    EXPECT_EQ(tree.size(), kCases[i].expected.size()) << "row " << i << " " << kCases[i].what;
    for (const auto& [name, data] : kCases[i].expected) {
      const auto it = tree.find(name);
      EXPECT_TRUE(it != tree.end() && it->second == data) << "row " << i << " " << kCases[i].what << ": an entry of " << data.size() << " bytes";
    }
  }
}

// The hidden attribute is set after Make. Both extracts go into the same out_, so the second count
// of 2 is a.txt plus the hidden file, which only com.zip holds.
TEST_F(Component, HiddenFilesNeedTheirOption) {
  Make({{L"a.txt", "a"}, {L"oculto.txt", "h"}});
  SetFileAttributesW((src_ + L"oculto.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
  AddTree({A::AddDirNames}, dir_ + L"sem.zip");
  AddTree({A::AddDirNames, A::AddHiddenFiles}, dir_ + L"com.zip");
  ExtractAll({E::ExtrDirNames}, dir_ + L"sem.zip");
  EXPECT_EQ(TreeOf(out_).size(), 1u);
  ExtractAll({E::ExtrDirNames}, dir_ + L"com.zip");
  EXPECT_EQ(TreeOf(out_).size(), 2u);
}

// TotalPercent must reach 100 in the add and, after last is reset to -1, again in the extract, and
// the add must report more than twice. FSpecArgs must be left as set by each operation.
TEST_F(Component, ProgressReachesTheWholeAndSpecsStay) {
  Make({{L"a.bin", std::string(3000000, 'a')}, {L"b.bin", std::string(1000, 'b')}});
  int last = -1, reports = 0;
  zip_->OnProgress = [&](TCustomZipKeeper*, TZKProgressDetails& d) {
    ++reports;
    last = d.TotalPercent();
  };
  AddTree({A::AddDirNames}, dir_ + L"a.zip");
  EXPECT_GT(reports, 2);
  EXPECT_EQ(last, 100);
  EXPECT_EQ(zip_->FSpecArgs(), std::vector<std::wstring>{src_ + L"*.*"});
  last = -1;
  ExtractAll({E::ExtrDirNames}, dir_ + L"a.zip");
  EXPECT_EQ(last, 100);
  EXPECT_EQ(zip_->FSpecArgs(), std::vector<std::wstring>{L"*.*"});
}

// ".zip" is appended even when the name already holds dots, as in the first row. A name that ends
// in ".zip" is kept. The extract is given the name as set, without the extension, and still finds
// the archive.
TEST_F(Component, AnArchiveNameWithoutExtensionGetsZip) {
  Make({{L"a.txt", "a"}});
  static const struct {
    std::wstring name, written;
  } kCases[] = {
      {L"Relatorios.v2 -  dia 2026-12-07 Segunda-feira as 09h 05m 03s",
       L"Relatorios.v2 -  dia 2026-12-07 Segunda-feira as 09h 05m 03s.zip"},
      {L"Sistema -  dia 2026-12-07 Segunda-feira as 09h 05m 03s", L"Sistema -  dia 2026-12-07 Segunda-feira as 09h 05m 03s.zip"},
      {L"backup.zip", L"backup.zip"},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    AddTree({}, dir_ + kCases[i].name);
    EXPECT_TRUE(Exists(dir_ + kCases[i].written)) << "row " << i;
    FreshFolder(L"AnArchiveNameWithoutExtensionGetsZip\\out");
    EXPECT_EQ(ExtractAll({E::ExtrDirNames}, dir_ + kCases[i].name), 0) << "row " << i;
    EXPECT_EQ(ReadWhole(out_ + L"a.txt", "<missing>"), "a") << "row " << i;
  }
}

// Uses the real TZKLister to check that after each Add the listing shows what was written, without
// SetZipFileName being called again. Row 2 adds to the archive named in row 1. In row 3 the name
// without extension lists nothing and raises no error.
TEST_F(Component, EntriesShowWhatAddWroteWithoutSettingTheNameAgain) {
  TCustomZipKeeper::MakeListerWorker = [](TCustomZipKeeper& z) { return std::make_unique<TZKLister>(z); };
  Fresh();
  Make({{L"a.txt", "a"}, {L"b.txt", "b"}});
  // The dynamic_cast yields null when the lister is not a TZKLister, and the lambda then returns
  // an empty list.
  const auto names = [this] {
    std::vector<std::wstring> listed;
    auto* lister = dynamic_cast<TZKLister*>(zip_->Lister());
    for (int i = 0; lister && i < lister->Count(); ++i) listed.emplace_back(lister->DirEntry(i).FileName());
    return listed;
  };
  static const struct {
    const wchar_t* archive;  // set as ZipFileName before the first add only
    const wchar_t* spec;
    std::vector<std::wstring> listed;
  } kCases[] = {
      {L"novo.zip", L"a.txt", {L"a.txt"}},
      {nullptr, L"b.txt", {L"a.txt", L"b.txt"}},
      // Written as "sem-extensao.zip": no listing of a name that is not there, and no error.
      {L"sem-extensao", L"a.txt", {}},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    if (kCases[i].archive) zip_->SetZipFileName(dir_ + kCases[i].archive);
    zip_->SetRootDir(src_);
    zip_->FSpecArgs() = {kCases[i].spec};
    zip_->Add();
    EXPECT_EQ(zip_->ErrCode(), 0) << "row " << i;
    EXPECT_EQ(names(), kCases[i].listed) << "row " << i;
  }
}

// Each row archives a.txt first, then adds the tree again with novo.txt present. Freshen only
// refreshes entries already there, so novo.txt stays out. Update takes it in. Move takes it in and
// removes the source files, with deletion set to htdFinal.
TEST_F(Component, FreshenUpdateAndMove) {
  static const struct {
    TZKAddOpts second;
    bool newFileIn, sourcesLeft;
  } kCases[] = {
      {{A::AddFreshen}, false, true},
      {{A::AddUpdate}, true, true},
      {{A::AddMove}, true, false},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    Fresh();
    Make({{L"a.txt", "a"}});
    AddTree({}, dir_ + L"a.zip");
    Make({{L"novo.txt", "n"}});
    zip_->SetHowToDelete(TZKDeleteOpts::htdFinal);
    AddTree(kCases[i].second, dir_ + L"a.zip");
    EXPECT_EQ(zip_->ErrCode(), 0) << "row " << i;
    ExtractAll({}, dir_ + L"a.zip");
    EXPECT_EQ(Exists(out_ + L"novo.txt"), kCases[i].newFileIn) << "row " << i;
    EXPECT_EQ(Exists(src_ + L"novo.txt"), kCases[i].sourcesLeft) << "row " << i;
  }
}

TEST_F(Component, PasswordsRightAndWrong) {
  Make({{L"segredo.txt", "conteudo secreto"}});
  zip_->SetPassword(L"senha");
  AddTree({A::AddEncrypt}, dir_ + L"a.zip");
  ASSERT_EQ(zip_->ErrCode(), 0);
  static const struct {
    std::wstring password;
    bool good;
  } kCases[] = {{L"senha", true}, {L"errada", false}, {L"", false}};
  // A wrong password passes the header's one check byte once in 256 tries (the header's bytes
  // are random at each add); the data then fails its CRC, and a file with a CRC error is kept
  // unless the owner says no. Saying no makes both ways of failing leave nothing behind.
  zip_->OnCRC32Error = [](TCustomZipKeeper*, const std::wstring&, std::uint32_t, std::uint32_t, bool& doExtract) {
    doExtract = false;
  };
  // The output folder is made fresh each row, so a file left by an earlier good password cannot
  // count for a later wrong one.
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    FreshFolder(L"PasswordsRightAndWrong\\out");
    zip_->SetPassword(kCases[i].password);
    const int code = ExtractAll({}, dir_ + L"a.zip");
    EXPECT_EQ(code == 0, kCases[i].good) << "row " << i << " code " << code;
    EXPECT_EQ(Exists(out_ + L"segredo.txt"), kCases[i].good) << "row " << i;
  }
}

// The handler must be asked exactly once per extract. A no leaves the local "local" file, and a
// yes replaces it with the archived text.
TEST_F(Component, OverwriteAnsweredYesAndNo) {
  Make({{L"a.txt", "do arquivo"}});
  AddTree({}, dir_ + L"a.zip");
  static constexpr struct {
    bool answer;
    const char* result;
  } kCases[] = {{false, "local"}, {true, "do arquivo"}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    WriteWhole(out_ + L"a.txt", "local");
    int asked = 0;
    zip_->OnExtractOverwrite = [&](TCustomZipKeeper*, const std::wstring&, bool, bool& doOverwrite, int) {
      ++asked;
      doOverwrite = kCases[i].answer;
    };
    ExtractAll({}, dir_ + L"a.zip");
    EXPECT_EQ(asked, 1) << "row " << i;
    EXPECT_EQ(ReadWhole(out_ + L"a.txt", "<missing>"), kCases[i].result) << "row " << i;
  }
}

// Cancel is called at the first poProgress report during the second add. The add ends with error
// 2, and the archive's bytes match what the first add wrote.
TEST_F(Component, CancelFromProgressKeepsTheArchive) {
  Make({{L"a.txt", "a"}});
  AddTree({}, dir_ + L"a.zip");
  const std::string before = ReadWhole(dir_ + L"a.zip", "<missing>");
  Make({{L"grande.bin", std::string(4 << 20, 'g')}});
  zip_->OnProgress = [&](TCustomZipKeeper* z, TZKProgressDetails& d) {
    if (d.Order() == poProgress) z->Cancel();
  };
  AddTree({}, dir_ + L"a.zip");
  EXPECT_EQ(zip_->ErrCode(), 2);
  EXPECT_EQ(ReadWhole(dir_ + L"a.zip", "<missing>"), before);
}

TEST_F(Component, DamagedAndUnsafeArchivesNeverPassAsGood) {
  // "../fora.txt" and a stored entry whose CRC is wrong.
  std::string zip;
  // Writes one stored entry, whose packed and unpacked sizes are both the data length, as a local
  // header followed by its name and data into zip. Its central record goes into cd with the local
  // header's offset taken before writing. put16 and put32 write little-endian.
  auto entry = [&](const std::string& name, const std::string& data, std::uint32_t crc, std::string& cd) {
    auto put16 = [](std::string& s, int v) { s += char(v & 0xFF), s += char((v >> 8) & 0xFF); };
    auto put32 = [&](std::string& s, std::uint32_t v) { put16(s, int(v & 0xFFFF)), put16(s, int(v >> 16)); };
    const std::uint32_t at = std::uint32_t(zip.size());
    put32(zip, 0x04034B50), put16(zip, 10), put16(zip, 0), put16(zip, 0), put32(zip, 0x58210000), put32(zip, crc);
    put32(zip, std::uint32_t(data.size())), put32(zip, std::uint32_t(data.size())), put16(zip, int(name.size())), put16(zip, 0);
    zip += name + data;
    put32(cd, 0x02014B50), put16(cd, 20), put16(cd, 10), put16(cd, 0), put16(cd, 0), put32(cd, 0x58210000), put32(cd, crc);
    put32(cd, std::uint32_t(data.size())), put32(cd, std::uint32_t(data.size())), put16(cd, int(name.size()));
    put16(cd, 0), put16(cd, 0), put16(cd, 0), put16(cd, 0), put32(cd, 0), put32(cd, at);
    cd += name;
  };
  static const struct {
    const char* name;
    std::uint32_t crc;
  } kCases[] = {{"../fora.txt", 0x3610A686u /* crc of "x" */}, {"crc.txt", 0x12345678u}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    zip.clear();
    std::string cd;
    entry(kCases[i].name, "x", kCases[i].crc, cd);
    // The central directory starts right after the single local entry, and this offset goes into
    // the end record.
    const std::uint32_t cdAt = std::uint32_t(zip.size());
    zip += cd;
    // End-record signature, disk numbers 0 and 0, then 1 entry on this disk and 1 in all. The
    // central directory's size and offset follow below, and last a zero comment length.
    const char end[] = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 1, 0, 1, 0};
    zip.append(end, sizeof end);
    for (std::uint32_t v : {std::uint32_t(cd.size()), cdAt}) zip += std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    zip += std::string(2, '\0');
    WriteWhole(dir_ + L"mau.zip", zip);
    FreshFolder(L"DamagedAndUnsafeArchivesNeverPassAsGood\\out");
    EXPECT_NE(ExtractAll({E::ExtrDirNames}, dir_ + L"mau.zip"), 0) << "row " << i;
    // "../fora.txt" would land beside out_, in dir_, if the parent step were honoured.
    EXPECT_FALSE(Exists(dir_ + L"fora.txt")) << "row " << i;
  }
}

// Hostile entries fail the extract with the entry's name in the error; the good entry beside
// them is written, nothing else.
TEST_F(Component, HostileEntriesFailTheExtractAndAreNamed) {
  // Method 12 is set on an entry whose packed bytes are not deflate data.
  RawEntry bzip2 = Plain("b.txt", "hello");
  bzip2.Method = 12;
  bzip2.Packed = "BZh91AY&SY";
  // The sizes are those Plain gives for 100 bytes, while the packed data inflates to 1 MiB.
  RawEntry liar = Plain("mente.bin", std::string(100, 'z'));
  liar.Method = 8;
  liar.Packed = Deflate(std::string(1 << 20, 'z'));
  const struct {
    const char* what;
    std::vector<RawEntry> entries;
    const wchar_t* named;
  } kCases[] = {
      {"device name", {Plain("sub/com1.txt", "d"), Plain("ok.txt", "ok")}, L"com1.txt"},
      {"device name with overwrite on", {Plain("NUL", "d"), Plain("ok.txt", "ok")}, L"NUL"},
      {"unsupported method", {bzip2, Plain("ok.txt", "ok")}, L"b.txt"},
      {"more data than declared", {liar, Plain("ok.txt", "ok")}, L"mente.bin"},
      // A duplicate's skip aborts by default; the first of the two still wins.
      {"duplicate name", {Plain("ok.txt", "ok"), Plain("ok.txt", "segundo")}, L"Skipping: ok.txt"},
      {"duplicate name in another case", {Plain("ok.txt", "ok"), Plain("OK.TXT", "segundo")}, L"Skipping: OK.TXT"},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    Fresh();
    WriteWhole(dir_ + L"mau.zip", MakeZip(kCases[i].entries));
    // Overwrite is on in every row, including the one whose entry is named "NUL". Each row must
    // fail with the entry named in ErrMessage, and only ok.txt with "ok" may be written.
    EXPECT_NE(ExtractAll({E::ExtrDirNames, E::ExtrOverWrite}, dir_ + L"mau.zip"), 0) << "row " << i << " " << kCases[i].what;
    EXPECT_NE(zip_->ErrMessage().find(kCases[i].named), std::wstring::npos) << "row " << i << " " << kCases[i].what;
    EXPECT_EQ(TreeOf(out_), (std::map<std::wstring, std::string>{{L"ok.txt", "ok"}})) << "row " << i << " " << kCases[i].what;
  }
}

// An entry "./" for the target folder itself, and names prefixed "./", extract into out_ with no
// message at all.
TEST_F(Component, AnEntryForTheFolderItselfIsNoError) {
  WriteWhole(dir_ + L"ponto.zip", MakeZip({Plain("./", ""), Plain("./x.txt", "x"), Plain("./sub/y.txt", "y")}));
  EXPECT_EQ(ExtractAll({E::ExtrDirNames}, dir_ + L"ponto.zip"), 0);
  EXPECT_EQ(messages_, L"");
  EXPECT_EQ(TreeOf(out_), (std::map<std::wstring, std::string>{{L"x.txt", "x"}, {L"sub\\", ""}, {L"sub\\y.txt", "y"}}));
}

// A file named like the engine's temporary file, left in the archive's folder, is removed by the
// next add, which still succeeds.
TEST_F(Component, AddRemovesTemporaryFilesLeftByAKilledAdd) {
  Make({{L"a.txt", "a"}});
  WriteWhole(dir_ + L"zkeA1.tmp", "left by a killed add");
  AddTree({}, dir_ + L"a.zip");
  EXPECT_EQ(zip_->ErrCode(), 0);
  EXPECT_FALSE(Exists(dir_ + L"zkeA1.tmp"));
  EXPECT_TRUE(Exists(dir_ + L"a.zip"));
}

// An archive that lists, extracts: one reader of the end records serves the listing and the engine.
TEST_F(Component, EndRecordsHardToFindListAndExtractAlike) {
  // The real lister must load the directory as soon as ZipFileName is set, and find both entries
  // in each hard case. The engine must then extract the same two.
  TCustomZipKeeper::MakeListerWorker = [](TCustomZipKeeper& z) { return std::make_unique<TZKLister>(z); };
  static const struct {
    const char* what;
    std::string (*make)();
  } kCases[] = {{"comment length past the end", EndRecordCommentTooLong},
                {"an end record inside the comment", EndRecordHiddenInComment}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    Fresh();
    WriteWhole(dir_ + L"fim.zip", kCases[i].make());
    zip_->SetZipFileName(dir_ + L"fim.zip");
    auto* lister = dynamic_cast<TZKLister*>(zip_->Lister());
    ASSERT_TRUE(lister && lister->DirectoryLoaded()) << "row " << i << " " << kCases[i].what;
    EXPECT_EQ(lister->Count(), 2) << "row " << i;
    EXPECT_EQ(ExtractAll({E::ExtrDirNames}, dir_ + L"fim.zip"), 0) << "row " << i << " " << kCases[i].what;
    EXPECT_EQ(TreeOf(out_), (std::map<std::wstring, std::string>{{L"a.txt", "a"}, {L"b.txt", "b"}})) << "row " << i;
  }
}

// Method 2 in stays 2, and the result is decoded as method 8 with the CRC MemDeflate returned.
// Method 0 stays 0 and is decoded as stored. Both must give back the text exactly.
TEST_F(Component, InMemoryDeflateThroughTheEngine) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "linha " + std::to_string(i % 37) + "\n";
  static constexpr struct {
    std::uint8_t method, methodOut;
  } kCases[] = {{2, 2}, {0, 0}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    TMemoryStream source, packed, unpacked;
    source.WriteBuffer(text.data(), std::int32_t(text.size()));
    TZKDLLOpr opr(*zip_);
    std::uint32_t crc = 0;
    std::uint8_t method = kCases[i].method;
    ASSERT_EQ(opr.MemDeflate(&packed, &source, crc, method, -1), 0) << "row " << i;
    EXPECT_EQ(method, kCases[i].methodOut) << "row " << i;
    packed.SetPosition(0);
    std::uint32_t check = crc;
    EXPECT_EQ(ZKDecode(&unpacked, packed, method == 2 ? 8 : 0, check, packed.Size()), 0) << "row " << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(unpacked.Memory()), std::size_t(unpacked.Size())), text) << "row " << i;
  }
  TZKDLLOpr opr(*zip_);
  TMemoryStream dst;
  std::uint32_t crc = 0;
  std::uint8_t method = 2;
  // A null source makes MemDeflate return a negative value, and ZKErrId of its negation is 169.
  EXPECT_EQ(ZKErrId(-opr.MemDeflate(&dst, nullptr, crc, method, -1)), 169);  // no source stream
}

// An in-memory deflate hands its data to the engine as stream 0, ahead of what OnStream would
// give: identified by its size and the worker's attributes, opened at its start.
TEST_F(Component, InMemoryStreamIsWhatTheEngineIdentifiesAndOpens) {
  // A fake engine is loaded from FAKE_STREAMS_PATH. The handler would answer stream requests with
  // the 5-byte "outro", so the data written must show that stream 0 came from the worker rather
  // than from OnStream.
  const std::string fake = FAKE_STREAMS_PATH;
  zip_->SetDLLDirectory(std::wstring(fake.begin(), fake.end()));
  TMemoryStream other;
  other.WriteBuffer("outro", 5);
  int asked = 0;
  zip_->OnStream = [&](TCustomZipKeeper*, TZKStreamOp op, int, TStream*& strm, TZKSStats& stat, bool& done) {
    ++asked;
    if (op == TZKStreamOp::zsoIdentify) stat = {5, 0, 0};
    if (op == TZKStreamOp::zsoOpen) strm = &other;
    // Every operation but close is claimed as handled.
    done = op != TZKStreamOp::zsoClose;
  };
  const std::string data = "dados em mem\xF3" "ria, lidos do in\xED" "cio";
  TMemoryStream source, stored;
  // The source is left at its end, so getting the full data back proves the engine's open seeks to
  // the start.
  source.WriteBuffer(data.data(), std::int32_t(data.size()));  // left at its end
  TZKDLLOpr opr(*zip_);
  std::uint32_t crc = 0;
  std::uint8_t method = 0;
  ASSERT_EQ(opr.MemDeflate(&stored, &source, crc, method, -1), 0) << messages_;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.Memory()), std::size_t(stored.Size())), data);
  EXPECT_EQ(crc, std::uint32_t(FILE_ATTRIBUTE_ARCHIVE));  // the fake hands back the attributes it was told
  EXPECT_EQ(asked, 1);  // only the close of a stream that is not the component's own
}

// A failed operation takes the component's in-memory archive stream with it: the next use
// starts a new, empty one. A good one leaves it alone.
TEST_F(Component, AFailedOperationFreesTheInMemoryArchiveStream) {
  static constexpr struct {
    bool fail;
    std::int64_t sizeAfter;
  } kCases[] = {{false, 4}, {true, 0}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    Fresh();
    Make({{L"a.txt", "a"}});
    zip_->ZipStream().WriteBuffer("zip!", 4);
    auto* owned = new TMemoryStream;
    owned->WriteBuffer("p", 1);
    // The pipe stream is never deleted here; the test relies on Pipes taking it, given the true
    // passed to Add. "a<b.txt" is a name no file can have, so it reaches OnBadName, whose
    // exception fails the add with error 1. Either way Pipes ends empty. The 4-byte archive stream
    // survives only the good row.
    zip_->Pipes().Add(owned, kCases[i].fail ? L"a<b.txt" : L"p.txt", true);
    // A handler that fails with an exception of the program's, not of the component.
    zip_->OnBadName = [](TCustomZipKeeper*, std::wstring&, const std::wstring&, TZKNameFixes&) {
      throw Exception("nome recusado");
    };
    AddTree({}, dir_ + L"m.zip");
    EXPECT_EQ(zip_->ErrCode(), kCases[i].fail ? 1 : 0) << "row " << i << " " << messages_;
    EXPECT_EQ(zip_->ZipStream().Size(), kCases[i].sizeAfter) << "row " << i;
    EXPECT_EQ(zip_->Pipes().Count(), 0) << "row " << i;
  }
}

// A stream handed in by OnStream goes back to it when the engine is done; the component's own
// archive stream is the component's, and no handler is asked to close (and perhaps free) it.
TEST_F(Component, StreamsFromOnStreamAndTheComponentsOwnStream) {
  static constexpr struct {
    bool own;
    int closesAsked;
  } kCases[] = {{false, 1}, {true, 0}};
  const std::string data = "dados do registo\r\n";
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    Fresh();
    TMemoryStream users;
    // Row 1 hands in a stream of the test's own, and row 2 the component's archive stream. Only
    // row 1 may see a close.
    TStream& stream = kCases[i].own ? static_cast<TStream&>(zip_->ZipStream()) : users;
    stream.WriteBuffer(data.data(), std::int32_t(data.size()));
    int closes = 0;
    zip_->OnStream = [&](TCustomZipKeeper*, TZKStreamOp op, int number, TStream*& strm, TZKSStats& stat, bool& done) {
      // Only stream 0 is answered. The spec "0:dados.txt" names that stream as the entry
      // dados.txt.
      if (number != 0) return;
      // Identify returns the stream's size, a time word and the archive attribute.
      if (op == TZKStreamOp::zsoIdentify) stat = {stream.Size(), 0x5A210000u, FILE_ATTRIBUTE_ARCHIVE};
      if (op == TZKStreamOp::zsoOpen) strm = &stream;
      if (op == TZKStreamOp::zsoClose) ++closes;
      done = true;
    };
    zip_->SetAddOptions({});
    zip_->FSpecArgs() = {L"0:dados.txt"};
    zip_->SetZipFileName(dir_ + L"s.zip");
    zip_->Add();
    EXPECT_EQ(zip_->ErrCode(), 0) << "row " << i << " " << messages_.size();
    EXPECT_EQ(closes, kCases[i].closesAsked) << "row " << i;
    // OnStream is cleared, so the extract writes to disk and TreeOf can check the entry's content.
    zip_->OnStream = nullptr;
    EXPECT_EQ(ExtractAll({}, dir_ + L"s.zip"), 0) << "row " << i;
    EXPECT_EQ(TreeOf(out_), (std::map<std::wstring, std::string>{{L"dados.txt", data}})) << "row " << i;
  }
}

// A pipe named as no file can be named goes through OnBadName: without a handler, or when it
// gives up, the add fails with message 103 and writes nothing.
TEST_F(Component, BadPipeNamesGoThroughOnBadName) {
  using N = TZKNameFixes;
  static const struct {
    bool handler;
    N action;
    const wchar_t* fixedName;
    int code;
    std::map<std::wstring, std::string> archived;
  } kCases[] = {
      {false, N::znfFatal, L"", 103, {}},
      {true, N::znfFatal, L"", 103, {}},
      {true, N::znfSkip, L"", 0, {{L"bom.txt", "bom"}}},
      {true, N::znfFixed, L"corrigido.txt", 0, {{L"corrigido.txt", "mau"}, {L"bom.txt", "bom"}}},
      {true, N::znfFixed, L"ainda|mau.txt", 103, {}},
      {true, N::znfAuto, L"", 0, {{L"a_b_.txt", "mau"}, {L"bom.txt", "bom"}}},
  };
  // Each row queues a pipe with a bad name before a good one. The handler must be asked once, with
  // the bad name and the archive path. A fixed name that is still bad, or no handler at all, fails
  // with 103. znfAuto replaces each bad character, turning "a<b?.txt" into "a_b_.txt".
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    Fresh();
    const std::wstring archive = dir_ + L"p.zip";
    auto* bad = new TMemoryStream;
    bad->WriteBuffer("mau", 3);
    auto* good = new TMemoryStream;
    good->WriteBuffer("bom", 3);
    zip_->Pipes().Add(bad, L"a<b?.txt", true);
    zip_->Pipes().Add(good, L"bom.txt", true);
    std::vector<std::wstring> asked;
    if (kCases[i].handler)
      zip_->OnBadName = [&](TCustomZipKeeper*, std::wstring& name, const std::wstring& extName, N& action) {
        asked.push_back(name + L" " + extName);
        action = kCases[i].action;
        if (action == N::znfFixed) name = kCases[i].fixedName;
      };
    zip_->SetAddOptions({});
    zip_->FSpecArgs().clear();
    zip_->SetZipFileName(archive);
    zip_->Add();
    EXPECT_EQ(zip_->ErrCode(), kCases[i].code) << "row " << i;
    const std::vector<std::wstring> expected =
        kCases[i].handler ? std::vector<std::wstring>{L"a<b?.txt " + archive} : std::vector<std::wstring>{};
    EXPECT_EQ(asked, expected) << "row " << i;
    if (kCases[i].archived.empty()) {
      // A failed add must leave no archive file behind.
      EXPECT_EQ(GetFileAttributesW(archive.c_str()), INVALID_FILE_ATTRIBUTES) << "row " << i;
      continue;
    }
    zip_->OnBadName = nullptr;
    EXPECT_EQ(ExtractAll({}, archive), 0) << "row " << i;
    EXPECT_EQ(TreeOf(out_), kCases[i].archived) << "row " << i;
  }
}

// The fake engine at FAKE_RESULT_PATH returns the value of FAKE_ENGINE_RESULT. -2 and -1 both give
// error 2, -7 gives 238 with "Password" in the message, and -40 gives 192 with the number in the
// message. A positive 3 is no error. The variable is removed at the end so later tests see the
// real engine.
TEST_F(Component, EngineResultsBecomeTheComponentsErrors) {
  Make({{L"a.txt", "a"}});
  const std::string fake = FAKE_RESULT_PATH;
  zip_->SetDLLDirectory(std::wstring(fake.begin(), fake.end()));
  static constexpr struct {
    const char* result;
    int code;
    const wchar_t* inMessage;
  } kCases[] = {{"-2", 2, L""}, {"-1", 2, L""}, {"-7", 238, L"Password"}, {"-40", 192, L"40"}, {"3", 0, L""}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SetEnvironmentVariableA("FAKE_ENGINE_RESULT", kCases[i].result);
    AddTree({}, dir_ + L"a.zip");
    EXPECT_EQ(zip_->ErrCode(), kCases[i].code) << "row " << i;
    EXPECT_NE(zip_->ErrMessage().find(kCases[i].inMessage), std::wstring::npos) << "row " << i;
  }
  SetEnvironmentVariableA("FAKE_ENGINE_RESULT", nullptr);
}

// After a plain add the loader no longer holds the engine. With DLL_Load set on two components it
// stays loaded while either still holds it, and unloads only when both have let go.
TEST_F(Component, EngineLoadsForEachOperationAndDLLLoadHoldsIt) {
  Make({{L"a.txt", "a"}});
  AddTree({}, dir_ + L"a.zip");
  EXPECT_FALSE(ZKDLLLoader().Loaded());
  TZipKeeper other;
  other.SetUnattended(true);
  other.SetDLLDirectory(EnginePath());
  zip_->SetDLL_Load(true);
  other.SetDLL_Load(true);
  EXPECT_TRUE(ZKDLLLoader().Loaded());
  EXPECT_TRUE(zip_->DLL_Load());
  zip_->SetDLL_Load(false);
  EXPECT_TRUE(ZKDLLLoader().Loaded());
  other.SetDLL_Load(false);
  EXPECT_FALSE(ZKDLLLoader().Loaded());
}

}  // namespace
