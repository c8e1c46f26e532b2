#include "crash/capture/snapshot/EModulesList.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A library of our own build (a payload stand-in), copied so that its file time can change.
std::string TempCopyOfPayload(const char* copyName) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string copy = std::string(temp) + copyName;
  CopyFileA(PAYLOAD_DLL, copy.c_str(), FALSE);
  return copy;
}

void SetWriteTime(const std::string& file, int year) {
  HANDLE h = CreateFileA(file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = 1;
  st.wDay = 2;
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
}

}  // namespace

TEST(EModulesList, EntriesOfTheProgramAndALibrary) {
  TVidedoModulesList list;
  const auto program = list.FindModuleEntry(GetModuleHandleA(nullptr));
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->ModuleKind, kModuleKindProgram);
  EXPECT_EQ(program->IsNew, 1);
  EXPECT_GT(program->Size, 0u);
  EXPECT_EQ(list.FindModuleEntry(GetModuleHandleA(nullptr)), program);
  const auto kernel = list.FindModuleOfAddress(reinterpret_cast<void*>(&GetTickCount));
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(kernel->ModuleKind, kModuleKindLibrary);
  EXPECT_FALSE(kernel->Version.empty());
  EXPECT_EQ(list.FindModuleEntry(nullptr), nullptr);
  EXPECT_EQ(list.FindModuleOfAddress(reinterpret_cast<void*>(0x10)), nullptr);
  EXPECT_TRUE(IsModuleDLL(GetModuleHandleA("kernel32.dll")));
  EXPECT_FALSE(IsModuleDLL(GetModuleHandleA(nullptr)));
}

// Unloaded and loaded again with a new file time: the next report makes a fresh entry, and
// the old one, still held by a kept stack list, is marked stale rather than freed.
TEST(EModulesList, ReloadedModuleWithANewFileTimeGetsAFreshEntry) {
  const std::string file = TempCopyOfPayload("emodules_test.dll");
  SetWriteTime(file, 2001);
  HMODULE first = LoadLibraryA(file.c_str());
  ASSERT_NE(first, nullptr);
  TVidedoModulesList list;
  list.FillModulesList(true);
  const auto kept = list.FindModuleEntry(first);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->Version, "7.0.4.453");
  EXPECT_EQ(kept->ModuleKind, kModuleKindLibrary);
  const int count = list.Count();
  FreeLibrary(first);
  SetWriteTime(file, 2002);
  HMODULE second = LoadLibraryA(file.c_str());
  ASSERT_NE(second, nullptr);

  list.RefreshModulesList();
  EXPECT_TRUE(kept->Stale);
  EXPECT_EQ(list.Count(), count - 1);
  const auto fresh = list.FindModuleEntry(second);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, kept);
  EXPECT_NE(fresh->FileStamp, kept->FileStamp);
  EXPECT_FALSE(fresh->Stale);
  FreeLibrary(second);
  list.FillModulesList(false);
  EXPECT_EQ(list.Count(), count - 1);
  DeleteFileA(file.c_str());
}

// Another library loaded at the base of one unloaded: a fill drops the first one's entry, a
// lookup by handle makes the other's; a kept entry stays whole, marked stale.
TEST(EModulesList, ALibraryLoadedAtTheBaseOfAnUnloadedOneIsAnotherModule) {
  static const struct {
    const char* what;
    bool fillFirst;
  } kCases[] = {
      {"fill, then lookup", true},
      {"lookup only", false},
  };
  for (const auto& c : kCases) {
    HMODULE first = LoadLibraryA(SAME_BASE_DLL_A);
    ASSERT_NE(first, nullptr) << c.what;
    TVidedoModulesList list;
    list.FillModulesList(true);
    const auto kept = list.FindModuleEntry(first);
    ASSERT_NE(kept, nullptr) << c.what;
    const int count = list.Count();
    FreeLibrary(first);
    HMODULE second = LoadLibraryA(SAME_BASE_DLL_B);
    ASSERT_EQ(second, first) << c.what << ": the second library is not at the first one's base";

    if (c.fillFirst) {
      list.FillModulesList(false);
      EXPECT_TRUE(kept->Stale) << c.what;
      EXPECT_EQ(list.Count(), count - 1) << c.what;
    }
    const auto other = list.FindModuleEntry(second);
    ASSERT_NE(other, nullptr) << c.what;
    EXPECT_NE(other, kept) << c.what;
    EXPECT_TRUE(kept->Stale) << c.what;
    EXPECT_FALSE(other->Stale) << c.what;
    EXPECT_NE(kept->FileName.find("lookup_testlib.dll"), std::string::npos) << c.what << ": " << kept->FileName;
    EXPECT_NE(other->FileName.find("lookup_otherlib.dll"), std::string::npos) << c.what << ": " << other->FileName;
    EXPECT_EQ(list.Count(), count) << c.what;
    FreeLibrary(second);
  }
}
