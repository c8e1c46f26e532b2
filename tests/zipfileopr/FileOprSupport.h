#pragma once
// Helpers and fixtures of the file-operation tests.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "sfx/SfxHeader.h"
#include "tests/support/Files.h"
#include "tests/ziprecords/QuietLister.h"
#include "zip/ZKFileOpr.h"
#include "zip/ZipKeeper.h"

namespace fileoprtest {

inline std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

inline std::string Narrow(const std::wstring& s) {
  std::string n;
  for (wchar_t c : s) n += c < 128 ? static_cast<char>(c) : '?';
  return n;
}

using testsupport::ReadWhole;
using testsupport::WriteWhole;

// A stub file: version word, then a body of a given total size.
inline std::string StubFile(std::int32_t version, std::size_t total, char fill) {
  std::string s(reinterpret_cast<const char*>(&version), 4);
  s.append(total - 4, fill);
  return s;
}

// A fresh folder of the test's own under the build tree, kept afterwards for a look.
inline std::wstring Folder(const std::wstring& name) { return testsupport::FreshFolder(Widen(SFX_TEST_DIR) + L"\\" + name); }

// The file operations without the engine: no in-memory deflate.
class TPlainFileOpr : public TZKFileOpr {
 public:
  using TZKFileOpr::TZKFileOpr;
  int Add() override { return 0; }
  int Extract() override { return 0; }
  void SetComment(const std::wstring&) override {}
  bool DLLLoaded() override { return false; }
  void SetDLLLoaded(bool) override {}
  void ForgetComponent() override {}
};

class FileOpr : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests that swap a maker for a fake get the program's own back here.
    static const TZKOprMaker opr = TCustomZipKeeper::MakeOprWorker;
    static const TZKListerMaker lister = TCustomZipKeeper::MakeListerWorker;
    TCustomZipKeeper::MakeOprWorker = opr;
    TCustomZipKeeper::MakeListerWorker = lister;
    zip_.SetUnattended(true);
    zip_.SetDLLDirectory(Widen(ZIPENGINE_DLL_PATH));
    zip_.OnMessage = [this](TCustomZipKeeper*, int code, const std::wstring& text) {
      if (code) errors_.push_back(code);
      (void)text;
    };
  }
  // The record as the stub reads it back.
  sfx::TSfxHeader ReadBack(const std::string& record) {
    sfx::TSfxHeader h;
    EXPECT_TRUE(sfx::ReadHeader(reinterpret_cast<const unsigned char*>(record.data()), record.size(), h));
    EXPECT_EQ(h.Size, record.size());
    EXPECT_EQ(record.size() % 4, 0u);
    return h;
  }
  int LastId() const { return errors_.empty() ? 0 : ZKErrId(errors_.back()); }

  TZipKeeper zip_;
  std::vector<int> errors_;
};

// Runs a self-extractor unattended into a folder; its exit code (99 when it did not end).
inline DWORD RunUnattended(const std::wstring& exe, const std::wstring& out) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring command = L"\"" + exe + L"\" /auto \"" + out + L"\"";
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 98;
  DWORD code = 99;
  if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

// Archive operations on a real archive made by the engine.
class ArchiveOpr : public FileOpr {
 protected:
  void SetUp() override {
    FileOpr::SetUp();
    folder_ = Folder(Widen(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    src_ = folder_ + L"src\\";
    CreateDirectoryW(src_.c_str(), nullptr);
    CreateDirectoryW((src_ + L"sub").c_str(), nullptr);
    for (int i = 0; i < 30000; ++i) big_ += "registro " + std::to_string(i * 7919 % 100003) + "\r\n";
    WriteWhole(src_ + L"leia-me.txt", "Quintara\r\n");
    WriteWhole(src_ + L"sub\\dados.txt", big_);
    archive_ = folder_ + L"origem.zip";
    zip_.SetAddOptions({TZKAddOptsEnum::AddDirNames, TZKAddOptsEnum::AddRecurseDirs});
    zip_.FSpecArgs() = {src_ + L"*.*"};
    zip_.SetRootDir(src_);
    zip_.SetZipFileName(archive_);
    zip_.Add();
    ASSERT_EQ(zip_.ErrCode(), 0) << Narrow(zip_.ErrMessage());
    // Listed afresh, as a user opening the new archive would.
    zip_.SetZipFileName(L"");
    zip_.SetZipFileName(archive_);
    CreateDirectoryW(Widen(SFX_PEER_DIR).c_str(), nullptr);
  }
  // Extracts archive through the engine into a fresh folder and checks the files.
  void ExpectFiles(const std::wstring& archive, const wchar_t* into) {
    const std::wstring out = folder_ + into + L"\\";
    CreateDirectoryW(out.c_str(), nullptr);
    zip_.SetZipFileName(archive);
    zip_.SetExtrOptions({TZKExtrOptsEnum::ExtrDirNames, TZKExtrOptsEnum::ExtrOverWrite});
    zip_.FSpecArgs() = {L"*.*"};
    zip_.SetExtrBaseDir(out);
    EXPECT_EQ(zip_.Extract(), 0) << Narrow(zip_.ErrMessage());
    EXPECT_EQ(ReadWhole(out + L"leia-me.txt"), "Quintara\r\n");
    EXPECT_TRUE(ReadWhole(out + L"sub\\dados.txt") == big_);
  }
  std::wstring folder_, src_, archive_;
  std::string big_;
};

}  // namespace fileoprtest
