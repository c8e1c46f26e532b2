#include <gtest/gtest.h>

#include <cstdio>

#include "crash/capture/snapshot/ELookup.h"
#include "crash/capture/snapshot/EModuleData.h"
#include "crash/capture/base/EOptionsStream.h"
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
  const auto block = FindModuleDataBlock(GetModuleHandleA(nullptr));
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
  // What the user reads is the program's language; the report's labels keep their defaults.
  const auto& defaults = TVidedoOptionsData().CustomizedTexts;
  EXPECT_EQ(options.CustomizedTexts[3], "Ocorreu um erro");
  EXPECT_EQ(options.CustomizedTexts[156], "O programa parece estar travado.");
  for (int number : {6, 37, 44, 99, 103, 126, 141}) EXPECT_EQ(options.CustomizedTexts[number], defaults[number]) << number;
}

TEST(ELookup, SymbolIdsGiveThePatchTargets) {
  EXPECT_EQ(GetDataBlockSymbolAddress(0), PatchTargets::Find(TPatchTargetId::ApplicationHandleException));
  EXPECT_EQ(GetDataBlockSymbolAddress(1), PatchTargets::Find(TPatchTargetId::ApplicationShowException));
  EXPECT_EQ(GetDataBlockSymbolAddress(2), nullptr);
}

// The loader's own lock, as a thread that runs a library's start-up code holds it.
class TLoaderLock {
public:
  TLoaderLock() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    lock_ = reinterpret_cast<TLock>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    unlock_ = reinterpret_cast<TUnlock>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    held_ = lock_ && unlock_ && lock_(0, nullptr, &cookie_) == 0;
  }
  ~TLoaderLock() {
    if (held_) unlock_(0, cookie_);
  }
  TLoaderLock(const TLoaderLock&) = delete;
  TLoaderLock& operator=(const TLoaderLock&) = delete;

  // The lock itself, through the process block (offset 0xA0 of the 32-bit layout), when this
  // thread holds it; nullptr otherwise.
  CRITICAL_SECTION* Section() const {
    const std::uint8_t* peb = nullptr;
    asm("movl %%fs:0x30, %0" : "=r"(peb));
    auto* section = *reinterpret_cast<CRITICAL_SECTION* const*>(peb + 0xA0);
    const bool ours =
        held_ && section && reinterpret_cast<std::uintptr_t>(section->OwningThread) == GetCurrentThreadId();
    return ours ? section : nullptr;
  }

private:
  using TLock = LONG(WINAPI*)(ULONG flags, ULONG* disposition, ULONG_PTR* cookie);
  using TUnlock = LONG(WINAPI*)(ULONG flags, ULONG_PTR cookie);
  TLock lock_ = nullptr;
  TUnlock unlock_ = nullptr;
  ULONG_PTR cookie_ = 0;
  bool held_ = false;
};

struct TLoaderLockCase {
  std::uintptr_t KnownAddress = 0;
  // The other thread is running before the loader lock is taken (a thread's start waits for
  // that lock too) and starts its lookup once it is held.
  HANDLE OtherStarted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE LockHeld = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE Other = nullptr;
  bool LockSeen = false;
  bool OtherWaited = false;
  TVidedoStackEntry Entry;
  ~TLoaderLockCase() {
    CloseHandle(OtherStarted);
    CloseHandle(LockHeld);
  }
};

DWORD WINAPI LookUpOnceTheLoaderLockIsHeld(void* parameter) {
  auto& c = *static_cast<TLoaderLockCase*>(parameter);
  SetEvent(c.OtherStarted);
  WaitForSingleObject(c.LockHeld, INFINITE);
  TVidedoStackEntry entry;
  GetAddressLocation(reinterpret_cast<std::uintptr_t>(&GetTickCount), 0, entry, false, 0);
  return 0;
}

// Holds the loader lock while the other thread's lookup waits for it, and looks up an address of
// a module known before.
DWORD WINAPI LookUpUnderTheLoaderLock(void* parameter) {
  auto& c = *static_cast<TLoaderLockCase*>(parameter);
  const TLoaderLock loader;
  CRITICAL_SECTION* section = loader.Section();
  c.LockSeen = section != nullptr;
  SetEvent(c.LockHeld);
  if (!section) return 0;
  // A waiter raises the lock's count above the owner's 0.
  while (section->LockCount <= 0 && WaitForSingleObject(c.Other, 0) == WAIT_TIMEOUT) SwitchToThread();
  c.OtherWaited = section->LockCount > 0;
  GetAddressLocation(c.KnownAddress, 5, c.Entry, false, 0);
  return 0;
}

// A lookup from a thread that holds the loader lock (an exception in a library's start-up code)
// while another thread's lookup waits for that lock: the other holds no lock of the lookups
// meanwhile, so this one goes through instead of waiting for it for ever.
TEST(ELookup, ALookupUnderTheLoaderLockDoesNotWaitForAnotherLookup) {
  TLoaderLockCase c;
  c.KnownAddress = CallSite();
  TVidedoStackEntry before;
  GetAddressLocation(c.KnownAddress, 0, before, false, 0);
  ASSERT_EQ(before.Kind, kEntryLine);
  c.Other = CreateThread(nullptr, 0, LookUpOnceTheLoaderLockIsHeld, &c, 0, nullptr);
  ASSERT_NE(c.Other, nullptr);
  WaitForSingleObject(c.OtherStarted, INFINITE);
  HANDLE holder = CreateThread(nullptr, 0, LookUpUnderTheLoaderLock, &c, 0, nullptr);
  ASSERT_NE(holder, nullptr);
  // The other lookup ends once the holder has let the loader lock go.
  if (WaitForSingleObject(holder, 60000) == WAIT_TIMEOUT || WaitForSingleObject(c.Other, 60000) == WAIT_TIMEOUT) {
    std::fprintf(stderr, "ELookup: the lookups under and behind the loader lock never returned\n");
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
  }
  CloseHandle(holder);
  CloseHandle(c.Other);
  ASSERT_TRUE(c.LockSeen) << "the loader lock was not found where the process block keeps it";
  EXPECT_TRUE(c.OtherWaited);
  EXPECT_EQ(c.Entry.Kind, kEntryLine);
  EXPECT_EQ(c.Entry.ProcedureName, before.ProcedureName);
  EXPECT_EQ(c.Entry.Line, before.Line);
  EXPECT_EQ(c.Entry.ThreadId, 5);
}

TEST(ELookup, ResourcesAreFoundByNameAndType) {
  std::uint32_t size = 1;
  EXPECT_NE(FindResourceData(GetModuleHandleA(nullptr), "VDDATA", MAKEINTRESOURCEA(10), size), nullptr);
  EXPECT_GT(size, 16u);
  EXPECT_EQ(FindResourceData(GetModuleHandleA(nullptr), "NOSUCHDATA", MAKEINTRESOURCEA(10), size), nullptr);
  EXPECT_EQ(size, 0u);
}

}  // namespace
