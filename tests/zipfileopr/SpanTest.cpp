// Spanned adds: the engine's single-file result written out to volumes, plain or as a
// self-extracting set with its stub beside the volumes.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "sfx/SfxExtract.h"
#include "sfx/SfxHeader.h"
#include "tests/support/Bytes.h"
#include "tests/ziprecords/Floppy.h"
#include "zip/ZKDllOpr.h"
#include "zip/ZKLister.h"
#include "zip/ZKUtils.h"
#include "zip/ZipKeeper.h"
#include "FileOprSupport.h"

namespace {

using namespace fileoprtest;
using testsupport::Exists;
using testsupport::Get32;

// Files directly in folder (names only).
std::vector<std::wstring> FilesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW fd;
  const HANDLE h = FindFirstFileW((folder + L"*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

// Bytes that do not compress: 200,000 of them fill several parts of 40,000.
std::string Noise() {
  std::string noise(200000, '\0');
  std::uint32_t x = 41;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 23);
  return noise;
}

// The files of folder whose names begin with prefix, with their bytes.
std::map<std::wstring, std::string> SetFiles(const std::wstring& folder, const std::wstring& prefix) {
  std::map<std::wstring, std::string> files;
  for (const std::wstring& file : FilesIn(folder))
    if (file.rfind(prefix, 0) == 0) files[file] = ReadWhole(folder + file);
  return files;
}

class SpannedAdd : public ArchiveOpr {
 protected:
  void SetUp() override {
    ArchiveOpr::SetUp();
    original_ = Listed();
    ASSERT_FALSE(original_.empty());
    temp_ = folder_ + L"tmp\\";
    CreateDirectoryW(temp_.c_str(), nullptr);
    zip_.SetTempDir(temp_);
    zip_.SetMinFreeVolumeSize(0);
    zip_.SetWriteOptions({TZKWriteOptsEnum::zwoDiskSpan});
  }
  // The entry names the component lists for its archive, read afresh.
  std::vector<std::wstring> Listed() {
    const std::wstring name = zip_.ZipFileName();
    zip_.SetZipFileName(L"");
    zip_.SetZipFileName(name);
    std::vector<std::wstring> names;
    auto* lister = dynamic_cast<TZKLister*>(zip_.Lister());
    if (!lister) return names;
    for (int i = 0; i < lister->Count(); ++i) names.emplace_back(lister->DirEntry(i).FileName());
    std::sort(names.begin(), names.end());
    return names;
  }
  void AddTo(const std::wstring& name) {
    zip_.SetZipFileName(name);
    zip_.FSpecArgs() = {src_ + L"*.*"};
    zip_.Add();
  }
  // Adds specs to the component's archive; the failures told on the way, code and text.
  std::vector<std::pair<int, std::wstring>> AddTelling(const std::vector<std::wstring>& specs) {
    std::vector<std::pair<int, std::wstring>> told;
    zip_.OnMessage = [&](TCustomZipKeeper*, int code, const std::wstring& text) {
      if (code) told.emplace_back(code, text);
    };
    zip_.FSpecArgs() = specs;
    zip_.Add();
    zip_.OnMessage = nullptr;
    return told;
  }
  // A new source file novo.bin with the bytes given; the entry names an add of the sources then
  // lists.
  std::vector<std::wstring> WithNewSource(const std::string& novo) {
    WriteWhole(src_ + L"novo.bin", novo);
    std::vector<std::wstring> names = original_;
    names.push_back(L"novo.bin");
    std::sort(names.begin(), names.end());
    return names;
  }
  // A split set name.z01, name.z02, name.zip of the source files, in parts of 40,000 bytes.
  void MakeSet(const std::wstring& name) {
    zip_.SetWriteOptions({TZKWriteOptsEnum::zwoDiskSpan});
    zip_.SetSpanOptions({TZKSpanOptsEnum::spCompatName});
    zip_.SetMaxVolumeSize(40000);
    zip_.SetMinFreeVolumeSize(0);
    zip_.SetZipFileName(name + L".zip");
    zip_.FSpecArgs() = {src_ + L"leia-me.txt", src_ + L"sub\\*.*"};
    zip_.Add();
    ASSERT_EQ(zip_.ErrCode(), 0) << Narrow(zip_.ErrMessage());
    ASSERT_TRUE(Exists(name + L".z02"));
    ASSERT_EQ(Listed(), original_);
  }
  // The set joined into the peer's folder as peerName (which a peer then reads), and read whole
  // from there: the source files and novo.bin with the bytes given.
  void ExpectJoinedForPeer(const std::wstring& set, const std::wstring& peerName, const std::string& novo) {
    const TZKWriteOpts write = zip_.WriteOptions();
    zip_.SetWriteOptions({});
    TZKDLLOpr opr(zip_);
    std::wstring joined = Widen(SFX_PEER_DIR) + L"\\" + peerName + L".zip";
    ASSERT_EQ(opr.JoinVolumes(set, joined, true), 0) << Narrow(zip_.ErrMessage());
    const std::wstring out = peerName + L"-lido";
    ExpectFiles(joined, out.c_str());
    EXPECT_TRUE(ReadWhole(folder_ + out + L"\\novo.bin") == novo);
    zip_.SetWriteOptions(write);
  }
  std::vector<std::wstring> original_;
  std::wstring temp_;
};

TEST_F(SpannedAdd, VolumesJoinBackAndListAsTheArchive) {
  zip_.SetMaxVolumeSize(40000);
  const std::wstring set = folder_ + L"conjunto.zip";
  AddTo(set);
  ASSERT_EQ(zip_.ErrCode(), 0) << Narrow(zip_.ErrMessage());
  EXPECT_TRUE(Exists(folder_ + L"conjunto001.zip"));
  EXPECT_TRUE(Exists(folder_ + L"conjunto003.zip"));
  for (int n = 1; Exists(folder_ + L"conjunto00" + std::to_wstring(n) + L".zip"); ++n)
    EXPECT_LE(ReadWhole(folder_ + L"conjunto00" + std::to_wstring(n) + L".zip").size(), 40000u) << "part " << n;
  EXPECT_TRUE(FilesIn(temp_).empty()) << "temporary archive left behind";
  EXPECT_EQ(Listed(), original_);

  // A second add into the set keeps what it held.
  WriteWhole(src_ + L"novo.txt", "novo");
  zip_.FSpecArgs() = {src_ + L"novo.txt"};
  zip_.Add();
  ASSERT_EQ(zip_.ErrCode(), 0) << Narrow(zip_.ErrMessage());
  std::vector<std::wstring> expected = original_;
  expected.push_back(L"novo.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Listed(), expected);
  EXPECT_TRUE(FilesIn(temp_).empty()) << "temporary archive left behind";
  // The new parts, written beside the old ones, took their places.
  for (const std::wstring& file : FilesIn(folder_)) EXPECT_EQ(file.find(L".new"), std::wstring::npos) << Narrow(file);

  // Extracted from the volumes as they are.
  ExpectFiles(set, L"direct");
  EXPECT_EQ(ReadWhole(folder_ + L"direct\\novo.txt"), "novo");
  EXPECT_TRUE(FilesIn(temp_).empty()) << "joined copy left behind";
  // Also when the extraction fails once the volumes are joined: the folder is missing.
  zip_.SetExtrBaseDir(folder_ + L"nao-existe\\");
  EXPECT_EQ(zip_.Extract(), 129);
  EXPECT_TRUE(FilesIn(temp_).empty()) << "joined copy left behind by a failed extract";

  zip_.SetWriteOptions({});
  TZKDLLOpr opr(zip_);
  std::wstring joined = Widen(SFX_PEER_DIR) + L"\\spanadd.zip";
  ASSERT_EQ(opr.JoinVolumes(set, joined, true), 0) << Narrow(zip_.ErrMessage());
  ExpectFiles(joined, L"joined");
  EXPECT_EQ(ReadWhole(folder_ + L"joined\\novo.txt"), "novo");
}

TEST_F(SpannedAdd, SelfExtractingSetRunsFromItsDetachedStub) {
  zip_.SetMaxVolumeSize(100000);
  zip_.SetSFXCaption(L"Quintara");
  zip_.SetSFXOverwriteMode(TZKOvrOpts::ovrAlways);
  // Volumes as numbered parts, and with numbered extensions ("name.z01" ... "name.zip").
  static const struct {
    TZKSpanOpts span;
    const wchar_t* first;  // the first volume, after the name
  } kCases[] = {{{}, L"001.zip"}, {{TZKSpanOptsEnum::spCompatName}, L".z01"}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    zip_.SetSpanOptions(kCases[i].span);
    const std::wstring name = folder_ + L"instalar" + std::to_wstring(i), exe = name + L".exe";
    AddTo(exe);
    ASSERT_EQ(zip_.ErrCode(), 0) << "row " << i << " " << Narrow(zip_.ErrMessage());
    EXPECT_TRUE(FilesIn(temp_).empty()) << "row " << i << ": temporary archive left behind";
    ASSERT_TRUE(Exists(name + kCases[i].first)) << "row " << i;
    // The first volume leaves room on its disk for the stub beside it.
    const std::string stub = ReadWhole(exe);
    EXPECT_LE(ReadWhole(name + kCases[i].first).size() + stub.size(), 100000u) << "row " << i;
    // The stub: the program, then a copy of the directory whose end record names the volume after the last.
    ASSERT_GT(stub.size(), 12000u) << "row " << i;
    EXPECT_EQ(Get32(stub, stub.size() - 22), 0x06054B50u) << "row " << i;
    int volumes = 0;
    for (const std::wstring& file : FilesIn(folder_))
      if (file.rfind(L"instalar" + std::to_wstring(i), 0) == 0 && file.find(L".exe") == std::wstring::npos) ++volumes;
    EXPECT_GE(volumes, 2) << "row " << i;
    EXPECT_EQ(static_cast<std::uint8_t>(stub[stub.size() - 18]), volumes) << "row " << i;
    std::wstring archive;
    EXPECT_EQ(IdentifySFX(exe, archive), 2067) << "row " << i;
    EXPECT_EQ(archive, name + L".zip") << "row " << i;
    // The component lists and extracts the set named by its stub.
    EXPECT_EQ(Listed(), original_) << "row " << i;
    SCOPED_TRACE("row " + std::to_string(i));
    ExpectFiles(exe, (L"direct" + std::to_wstring(i)).c_str());

    const std::wstring out = folder_ + L"run" + std::to_wstring(i);
    EXPECT_EQ(RunUnattended(exe, out), 0u) << "row " << i;
    EXPECT_EQ(ReadWhole(out + L"\\leia-me.txt"), "Quintara\r\n") << "row " << i;
    EXPECT_TRUE(ReadWhole(out + L"\\sub\\dados.txt") == big_) << "row " << i;
  }
  zip_.SetSpanOptions({});
  TZKDLLOpr opr(zip_);
  std::wstring joined = Widen(SFX_PEER_DIR) + L"\\spansfx.zip";
  ASSERT_EQ(opr.JoinVolumes(folder_ + L"instalar0.exe", joined, true), 0) << Narrow(zip_.ErrMessage());
  ExpectFiles(joined, L"joined");

  // Without its second volume the set gives what it can and says the rest failed.
  ASSERT_TRUE(MoveFileW((folder_ + L"instalar0002.zip").c_str(), (folder_ + L"fora.zip").c_str()));
  const std::wstring out = folder_ + L"partial";
  EXPECT_EQ(RunUnattended(folder_ + L"instalar0.exe", out), 1u);
  EXPECT_FALSE(Exists(out + L"\\sub\\dados.txt"));
  EXPECT_TRUE(FilesIn(out + L"\\sub\\").empty()) << "partial file left behind";
}

// A split set written over an existing one fails, at its first part or a later one: the old set
// stays as it was, the new archive stays whole in the temporary file, and the failure names that
// file (and the part).
TEST_F(SpannedAdd, AFailedWriteOverASplitSetKeepsTheNewArchive) {
  static const struct {
    const char* what;
    bool blockThirdPart;     // a folder of the third part's name is in the way
    std::uint32_t minFree;   // the room each volume must offer
    int cause;               // the message id told first
  } kCases[] = {
      {"third part blocked", true, 0, 171},
      {"too little room", false, 50000, 121},
  };
  const std::string noise = Noise();
  const std::vector<std::wstring> expected = WithNewSource(noise);
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].what);
    const std::wstring name = folder_ + L"set" + std::to_wstring(i);
    MakeSet(name);

    const std::wstring prefix = L"set" + std::to_wstring(i);
    const std::map<std::wstring, std::string> oldParts = SetFiles(folder_, prefix);
    if (kCases[i].blockThirdPart) CreateDirectoryW((name + L".z03").c_str(), nullptr);
    zip_.SetMinFreeVolumeSize(kCases[i].minFree);
    const auto told = AddTelling({src_ + L"novo.bin"});
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front().first, kCases[i].cause) << Narrow(told.front().second);
    if (kCases[i].blockThirdPart) {
      EXPECT_NE(told.front().second.find(name + L".z03"), std::wstring::npos) << Narrow(told.front().second);
    }
    EXPECT_NE(zip_.ErrCode(), 0);
    const std::vector<std::wstring> kept = FilesIn(temp_);
    ASSERT_EQ(kept.size(), 1u) << "the new archive was not kept";
    EXPECT_NE(zip_.ErrMessage().find(temp_ + kept[0]), std::wstring::npos) << Narrow(zip_.ErrMessage());
    // What was kept is the whole new archive: the old entries and the new one.
    zip_.SetWriteOptions({});
    zip_.SetMinFreeVolumeSize(0);
    zip_.SetZipFileName(temp_ + kept[0]);
    EXPECT_EQ(Listed(), expected);
    ExpectFiles(temp_ + kept[0], (L"kept" + std::to_wstring(i)).c_str());
    EXPECT_TRUE(ReadWhole(folder_ + L"kept" + std::to_wstring(i) + L"\\novo.bin") == noise);
    DeleteFileW((temp_ + kept[0]).c_str());
    // No part of the failed write is left, and the old set is whole: its parts as they were.
    const std::map<std::wstring, std::string> parts = SetFiles(folder_, prefix);
    EXPECT_TRUE(parts == oldParts) << parts.size() << " files of the set, " << oldParts.size() << " before";
    zip_.SetZipFileName(name + L".zip");
    EXPECT_EQ(Listed(), original_);
  }
}

// A split set written over an older one whose parts cannot all be replaced (one held open by
// another program, an older part or the new last one), or whose own name the user keeps: the
// older set stays byte for byte, the failure is told once, and every file a message names is
// there afterwards, named with its arguments (the one whose move failed first).
TEST_F(SpannedAdd, AnOlderSetThatCannotBeReplacedStaysWhole) {
  static const struct {
    const char* what;
    const wchar_t* held;  // the older file another program holds open, after the set's name
    bool holdNewLast;     // another program takes the new last part once it is written
    bool refuse;          // the archive's own name is refused through the status event
    int cause;            // the message id told first
  } kCases[] = {
      {"second part held open", L".z02", false, false, 125},
      {"new last part held open", nullptr, true, false, 125},
      {"own name refused", nullptr, false, true, 15},
  };
  WriteWhole(src_ + L"novo.bin", Noise());
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].what);
    const std::wstring prefix = L"over" + std::to_wstring(i), name = folder_ + prefix;
    MakeSet(name);
    const std::map<std::wstring, std::string> oldParts = SetFiles(folder_, prefix);
    HANDLE held = INVALID_HANDLE_VALUE;
    std::wstring heldName;
    if (kCases[i].held) {
      heldName = name + kCases[i].held;
      held = CreateFileW(heldName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    // The archive's own name is asked for once every part is written and closed.
    zip_.OnStatusDisk = [&](TCustomZipKeeper*, int, const std::wstring& file, TZKZipDiskStatus, TZKDiskAction& action) {
      if (file != name + L".zip") return;
      if (kCases[i].refuse) action = TZKDiskAction::zdaReject;
      if (!kCases[i].holdNewLast) return;
      // The new last part is the highest numbered one, past the older set's parts.
      for (int n = 99; n > 0 && heldName.empty(); --n) {
        const std::wstring part = name + (n < 10 ? L".z0" : L".z") + std::to_wstring(n);
        if (Exists(part)) heldName = part;
      }
      held = CreateFileW(heldName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    };
    // The first entry changes, so that the new first part differs from the older one.
    WriteWhole(src_ + L"leia-me.txt", "Quintara, outra vez\r\n");
    auto told = AddTelling({src_ + L"leia-me.txt", src_ + L"novo.bin"});
    WriteWhole(src_ + L"leia-me.txt", "Quintara\r\n");
    zip_.OnStatusDisk = nullptr;
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    EXPECT_NE(zip_.ErrCode(), 0);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front().first, kCases[i].cause) << Narrow(told.front().second);
    EXPECT_EQ(std::count_if(told.begin(), told.end(), [&](const auto& t) { return t.first == kCases[i].cause; }), 1)
        << "the failure was not told once";
    if (!heldName.empty()) {
      EXPECT_NE(told.front().second.find(heldName), std::wstring::npos) << Narrow(told.front().second);
    }
    told.emplace_back(zip_.ErrCode(), zip_.ErrMessage());
    for (const auto& [code, text] : told) {
      EXPECT_EQ(text.find(L"%s"), std::wstring::npos) << code << ": " << Narrow(text);
      // Each file named is there.
      for (std::size_t at = text.find(folder_); at != std::wstring::npos; at = text.find(folder_, at + 1)) {
        const std::wstring file = text.substr(at, text.find_first_of(L" \r\n", at) - at);
        EXPECT_TRUE(Exists(file)) << code << ": " << Narrow(text);
      }
    }
    // The older set as it was; with the name refused the new set stays beside it, else nothing
    // of the failed write is left.
    const std::map<std::wstring, std::string> parts = SetFiles(folder_, prefix);
    for (const auto& [file, bytes] : oldParts) {
      const auto found = parts.find(file);
      EXPECT_TRUE(found != parts.end() && found->second == bytes) << Narrow(file) << " changed";
    }
    // A new part another program still held could not be taken away.
    if (!kCases[i].refuse) {
      EXPECT_EQ(parts.size(), oldParts.size() + (kCases[i].holdNewLast ? 1 : 0));
    }
    // The new archive is kept where the failure says.
    const std::vector<std::wstring> kept = FilesIn(temp_);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(told.back().second.find(temp_ + kept[0]), std::wstring::npos) << Narrow(told.back().second);
    DeleteFileW((temp_ + kept[0]).c_str());
    EXPECT_EQ(Listed(), original_);
  }
}

// After a spanned add over a split set failed, the next add keeps the set's entries: the
// component still knows them, also when the set could not be read again as the add ended
// (another program held it with no sharing, or its folder was away for that moment).
TEST_F(SpannedAdd, ARetryAfterAFailedAddKeepsTheOlderEntries) {
  enum TCause { kNoRoom, kHeld, kFolderAway };
  static const struct {
    const char* what;
    TCause cause;
  } kCases[] = {
      {"no part offers the room", kNoRoom},
      {"the set held with no sharing", kHeld},
      {"the folder away", kFolderAway},
  };
  const std::string noise = Noise();
  const std::vector<std::wstring> expected = WithNewSource(noise);
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].what);
    const std::wstring row = L"retry" + std::to_wstring(i), folder = folder_ + row, away = folder + L"-fora";
    const std::wstring name = folder + L"\\set";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    MakeSet(name);
    HANDLE held = INVALID_HANDLE_VALUE;
    // The archive's own name is asked for just before the new set takes the older one's place.
    // (A part without room is asked for again as long as the event is there.)
    if (kCases[i].cause != kNoRoom)
      zip_.OnStatusDisk = [&](TCustomZipKeeper*, int, const std::wstring& file, TZKZipDiskStatus, TZKDiskAction&) {
        if (file != name + L".zip") return;
        if (kCases[i].cause == kHeld)
          held = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        else EXPECT_TRUE(MoveFileW(folder.c_str(), away.c_str()));
      };
    zip_.SetMinFreeVolumeSize(kCases[i].cause == kNoRoom ? 50000 : 0);
    zip_.FSpecArgs() = {src_ + L"novo.bin"};
    zip_.Add();
    zip_.OnStatusDisk = nullptr;
    if (kCases[i].cause == kHeld) {
      EXPECT_NE(held, INVALID_HANDLE_VALUE);
      CloseHandle(held);
    }
    if (kCases[i].cause == kFolderAway) {
      EXPECT_TRUE(MoveFileW(away.c_str(), folder.c_str()));
    }
    ASSERT_NE(zip_.ErrCode(), 0);
    for (const std::wstring& file : FilesIn(temp_)) DeleteFileW((temp_ + file).c_str());

    // Again, with nothing in the way and the archive's name left as it was.
    zip_.SetMinFreeVolumeSize(0);
    zip_.FSpecArgs() = {src_ + L"novo.bin"};
    zip_.Add();
    ASSERT_EQ(zip_.ErrCode(), 0) << Narrow(zip_.ErrMessage());
    EXPECT_EQ(Listed(), expected);
    ExpectJoinedForPeer(name + L".zip", row, noise);
  }
}

// A set that could not be read when it was named (another program held it with no sharing, or
// its folder was away for the moment): an add once it is back keeps its entries.
TEST_F(SpannedAdd, AnAddToASetThatCouldNotBeReadKeepsItsEntries) {
  static const struct {
    const char* what;
    bool folderAway;
  } kCases[] = {{"the set held with no sharing", false}, {"the folder away", true}};
  const std::string noise = Noise();
  const std::vector<std::wstring> expected = WithNewSource(noise);
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].what);
    const std::wstring folder = folder_ + L"named" + std::to_wstring(i), away = folder + L"-fora";
    const std::wstring name = folder + L"\\set.zip";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    MakeSet(folder + L"\\set");
    zip_.SetZipFileName(L"");
    HANDLE held = INVALID_HANDLE_VALUE;
    if (kCases[i].folderAway) {
      ASSERT_TRUE(MoveFileW(folder.c_str(), away.c_str()));
    } else {
      held = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    zip_.SetZipFileName(name);
    EXPECT_NE(zip_.ErrCode(), 0);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (kCases[i].folderAway) {
      ASSERT_TRUE(MoveFileW(away.c_str(), folder.c_str()));
    }
    zip_.FSpecArgs() = {src_ + L"novo.bin"};
    zip_.Add();
    ASSERT_EQ(zip_.ErrCode(), 0) << Narrow(zip_.ErrMessage());
    EXPECT_EQ(Listed(), expected);
    ExpectJoinedForPeer(name, L"named" + std::to_wstring(i), noise);
  }
}

TEST_F(SpannedAdd, VolumeSizeDecidesTheKindOfSelfExtractor) {
  static constexpr struct {
    std::int64_t volume;
    const char* expect;  // "plain" one program with the archive, "set" a stub and volumes, "136" refused
  } kCases[] = {{10000000, "plain"}, {50000, "136"}, {100000, "set"}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const std::wstring exe = folder_ + L"k" + std::to_wstring(i) + L".exe";
    zip_.SetMaxVolumeSize(kCases[i].volume);
    errors_.clear();
    AddTo(exe);
    const std::string expect = kCases[i].expect;
    if (expect == "136") {
      EXPECT_NE(std::find_if(errors_.begin(), errors_.end(), [](int e) { return ZKErrId(e) == 136; }), errors_.end())
          << "row " << i;
      EXPECT_FALSE(Exists(exe)) << "row " << i;
      // The engine's result is kept where its name was shown.
      EXPECT_EQ(FilesIn(temp_).size(), 1u) << "row " << i;
      continue;
    }
    ASSERT_EQ(zip_.ErrCode(), 0) << "row " << i << " " << Narrow(zip_.ErrMessage());
    std::wstring archive;
    EXPECT_EQ(IdentifySFX(exe, archive), expect == "plain" ? 19 : 2067) << "row " << i;
    EXPECT_EQ(Exists(folder_ + L"k" + std::to_wstring(i) + L"001.zip"), expect == "set") << "row " << i;
  }
}

}  // namespace

// Disks of a removable drive are asked for through the component's event: each new one in turn
// while writing, then the first again for the stub; a cancel leaves no partial set.
TEST_F(SpannedAdd, RemovableDisksAreAskedForThroughTheEvent) {
  TFloppy floppy(SFX_UNIX_DIR, L'A');
  if (!floppy.Ok()) GTEST_SKIP() << "no run-time drive definitions here";
  floppy.ClearDisks(8);
  zip_.SetUnattended(false);
  std::vector<std::wstring> boxes;
  zip_.OnZipDialog = [&](TCustomZipKeeper*, const std::wstring&, std::wstring& message, int& result, TZKMsgDlgButtons) {
    boxes.push_back(message);
    result = 1;
  };
  std::vector<int> asked;
  int cancelAt = -1, last = 1;
  zip_.OnGetNextDisk = [&](TCustomZipKeeper*, int disk, int, const std::wstring& drive, bool& abort) {
    EXPECT_EQ(drive, L"A");
    asked.push_back(disk);
    // Before the first disk is written there is no last disk to give.
    abort = disk == cancelAt || (disk == 0 && last == 1) || asked.size() > 40;
    last = std::max(last, disk);
    // 0 asks for the last disk of a set.
    if (!abort) floppy.Swap(disk == 0 ? last : disk);
  };
  zip_.SetMaxVolumeSize(100000);
  floppy.Swap(1);
  // Nobody would be there to change the disks.
  zip_.SetUnattended(true);
  errors_.clear();
  AddTo(L"A:\\instalar.exe");
  EXPECT_NE(std::find_if(errors_.begin(), errors_.end(), [](int e) { return ZKErrId(e) == 126; }), errors_.end());
  EXPECT_TRUE(FilesIn(L"A:\\").empty() || FilesIn(L"A:\\") == std::vector<std::wstring>{L".windows-label"});
  zip_.SetUnattended(false);
  asked.clear();
  AddTo(L"A:\\instalar.exe");
  ASSERT_EQ(zip_.ErrCode(), 0) << Narrow(zip_.ErrMessage());
  floppy.Eject();
  const int disks = last;
  ASSERT_GE(disks, 2);
  std::vector<int> expected;
  for (int n = 2; n <= disks; ++n) expected.push_back(n);
  expected.push_back(1);
  // Asks for disk 0 (the last one) come from reading the set.
  std::vector<int> written;
  for (const int disk : asked)
    if (disk != 0) written.push_back(disk);
  ASSERT_GE(written.size(), expected.size());
  EXPECT_EQ(std::vector<int>(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
  for (int n = 1; n <= disks; ++n) {
    EXPECT_EQ(floppy.Label(n), TZKWorkZip::VolumeLabelOf(n - 1)) << "disk " << n;
    EXPECT_TRUE(Exists(floppy.Disk(n) + L"instalar.zip")) << "disk " << n;
    EXPECT_EQ(Exists(floppy.Disk(n) + L"instalar.exe"), n == 1) << "disk " << n;
  }
  EXPECT_TRUE(FilesIn(temp_).empty()) << "temporary archive left behind";

  // Read back from the disks through the stub's name.
  floppy.Swap(1);
  TZKDLLOpr opr(zip_);
  std::wstring joined = folder_ + L"dos-discos.zip";
  ASSERT_EQ(opr.JoinVolumes(L"A:\\instalar.exe", joined, true), 0) << Narrow(zip_.ErrMessage());
  floppy.Eject();
  ExpectFiles(joined, L"joined");

  // The stub's own extraction, run from the first disk, asks for the others in turn.
  floppy.Swap(1);
  std::vector<int> stubAsked;
  sfx::TSfxJob job;
  job.Archive = L"A:\\instalar.exe";
  job.Target = folder_ + L"do-stub";
  job.Overwrite = sfx::kOvrAlways;
  job.AskDisk = [&](int volume, int total) {
    EXPECT_EQ(total, disks);
    stubAsked.push_back(volume);
    floppy.Swap(volume);
    return stubAsked.size() < 20;
  };
  const sfx::TSfxResult extracted = sfx::Extract(job);
  floppy.Eject();
  EXPECT_TRUE(extracted.Failed.empty() && !extracted.NoArchive && !extracted.Stopped);
  EXPECT_EQ(ReadWhole(folder_ + L"do-stub\\leia-me.txt"), "Quintara\r\n");
  EXPECT_TRUE(ReadWhole(folder_ + L"do-stub\\sub\\dados.txt") == big_);
  ASSERT_FALSE(stubAsked.empty());
  EXPECT_EQ(stubAsked.back(), disks);

  // Cancelled at the second disk: the first holds nothing of the set.
  floppy.ClearDisks(8);
  floppy.Swap(1);
  asked.clear();
  last = 1;
  cancelAt = 2;
  zip_.SetMaxVolumeSize(40000);
  AddTo(L"A:\\copia.zip");
  EXPECT_NE(zip_.ErrCode(), 0);
  EXPECT_EQ(asked.back(), 2);
  floppy.Eject();
  EXPECT_TRUE(FilesIn(floppy.Disk(1)).empty()) << "partial set left on the first disk";
  // The new archive stays in the temporary file, which the error names.
  const std::vector<std::wstring> kept = FilesIn(temp_);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(zip_.ErrMessage().find(temp_ + kept[0]), std::wstring::npos) << Narrow(zip_.ErrMessage());
  EXPECT_EQ(ReadWhole(src_ + L"leia-me.txt"), "Quintara\r\n");
}
