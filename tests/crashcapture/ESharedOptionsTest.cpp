#include "crash/capture/handler/ESharedOptions.h"

#include <gtest/gtest.h>

#include <cstring>

#include "crash/capture/system/ESysUtils.h"

TEST(ESharedOptions, ChangesOfTheRunningModuleReachOtherReaders) {
  TVidedoModuleOptionsEx running(GetExeFileName());
  running.Set(&TVidedoOptionsData::MailRecipients, std::string("suporte@quintara.test"));
  EXPECT_TRUE(running.SharedCopyWritten());
  running.SetCustomizedText(3, "Ocorreu um erro \xE9");

  // A reader of the same module in another unit of the process.
  TVidedoModuleOptionsEx sameModule(GetExeFileName());
  sameModule.LoadFromSharedMap();
  EXPECT_EQ(sameModule.Get(&TVidedoOptionsData::MailRecipients), "suporte@quintara.test");
  EXPECT_EQ(sameModule.GetCustomizedText(3), "Ocorreu um erro \xE9");
  EXPECT_EQ(SharedMappingName(0x1234, reinterpret_cast<HMODULE>(0x00400000)), "0000123400400000");
}

TEST(ESharedOptions, AnOlderSmallerMappingIsNotWrittenPastItsEnd) {
  const HMODULE own = GetModuleHandleA(nullptr);
  const std::string name = SharedMappingName(GetCurrentProcessId(), own);
  // Another copy of the facility made the mapping first, for a stream of 16 bytes.
  TKernelHandle older(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 20, name.c_str()));
  ASSERT_TRUE(older);
  auto* view = static_cast<std::uint8_t*>(MapViewOfFile(older.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  const std::uint32_t stored = 16;
  std::memcpy(view, &stored, 4);
  view[4] = 1;

  TVidedoModuleOptionsEx running(GetExeFileName());
  running.Set(&TVidedoOptionsData::SmtpHost, std::string("127.0.0.1"));
  EXPECT_FALSE(running.SharedCopyWritten());
  EXPECT_EQ(view[4], 0);  // no options there any more, rather than options cut short
  for (int i = 20; i < 4096; ++i) ASSERT_EQ(view[i], 0) << "written at " << i;
  std::uint32_t size;
  std::memcpy(&size, view, 4);
  EXPECT_EQ(size, 16u);
  UnmapViewOfFile(view);
}
