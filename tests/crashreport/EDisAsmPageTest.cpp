// The disassembler on a window that ends where readable memory ends: a page whose successor is
// PAGE_NOACCESS, so that a read past the window faults instead of passing unseen.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "crash/report/format/EDisAsm.h"

namespace {

class TGuardedPage {
public:
  TGuardedPage() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    Size = info.dwPageSize;
    Base = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 2 * Size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    Guarded = Base && VirtualProtect(Base + Size, Size, PAGE_NOACCESS, &old);
  }
  ~TGuardedPage() {
    if (Base) VirtualFree(Base, 0, MEM_RELEASE);
  }
  TGuardedPage(const TGuardedPage&) = delete;
  TGuardedPage& operator=(const TGuardedPage&) = delete;

  // Copies `bytes` to the end of the readable page and returns where they start.
  const std::uint8_t* PlaceAtEnd(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t* at = Base + Size - count;
    std::memcpy(at, bytes, count);
    return at;
  }

  bool Guarded = false;

private:
  std::uint8_t* Base = nullptr;
  std::size_t Size = 0;
};

}  // namespace

TEST(EDisAsmPage, AWindowEndingAtAnUnreadablePageIsNeverReadPast) {
  TGuardedPage page;
  ASSERT_TRUE(page.Guarded);
  static const struct {
    const char* what;
    std::uint8_t code[8];
    std::size_t count;
    const char* first;  // the first line
  } kCases[] = {
      {"mov eax, imm32 cut after two immediate bytes", {0xB8, 0x01, 0x02}, 3, "DB      $B8"},
      {"a displacement cut short", {0x8B, 0x85, 0x01}, 3, "DB      $8B"},
      {"a SIB byte missing", {0x8B, 0x04}, 2, "DB      $8B"},
      {"only prefixes", {0x66, 0xF0, 0x2E}, 3, "DB      $66"},
      {"a 16-bit mod 2 displacement ends the page exactly",
       {0x67, 0x8B, 0x86, 0x01, 0x02},
       5,
       "mov     eax, [bp+$0201]"},
      {"a whole instruction ends the page exactly", {0xE8, 0x00, 0x00, 0x00, 0x00}, 5, "call    +$00000000"},
  };
  for (const auto& c : kCases) {
    const std::uint8_t* code = page.PlaceAtEnd(c.code, c.count);
    std::string text;
    std::uint32_t size = 0;
    DisassembleInstruction(TDisAsm(), code, c.count, 0x401000, size, text);
    EXPECT_EQ(text, c.first) << c.what;
    // The rest of the window, instruction by instruction, up to its end.
    for (std::size_t at = size; at < c.count; at += size) {
      DisassembleInstruction(TDisAsm(), code + at, c.count - at, 0x401000, size, text);
      ASSERT_GE(size, 1u) << c.what;
    }
  }
}
