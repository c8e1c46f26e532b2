/*
 * Tests how the loader finds, checks, loads and releases the engine library for a component. The
 * DLLDirectory setting can name a file or a folder, and libraries with old versions are refused.
 * When no file is found, the loader falls back to a copy carried as a resource and written to a
 * temporary file, within size limits. Use counting goes through TakeUse, GiveBack and
 * LoadedVersion. Each test gets a fresh folder that the loader takes as the program folder, and
 * errors told through OnMessage are gathered as "id:text" lines.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "rtl/ResourceStream.h"
#include "rtl/Streams.h"
#include "tests/zipengine/EngineHarness.h"
#include "zip/ZKDllLoad.h"
#include "zip/ZipKeeper.h"

namespace {

std::wstring Wide(const char* s) { return std::wstring(s, s + std::strlen(s)); }

// Only the last folder of the target path is created before copying, and an existing target is
// overwritten.
std::wstring CopyTo(const std::wstring& from, const std::wstring& to) {
  CreateDirectoryW(to.substr(0, to.find_last_of(L'\\')).c_str(), nullptr);
  EXPECT_TRUE(CopyFileW(from.c_str(), to.c_str(), FALSE)) << "copy";
  return to;
}

class Loader : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = FreshFolder(Utf16(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    zip_.SetUnattended(true);
    zip_.OnMessage = [this](TCustomZipKeeper*, int code, const std::wstring& text) {
      // Only messages with a nonzero code are kept, with the code's low 9 bits as the id: code
      // 0x212 gives 0x212 & 0x1FF = 18.
      if (code) errors_ += std::to_wstring(code & 0x1FF) + L":" + text + L"\n";
    };
    loader_.ProgramFolder = [this] { return dir_; };
  }
  // The first error id the component was told of, 0 when none.
  int FirstErrorId() const { return errors_.empty() ? 0 : std::stoi(errors_); }

  TZipKeeper zip_;
  TZKDLLLoader loader_;
  std::wstring dir_, errors_;
};

TEST_F(Loader, DLLDirectoryChoosesTheLibrary) {
  const std::wstring engine = Wide(ZIPENGINE_DLL_PATH);
  CopyTo(engine, dir_ + L"MeuMotor.DLL");
  CopyTo(engine, dir_ + L"sub\\ZipEng190.dll");
  static const struct {
    const wchar_t* setting;
    const wchar_t* loadedFrom;  // relative to the test folder
  } kCases[] = {
      {L"MeuMotor.DLL", L"MeuMotor.DLL"},
      {L".\\sub", L"sub\\ZipEng190.dll"},
      {L".\\sub\\", L"sub\\ZipEng190.dll"},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    // A setting starting with "." is passed unchanged and the others are made absolute under the
    // test folder. The expected paths show that a folder setting, with or without a trailing
    // backslash, loads ZipEng190.dll from that folder.
    const std::wstring setting = kCases[i].setting[0] == L'.' ? kCases[i].setting : dir_ + kCases[i].setting;
    zip_.SetDLLDirectory(setting);
    EXPECT_EQ(loader_.TakeUse(&zip_), 1) << "row " << i;
    EXPECT_TRUE(loader_.Loaded()) << "row " << i;
    EXPECT_EQ(loader_.Version(), 190) << "row " << i;
    EXPECT_EQ(loader_.AttemptedPath(), dir_ + kCases[i].loadedFrom) << "row " << i;
    // Returning the only use gives 0 and unloads the library, so each row starts unloaded.
    EXPECT_EQ(loader_.GiveBack(&zip_), 0) << "row " << i;
    EXPECT_FALSE(loader_.Loaded()) << "row " << i;
  }
}

TEST_F(Loader, OldOrForeignLibrariesAreRefused) {
  static const struct {
    const char* path;
  } kCases[] = {{FAKE_OLD_VERSION_PATH}, {FAKE_OLD_PRIV_PATH}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    errors_.clear();
    zip_.SetDLLDirectory(Wide(kCases[i].path));
    EXPECT_EQ(loader_.TakeUse(&zip_), -1) << "row " << i;
    EXPECT_FALSE(loader_.Loaded()) << "row " << i;
    EXPECT_FALSE(loader_.InUse(&zip_)) << "row " << i;
    // Both libraries are refused with id 18 and leave no use held by the component.
    EXPECT_EQ(FirstErrorId(), 18) << "row " << i;
  }
}

TEST_F(Loader, MissingLibraryFallsBackToTheResourceCopy) {
  // A folder that does not exist leaves the system's search, which finds nothing here.
  zip_.SetDLLDirectory(dir_ + L"nao-existe");
  // An empty stream acts as a missing resource, so this first loader has nothing to fall back on.
  loader_.OpenResource = [] { return std::unique_ptr<TStream>(); };
  EXPECT_EQ(loader_.TakeUse(&zip_), -1);
  EXPECT_EQ(FirstErrorId(), 19);
  EXPECT_EQ(loader_.AttemptedPath(), L"ZipEng190.dll");

  // A fresh loader keeps its default OpenResource, which supplies the carried copy.
  auto withResource = std::make_unique<TZKDLLLoader>();
  errors_.clear();
  EXPECT_EQ(withResource->TakeUse(&zip_), 1) << errors_.size();
  EXPECT_TRUE(withResource->Loaded());
  EXPECT_GE(withResource->ResourceVersion(), 1900111);
  EXPECT_FALSE(withResource->TempLibraryPath().empty());
  EXPECT_EQ(withResource->AttemptedPath(), withResource->TempLibraryPath());
  withResource->GiveBack(&zip_);
  const std::wstring temp = withResource->TempLibraryPath();
  // The temporary copy outlives GiveBack and is deleted only when its loader is destroyed.
  EXPECT_TRUE(Exists(temp));  // kept for the next load
  withResource.reset();
  EXPECT_FALSE(Exists(temp));
}

TEST_F(Loader, TheProgramCarriesAUsableCopy) {
  const HMODULE program = LoadLibraryExW(Wide(PROGRAM_PATH).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(program, nullptr);
  loader_.OpenResource = [program] { return std::unique_ptr<TStream>(new TResourceStream(program, "ZEResDll191", "#10")); };
  zip_.SetDLLDirectory(dir_ + L"nao-existe");
  EXPECT_EQ(loader_.TakeUse(&zip_), 1) << errors_.size();
  EXPECT_EQ(loader_.PrivVersion(), 1900119);
  EXPECT_EQ(loader_.AttemptedPath(), loader_.TempLibraryPath());
  loader_.GiveBack(&zip_);
  FreeLibrary(program);
}

TEST_F(Loader, ResourceOnlySetting) {
  // "><" asks for the resource copy alone, with no file search.
  zip_.SetDLLDirectory(L"><");
  EXPECT_EQ(loader_.TakeUse(&zip_), 1);
  EXPECT_EQ(loader_.AttemptedPath(), loader_.TempLibraryPath());
  loader_.GiveBack(&zip_);
}

TEST_F(Loader, ResourceCopiesOutsideTheSizeLimitsAreIgnored) {
  static constexpr struct {
    std::int64_t size;
    int version;
  } kCases[] = {{49999, -1}, {600000, -1}, {50000, 1900119}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    TZKDLLLoader loader;
    loader.OpenResource = [&] {
      auto s = std::make_unique<TMemoryStream>();
      s->SetSize(kCases[i].size);
      const std::int32_t v = 1900119;
      s->SetPosition(0);
      // Only the first four bytes carry the version word; the rest of the stream is zeros.
      s->WriteBuffer(&v, 4);
      return std::unique_ptr<TStream>(std::move(s));
    };
    zip_.SetDLLDirectory(L"><");
    errors_.clear();
    EXPECT_EQ(loader.TakeUse(&zip_), -1) << "row " << i;  // a body of zeros never makes a library
    EXPECT_EQ(loader.ResourceVersion(), kCases[i].version == -1 ? -1 : 0) << "row " << i;
  }
}

// The version asked by a worker comes with a use, which the worker gives back after its work;
// a library that cannot be used answers 0 and leaves no use behind.
TEST_F(Loader, LoadedVersionTakesAUse) {
  static const struct {
    const char* path;
    int version;
  } kCases[] = {{ZIPENGINE_DLL_PATH, 190}, {FAKE_OLD_VERSION_PATH, 0}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    zip_.SetDLLDirectory(Wide(kCases[i].path));
    // A usable library answers 190 and holds a use, while a refused one answers 0 and holds none.
    EXPECT_EQ(loader_.LoadedVersion(&zip_), kCases[i].version) << "row " << i;
    EXPECT_EQ(loader_.InUse(&zip_), kCases[i].version != 0) << "row " << i;
    EXPECT_EQ(loader_.Loaded(), kCases[i].version != 0) << "row " << i;
    if (kCases[i].version) {
      EXPECT_EQ(loader_.GiveBack(&zip_), 0) << "row " << i;
    }
    EXPECT_FALSE(loader_.Loaded()) << "row " << i;
  }
}

TEST_F(Loader, GivingBackWithoutAUseChangesNothing) {
  // -1 tells that this component held no use to give back.
  EXPECT_EQ(loader_.GiveBack(&zip_), -1);
  EXPECT_FALSE(loader_.InUse(&zip_));
}

}  // namespace
