/*
 * Checks the engine library from outside through the harness's shared EngineLib module. It covers
 * which export names resolve and what the version, name and banner exports report. It also checks
 * that a damaged command record is refused before any callback runs, and how
 * zkabi::ArchiveFileName completes a given archive name.
 */
#include <gtest/gtest.h>

#include "tests/zipengine/EngineHarness.h"

namespace {

TEST(EngineExports, UndecoratedNamesOnly) {
  HMODULE m = EngineLib::Get().Module;
  static constexpr struct {
    const char* name;
    bool present;
  } kCases[] = {
      {"ZE_Exec", true},       {"ZE_Version", true},  {"ZE_PrivVersion", true}, {"ZE_Abort", true},
      {"ZE_Name", true},       {"ZE_Banner", true},   {"ZE_Path", true},        {"ZE_Exec@4", false},
      {"_ZE_Exec@4", false},   {"ZE_Name@12", false}, {"ZE_Version@0", false},
  };
  // The decorated forms, with an "@" byte count or a leading underscore, must not resolve, so only
  // the plain names are found.
  for (std::size_t i = 0; i < std::size(kCases); ++i)
    EXPECT_EQ(GetProcAddress(m, kCases[i].name) != nullptr, kCases[i].present) << "row " << i << " " << kCases[i].name;
}

TEST(EngineExports, VersionsAndName) {
  HMODULE m = EngineLib::Get().Module;
  auto version = reinterpret_cast<std::int32_t(ZK_STDCALL*)()>(reinterpret_cast<void*>(GetProcAddress(m, "ZE_Version")));
  auto priv = reinterpret_cast<std::int32_t(ZK_STDCALL*)()>(reinterpret_cast<void*>(GetProcAddress(m, "ZE_PrivVersion")));
  auto name = reinterpret_cast<std::int32_t(ZK_STDCALL*)(char*, std::int32_t, std::int32_t)>(
      reinterpret_cast<void*>(GetProcAddress(m, "ZE_Name")));
  auto banner = reinterpret_cast<const char*(ZK_STDCALL*)()>(reinterpret_cast<void*>(GetProcAddress(m, "ZE_Banner")));
  EXPECT_EQ(version(), 190);
  // The private version is only bounded from below, so any later build of public version 190 still
  // passes.
  EXPECT_GE(priv(), 1900111);
  char buf[261] = {};
  name(buf, 260, 0);
  EXPECT_STREQ(buf, "ZipEng190.dll");
  ASSERT_NE(banner(), nullptr);
  EXPECT_NE(std::string(banner()).find("ZipEng190"), std::string::npos);
}

TEST(EngineExports, DamagedCommandRecordIsRefusedWithoutCallbacks) {
  FakeCaller c;
  static constexpr struct {
    std::uint32_t check;
    std::int32_t version;
  } kCases[] = {{0x03070504, 190}, {zkabi::kExecCheck, 189}};
  // Row 0 keeps version 190 but spoils the check value, and row 1 keeps zkabi::kExecCheck but
  // gives version 189, so either field alone must cause the refusal.
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    auto rec = c.Record(zkabi::AddBase | zkabi::AddAlways);
    rec.Check = kCases[i].check;
    rec.Version = kCases[i].version;
    EXPECT_EQ(c.Run(rec), -zkabi::zeBadStructure) << "row " << i;
  }
  // No action was recorded across both rows, so the refusal came before any callback.
  EXPECT_TRUE(c.Actions.empty());
  EXPECT_EQ(EngineLib::Get().Exec(nullptr), -zkabi::zeBadStructure);
}

TEST(EngineExports, ArchiveNameRule) {
  static constexpr struct {
    const wchar_t* given;
    const wchar_t* written;
  } kCases[] = {
      {L"C:\\B\\Sistema -  dia 2026-12-07 Segunda-feira as 09h 05m 03s",
       L"C:\\B\\Sistema -  dia 2026-12-07 Segunda-feira as 09h 05m 03s.zip"},
      {L"C:\\B\\Relatorios.v2 -  dia 2026-12-07 Segunda-feira as 09h 05m 03s",
       L"C:\\B\\Relatorios.v2 -  dia 2026-12-07 Segunda-feira as 09h 05m 03s.zip"},
      {L"C:\\B\\Dados.2024 -  dia 2026-12-07 Segunda-feira as 09h 05m 03s.zip",
       L"C:\\B\\Dados.2024 -  dia 2026-12-07 Segunda-feira as 09h 05m 03s.zip"},
      {L"C:\\B\\arquivo", L"C:\\B\\arquivo.zip"},
      {L"C:\\B\\arquivo.zip", L"C:\\B\\arquivo.zip"},
      {L"C:\\B\\setup.EXE", L"C:\\B\\setup.EXE"},
      {L"C:\\pasta.v2\\arquivo", L"C:\\pasta.v2\\arquivo.zip"},
  };
  // Per the rows, an ending of ".zip" or ".EXE" is kept, while a name with no extension gets
  // ".zip" appended. So does a dot only in a folder name, or a dot followed by a run of text with
  // spaces, as in "Relatorios.v2 - ...".
  for (std::size_t i = 0; i < std::size(kCases); ++i)
    EXPECT_EQ(zkabi::ArchiveFileName(kCases[i].given), kCases[i].written) << "row " << i;
}

}  // namespace
