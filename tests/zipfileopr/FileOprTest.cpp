/*
 * Tests the file operations around self-extractors and archive copies. It covers the record of
 * texts and options placed after the stub, its deflate through the engine and its size limit, and
 * how the stub is found. It also covers writing an empty self-extractor, and, on a real archive
 * made by the engine, setting the archive comment, converting to a self-extractor, and writing out
 * to volumes and joining them back. Records are read back with sfx::ReadHeader as the stub reads
 * them. Self-extractors are run unattended, and their exit code and files are checked.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "rtl/Streams.h"
#include "sfx/SfxHeader.h"
#include "zip/ZKDllOpr.h"
#include "zip/ZKFileOpr.h"
#include "zip/ZKZipFile.h"
#include "zip/ZipKeeper.h"
#include "FileOprSupport.h"

namespace {

using namespace fileoprtest;

TEST_F(FileOpr, MessagePrefixesGiveTheStyleAndAreRemoved) {
  static const struct {
    const wchar_t* message;
    std::uint16_t style;
    const char* stored;
  } kCases[] = {
      {L"1|Instalar agora?", 65, "Instalar agora?"},
      {L"2|Continuar?", 36, "Continuar?"},
      {L"||barra", 0, "|barra"},
      {L"a|b", 0, "a|b"},
      {L"3|x", 0, "3|x"},
      {L"1|", 65, ""},
  };
  // A "1|" or "2|" prefix sets style 65 or 36 and is removed, and "||" keeps one bar. Any other
  // text, even "3|x", is stored whole with style 0.
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    zip_.SetSFXMessage(kCases[i].message);
    TPlainFileOpr opr(zip_);
    const sfx::TSfxHeader h = ReadBack(opr.BuildSFXHeader());
    EXPECT_EQ(h.MessageStyle, kCases[i].style) << "row " << i;
    EXPECT_EQ(h.Texts[sfx::stMessage], kCases[i].stored) << "row " << i;
  }
}

TEST_F(FileOpr, TextsOptionsAndOverwriteModeReadBackAsTheStubSeesThem) {
  using O = TZKSFXOpt;
  static const struct {
    TZKSFXOpts options;
    TZKOvrOpts overwrite;
    // bits is the stub's option word, and mode the stored overwrite mode: confirm 3, never 1,
    // always 0.
    std::uint16_t bits, mode;
  } kCases[] = {
      {{}, TZKOvrOpts::ovrConfirm, 0, 3},
      {{O::soAskCmdLine, O::soCheckAutoRunFileName}, TZKOvrOpts::ovrAlways, 0x101, 0},
      {{O::soCanBeCancelled}, TZKOvrOpts::ovrNever, 0x200, 1},
      {{O::soCreateEmptyDirs, O::soSuccessAlways}, TZKOvrOpts::ovrNever, 0x1800, 1},
      {{O::soHideOverWriteBox, O::soAutoRun, O::soExpandVariables}, TZKOvrOpts::ovrAlways, 0x2C, 0},
  };
  zip_.SetSFXCaption(L"Atualização Quintara");
  zip_.SetSFXDefaultDir(L"C:\\Quintara");
  zip_.SetSFXCommandLine(L"setup.exe /s");
  zip_.SetSFXRegFailPath(L"C:\\Falha");
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    zip_.SetSFXOptions(kCases[i].options);
    zip_.SetSFXOverwriteMode(kCases[i].overwrite);
    TPlainFileOpr opr(zip_);
    const sfx::TSfxHeader h = ReadBack(opr.BuildSFXHeader());
    EXPECT_EQ(h.Options, kCases[i].bits) << "row " << i;
    EXPECT_EQ(h.Overwrite, kCases[i].mode) << "row " << i;
    // The caption is stored as UTF-8, so each of its two accented letters takes two bytes.
    EXPECT_EQ(h.Texts[sfx::stCaption], "Atualiza\xC3\xA7\xC3\xA3o Quintara") << "row " << i;
    EXPECT_EQ(h.Texts[sfx::stDefaultDir], "C:\\Quintara") << "row " << i;
    EXPECT_EQ(h.Texts[sfx::stCommandLine], "setup.exe /s") << "row " << i;
    EXPECT_EQ(h.Texts[sfx::stRegFailPath], "C:\\Falha") << "row " << i;
    EXPECT_TRUE(h.Texts[sfx::stMessage].empty()) << "row " << i;
  }
}

TEST_F(FileOpr, TextBlockSizes) {
  // Block = type byte + caption + zero + the closing zero.
  static const struct {
    std::size_t block;
    bool engine;
    bool refused, compressed;
  } kCases[] = {
      {90, true, false, false},    // small: kept as it is
      {101, false, false, false},  // no deflate without the engine
      {600, true, false, true},    // deflated through the engine
      {4000, true, false, true},   // the largest taken
      {4001, true, true, false},   // refused
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    // The block is the type byte, the caption, its zero and the closing zero, so a 90-byte block
    // needs an 87-character caption.
    const std::string caption(kCases[i].block - 3, 'q');
    zip_.SetSFXCaption(Widen(caption));
    std::unique_ptr<TZKFileOpr> opr;
    if (kCases[i].engine)
      opr = std::make_unique<TZKDLLOpr>(zip_);
    else
      opr = std::make_unique<TPlainFileOpr>(zip_);
    if (kCases[i].refused) {
      try {
        // A 4001-byte block throws EZKException with message id 138 from the file-operation unit,
        // before any record is returned.
        opr->BuildSFXHeader();
        ADD_FAILURE() << "row " << i << ": not refused";
      } catch (const EZKException& e) {
        EXPECT_EQ(e.MsgId(), 138) << "row " << i;
        EXPECT_EQ(ZKErrUnit(e.ErrorValue()), zuFileOpr) << "row " << i;
      }
      continue;
    }
    const std::string record = opr->BuildSFXHeader();
    const sfx::TSfxHeader h = ReadBack(record);
    EXPECT_EQ((h.Options & sfx::soCompressedTexts) != 0, kCases[i].compressed) << "row " << i;
    EXPECT_EQ(h.Texts[sfx::stCaption], caption) << "row " << i;
    if (kCases[i].compressed) {
      // A deflated record is smaller than its text block alone, which a caption made of one
      // repeated letter makes sure of.
      EXPECT_LT(record.size(), kCases[i].block) << "row " << i;
    }
  }
}

TEST_F(FileOpr, WithoutTheEngineDeflateIsNotAvailable) {
  TPlainFileOpr opr(zip_);
  TMemoryStream in, out;
  std::uint32_t crc = 0;
  std::uint8_t method = 2;
  // The plain object has no deflate, so the result is the negative of an error whose id is 140 in
  // the file-operation unit.
  const int r = opr.MemDeflate(&out, &in, crc, method, -1);
  EXPECT_EQ(ZKErrId(-r), 140);
  EXPECT_EQ(ZKErrUnit(-r), zuFileOpr);
}

// Where the stub comes from: the carried resource, a file beside the program, a named file.
TEST_F(FileOpr, FindingTheStub) {
  const std::string resource = ReadWhole(Widen(SFX_STUB_RESOURCE));
  ASSERT_GT(resource.size(), 12000u);
  std::int32_t resVersion;
  // The first four bytes of the stub resource are its version word, and the rest is the stub body.
  std::memcpy(&resVersion, resource.data(), 4);
  struct Row {
    const wchar_t* sfxPath;
    const char* file;  // placed as "<folder>\<file>" when set
    std::int32_t version;
    std::size_t size;
    // What is expected: 'r' the resource, 'f' the file, 'x' no stub (137).
    char from;
  };
  // From the rows, a file beside the program wins only with a higher version (1990000), and
  // 1900000 loses to the resource. A named file is taken at 12001 to 79999 bytes with version
  // 1900000. It is refused at 12000 or 80000 bytes or at version 1800000, and then the resource is
  // not used instead.
  static const Row kCases[] = {
      {L"><", nullptr, 0, 0, 'r'},
      {L">ZEResSFX191<", nullptr, 0, 0, 'r'},
      {L">NaoExiste<", nullptr, 0, 0, 'x'},
      {L"", nullptr, 0, 0, 'r'},
      // A file beside the program counts when it is not older than the resource.
      {L"", "ZKSFX191.bin", 1990000, 20000, 'f'},
      {L"", "ZKSFX191.bin", 1900000, 20000, 'r'},
      {L"", "ZKSFXU191.bin", 1990000, 20000, 'f'},
      // Sizes out of bounds do not count; a named file must be good, the resource no longer helps.
      {L"@\\ZKSFX191.bin", "ZKSFX191.bin", 1900000, 12000, 'x'},
      {L"@\\ZKSFX191.bin", "ZKSFX191.bin", 1900000, 12001, 'f'},
      {L"@\\ZKSFX191.bin", "ZKSFX191.bin", 1900000, 80000, 'x'},
      {L"@\\", "ZKSFX191.bin", 1900000, 79999, 'f'},
      {L"@\\ZKSFX191.bin", "ZKSFX191.bin", 1800000, 20000, 'x'},
      {L"@\\other.bin", "other.bin", 1900000, 20000, 'f'},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Row& row = kCases[i];
    const std::wstring folder = Folder(L"find" + std::to_wstring(i));
    std::string file;
    if (row.file) {
      // Each row's body is filled with its own letter, so a file from another row cannot compare
      // equal.
      file = StubFile(row.version, row.size, static_cast<char>('a' + i));
      WriteWhole(folder + Widen(row.file), file);
    }
    std::wstring path = row.sfxPath;
    // "@" becomes the test folder without its trailing backslash, so "@\\ZKSFX191.bin" names the
    // file placed in that folder.
    if (path[0] == L'@') path = folder.substr(0, folder.size() - 1) + path.substr(1);
    zip_.SetSFXPath(path);
    zip_.SetSFXCaption(L"T");
    errors_.clear();
    TPlainFileOpr opr(zip_);
    // This folder is searched as the program's folder for the stub files.
    opr.ProgramFolder = [&] { return folder; };
    const int r = opr.PrepareStub();
    if (row.from == 'x') {
      EXPECT_LT(r, 0) << "row " << i;
      EXPECT_EQ(LastId(), 137) << "row " << i;
      EXPECT_EQ(opr.Stub(), nullptr) << "row " << i;
      continue;
    }
    ASSERT_EQ(r, 0) << "row " << i;
    const std::string& body = row.from == 'r' ? resource : file;
    ASSERT_NE(opr.Stub(), nullptr) << "row " << i;
    const auto& got = opr.Stub()->Bytes();
    const std::string header = opr.BuildSFXHeader();
    // The prepared stub is the body without its version word, followed at once by the record from
    // BuildSFXHeader.
    ASSERT_EQ(got.size(), body.size() - 4 + header.size()) << "row " << i;
    EXPECT_EQ(std::memcmp(got.data(), body.data() + 4, body.size() - 4), 0) << "row " << i;
    EXPECT_EQ(std::memcmp(got.data() + body.size() - 4, header.data(), header.size()), 0) << "row " << i;
  }
}

TEST_F(FileOpr, EmptySelfExtractorIsTheStubItsRecordAndAnEmptyEndRecord) {
  const std::wstring folder = Folder(L"empty");
  zip_.SetSFXCaption(L"Vazio");
  TPlainFileOpr opr(zip_);
  ASSERT_EQ(opr.WriteEmptySFX(folder + L"vazio.exe"), 0);
  const std::string made = ReadWhole(folder + L"vazio.exe");
  const std::string resource = ReadWhole(Widen(SFX_STUB_RESOURCE));
  const std::string header = opr.BuildSFXHeader();
  // After the stub body and record comes a 22-byte end record whose fields after the signature are
  // all zero.
  ASSERT_EQ(made.size(), resource.size() - 4 + header.size() + 22);
  EXPECT_EQ(made.compare(0, resource.size() - 4, resource, 4), 0);
  EXPECT_EQ(made.compare(resource.size() - 4, header.size(), header), 0);
  EXPECT_EQ(made.substr(made.size() - 22), std::string("PK\x05\x06", 4) + std::string(18, '\0'));

  // No stub: nothing is written and the failure is told.
  zip_.SetSFXPath(L">NaoExiste<");
  TPlainFileOpr none(zip_);
  const int r = none.WriteEmptySFX(folder + L"nada.exe");
  // With no stub the result is the negative of an error with id 163, and no file is created.
  EXPECT_EQ(ZKErrId(-r), 163);
  EXPECT_EQ(GetFileAttributesW((folder + L"nada.exe").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Adding to a missing ".exe" archive makes a self-extractor; run unattended it gives the files back.
TEST_F(FileOpr, AddingToANewExeMakesAWorkingSelfExtractor) {
  // The makers are swapped for the engine operation and a quiet lister; FileOpr::SetUp puts the
  // program's own back for the next test.
  TCustomZipKeeper::MakeOprWorker = MakeDLLOpr;
  TCustomZipKeeper::MakeListerWorker = [](TCustomZipKeeper& z) { return std::make_unique<TQuietLister>(z); };
  const std::wstring folder = Folder(L"added");
  const std::wstring src = folder + L"src\\", out = folder + L"out\\";
  CreateDirectoryW(src.c_str(), nullptr);
  CreateDirectoryW((src + L"sub").c_str(), nullptr);
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "linha " + std::to_string(i) + "\r\n";
  WriteWhole(src + L"leia-me.txt", "Quintara\r\n");
  WriteWhole(src + L"sub\\dados.txt", big);
  WriteWhole(src + L"sub\\a\u00e7\u00e3o.txt", "acentos");
  zip_.SetSFXCaption(L"Quintara");
  // The "1|" prefix gives style 65, and the 200-character message pushes the text block into the
  // deflated range.
  zip_.SetSFXMessage(L"1|" + std::wstring(200, L'm'));  // long enough to be deflated
  zip_.SetSFXOverwriteMode(TZKOvrOpts::ovrAlways);
  zip_.SetAddOptions({TZKAddOptsEnum::AddDirNames, TZKAddOptsEnum::AddRecurseDirs});
  zip_.FSpecArgs() = {src + L"*.*"};
  zip_.SetRootDir(src);
  const std::wstring exe = Widen(SFX_PEER_DIR) + L"\\added.exe";
  CreateDirectoryW(Widen(SFX_PEER_DIR).c_str(), nullptr);
  // A file left by an earlier run is deleted, so Add meets a missing ".exe" and makes a new
  // self-extractor.
  DeleteFileW(exe.c_str());
  zip_.SetZipFileName(exe);
  zip_.Add();
  ASSERT_EQ(zip_.ErrCode(), 0) << Narrow(zip_.ErrMessage());

  // RunUnattended answers 98 when the process could not start and 99 when it did not end within 60
  // seconds, so 0 means it finished with success.
  EXPECT_EQ(RunUnattended(exe, out), 0u);
  EXPECT_EQ(ReadWhole(out + L"leia-me.txt"), "Quintara\r\n");
  EXPECT_TRUE(ReadWhole(out + L"sub\\dados.txt") == big);
  EXPECT_EQ(ReadWhole(out + L"sub\\a\u00e7\u00e3o.txt"), "acentos");
}

TEST_F(ArchiveOpr, CommentIsWrittenAndEntriesStayReadable) {
  for (const wchar_t* comment :
       {L"Coment\u00e1rio da atualiza\u00e7\u00e3o", L"", L"Outro coment\u00e1rio, mais longo que o primeiro"}) {
    zip_.SetZipComment(comment);
    EXPECT_EQ(zip_.ErrCode(), 0) << Narrow(zip_.ErrMessage());
    // The name is cleared and set again so the archive is listed afresh from the file.
    zip_.SetZipFileName(L"");
    zip_.SetZipFileName(archive_);
    EXPECT_EQ(zip_.ZipComment(), comment);
  }
  ExpectFiles(archive_, L"out");
  const std::wstring peer = Widen(SFX_PEER_DIR) + L"\\commented.zip";
  ASSERT_TRUE(CopyFileW(archive_.c_str(), peer.c_str(), FALSE));
}

TEST_F(ArchiveOpr, DamagedEndRecordRefusesTheComment) {
  zip_.SetZipComment(L"antes");
  ASSERT_EQ(zip_.ErrCode(), 0);
  zip_.SetZipFileName(L"");
  zip_.SetZipFileName(archive_);
  ASSERT_EQ(zip_.ZipComment(), L"antes");
  // The end record's signature is spoiled behind the loaded listing, the file's time kept.
  const std::string whole = ReadWhole(archive_);
  const auto at = static_cast<LONG>(whole.rfind(std::string("PK\x05\x06", 4)));
  ASSERT_GT(at, 0);
  HANDLE h = CreateFileW(archive_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME written;
  GetFileTime(h, nullptr, nullptr, &written);
  SetFilePointer(h, at, nullptr, FILE_BEGIN);
  DWORD done;
  WriteFile(h, "XX", 2, &done, nullptr);
  // The write time is put back, so the change does not show in the file's time and the refusal
  // must come from the end record itself.
  SetFileTime(h, nullptr, nullptr, &written);
  CloseHandle(h);
  errors_.clear();
  zip_.SetZipComment(L"depois");
  // The refusal is told; reading the damaged archive again afterwards fails on its own account.
  EXPECT_NE(std::find(errors_.begin(), errors_.end(), 158), errors_.end());
  // Past the two spoiled bytes the file must match what it was before, byte for byte.
  EXPECT_EQ(ReadWhole(archive_).substr(at + 2), whole.substr(at + 2)) << "the file was changed";
}

TEST_F(ArchiveOpr, ConvertedArchiveRunsAndStaysAnArchive) {
  TZKDLLOpr opr(zip_);
  const std::wstring exe = Widen(SFX_PEER_DIR) + L"\\converted.exe";
  DeleteFileW(exe.c_str());
  // The second round writes over the self-extractor made by the first.
  for (int round = 0; round < 2; ++round) {  // the second replaces the first
    TZKZipFile source(zip_);
    source.SetFileName(archive_);
    ASSERT_GE(source.Open(false, false), 0);
    ASSERT_EQ(opr.ConvertToSFX(exe, source), 0) << "round " << round;
  }
  // No ".zsx" file is left beside the result.
  EXPECT_EQ(GetFileAttributesW((Widen(SFX_PEER_DIR) + L"\\converted.zsx").c_str()), INVALID_FILE_ATTRIBUTES);
  const std::wstring out = folder_ + L"run";
  EXPECT_EQ(RunUnattended(exe, out), 0u);
  EXPECT_EQ(ReadWhole(out + L"\\leia-me.txt"), "Quintara\r\n");
  EXPECT_TRUE(ReadWhole(out + L"\\sub\\dados.txt") == big_);
}

TEST_F(ArchiveOpr, WrittenOutToVolumesAndJoinedBack) {
  // A 40000-byte limit with no free-space minimum splits the copy, and spCompatName names the
  // extra volumes like "partes.z01".
  zip_.SetMaxVolumeSize(40000);
  zip_.SetMinFreeVolumeSize(0);
  zip_.SetSpanOptions(TZKSpanOpts{TZKSpanOptsEnum::spCompatName});
  TZKDLLOpr opr(zip_);
  const std::wstring volumes = folder_ + L"partes.zip";
  ASSERT_EQ(opr.CopyToVolumes(archive_, volumes), 0) << Narrow(zip_.ErrMessage());
  EXPECT_NE(GetFileAttributesW((folder_ + L"partes.z01").c_str()), INVALID_FILE_ATTRIBUTES);
  zip_.SetMaxVolumeSize(0);
  std::wstring joined = Widen(SFX_PEER_DIR) + L"\\joined.zip";
  ASSERT_EQ(opr.JoinVolumes(volumes, joined, true), 0) << Narrow(zip_.ErrMessage());
  // JoinVolumes changes the output name it is given, here upper-casing the extension to ".ZIP".
  EXPECT_EQ(joined, Widen(SFX_PEER_DIR) + L"\\joined.ZIP");
  ExpectFiles(joined, L"joined");
  // No source: nothing written, the name cleared.
  std::wstring none = folder_ + L"nada.zip";
  // A missing source fails, and "nada.ZIP" must not exist afterwards.
  EXPECT_LT(opr.JoinVolumes(folder_ + L"naoexiste.zip", none, true), 0);
  EXPECT_EQ(GetFileAttributesW((folder_ + L"nada.ZIP").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
