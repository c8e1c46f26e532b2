#include <gtest/gtest.h>

#include "crash/capture/ELookup.h"
#include "crash/capture/EOptionsStream.h"
#include "rtl/PatchTargets.h"

namespace {

// The address of the call instruction that called this routine.
__attribute__((noinline)) std::uintptr_t CallSite() {
  return reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) - 1;
}

TEST(ELookup, OwnCodeResolvesToItsFileProcedureAndLine) {
  const std::int32_t line = __LINE__ + 1;
  const std::uintptr_t address = CallSite();
  TVidedoStackEntry entry;
  GetAddressLocation(address, 77, entry, true, 3);
  EXPECT_EQ(entry.Kind, kEntryLine);
  ASSERT_TRUE(entry.Module);
  EXPECT_EQ(entry.Module->Handle, GetModuleHandleA(nullptr));
  EXPECT_EQ(entry.Address, address);
  EXPECT_EQ(entry.UnitName, "ELookupTest.cpp");
  EXPECT_EQ(entry.ClassName, "(anonymous namespace)::ELookup_OwnCodeResolvesToItsFileProcedureAndLine_Test");
  EXPECT_EQ(entry.ProcedureName, "TestBody");
  EXPECT_EQ(entry.Line, line);
  EXPECT_GT(entry.LineOffset, 0);
  EXPECT_EQ(entry.ThreadId, 77);
  EXPECT_EQ(entry.ThreadKind, 3);
  EXPECT_TRUE(entry.IsExceptionAddress);
}

TEST(ELookup, AnAddressOutsideEveryModuleTellsNothing) {
  TVidedoStackEntry entry;
  GetAddressLocation(0x100, 1, entry, false, 0);
  EXPECT_EQ(entry.Kind, kEntryHidden);
  EXPECT_FALSE(entry.Module);
  EXPECT_EQ(entry.Address, 0x100u);
}

TEST(ELookup, SystemLibrariesAnswerByTheirExportNames) {
  // Wine's own libraries carry no data block: their export names are what is known.
  for (const char* name : {"RtlUnwind", "NtClose", "RtlInitAnsiString"}) {
    const auto address = reinterpret_cast<std::uintptr_t>(GetProcAddress(GetModuleHandleA("ntdll.dll"), name));
    ASSERT_NE(address, 0u) << name;
    TVidedoStackEntry entry;
    GetAddressLocation(address, 0, entry, false, 0);
    EXPECT_EQ(entry.Kind, kEntryProcedure) << name;
    EXPECT_EQ(entry.ProcedureName, name);
    EXPECT_EQ(entry.UnitName, "");
    EXPECT_EQ(entry.Line, 0);
  }
}

TEST(ELookup, OwnBlockCarriesTheBuildsOptions) {
  const TVDDataBlock* block = FindModuleDataBlock(GetModuleHandleA(nullptr));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->Version, kOptionsStreamVersion);
  TVidedoOptionsData options;
  options.MailDeliveryMode = 9;
  ASSERT_TRUE(ReadOptionsStream(block->Options.data(), block->Options.size(), block->Version, options));
  // The build's writer and the facility's agree byte for byte.
  std::vector<std::uint8_t> again;
  WriteOptionsStream(options, again);
  EXPECT_EQ(again, block->Options);
  EXPECT_EQ(options.MailDeliveryMode, 0);
  EXPECT_EQ(options.WebDeliveryMode, 0);
  EXPECT_EQ(options.SmtpHost, "");
  EXPECT_EQ(options.WebUrl, "");
  EXPECT_EQ(options.CustomizedTexts, TVidedoOptionsData().CustomizedTexts);
}

TEST(ELookup, SymbolIdsGiveThePatchTargets) {
  EXPECT_EQ(GetDataBlockSymbolAddress(0), PatchTargets::Find(TPatchTargetId::ApplicationHandleException));
  EXPECT_EQ(GetDataBlockSymbolAddress(1), PatchTargets::Find(TPatchTargetId::ApplicationShowException));
  EXPECT_EQ(GetDataBlockSymbolAddress(2), nullptr);
}

TEST(ELookup, ResourcesAreFoundByNameAndType) {
  std::uint32_t size = 1;
  EXPECT_NE(FindResourceData(GetModuleHandleA(nullptr), "VDDATA", MAKEINTRESOURCEA(10), size), nullptr);
  EXPECT_GT(size, 16u);
  EXPECT_EQ(FindResourceData(GetModuleHandleA(nullptr), "NOSUCHDATA", MAKEINTRESOURCEA(10), size), nullptr);
  EXPECT_EQ(size, 0u);
}

}  // namespace
