#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "crash/report/writer/EAsmListing.h"
#include "crash/report/format/ELogItem.h"
#include "crash/report/format/EReportTables.h"
#include "rtl/Exception.h"

namespace {

// Two pages: code at the end of the first, the second not readable.
struct TEdgeOfPage {
  TEdgeOfPage() {
    base = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old = 0;
    VirtualProtect(base + 4096, 4096, PAGE_NOACCESS, &old);
  }
  ~TEdgeOfPage() { VirtualFree(base, 0, MEM_RELEASE); }
  std::uint32_t At(std::size_t offset) const {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(base + offset));
  }
  std::uint8_t* base;
};

}  // namespace

TEST(EAsmListing, NothingWithoutFourReadableBytes) {
  TEdgeOfPage page;
  std::string title;
  EXPECT_EQ(BuildAssemblerListing(page.At(4094), "Assembler Information", title), "");
  EXPECT_EQ(title, "Assembler Information:\r\n----------------------");
  EXPECT_EQ(BuildAssemblerListing(0, "Assembler Information", title), "");
}

TEST(EAsmListing, WindowEndsAtTheUnreadablePage) {
  TEdgeOfPage page;
  // nops, then "mov eax, [eax]" at 4090, then the first bytes of a longer instruction that the
  // page cuts off.
  std::memset(page.base + 4000, 0x90, 90);
  const std::uint8_t tail[] = {0x8B, 0x00, 0xB8, 0x01, 0x02, 0x03};
  std::memcpy(page.base + 4090, tail, sizeof tail);
  std::string title;
  const std::vector<std::string> lines =
      SplitCRLF(BuildAssemblerListing(page.At(4090), "Assembler Information", title));
  ASSERT_GE(lines.size(), 3u);
  // Ten before, the faulting one, then what the last readable bytes give, up to the page's end.
  ASSERT_EQ(lines.size(), 10 + 1 + 3 + 1u) << title;
  EXPECT_EQ(lines[10].substr(0, 8), Hex8(page.At(4090)));
  EXPECT_NE(lines[10].find("<-- EXCEPTION"), std::string::npos);
  EXPECT_EQ(lines[11].substr(0, 8 + 2 + 11), Hex8(page.At(4092)) + "  DB      $B8");
  EXPECT_EQ(lines[13].substr(0, 8), Hex8(page.At(4095)));
}

TEST(EAsmListing, ReturnBehindTheFaultEndsTheListing) {
  TEdgeOfPage page;
  std::memset(page.base, 0x90, 200);
  page.base[100] = 0x8B;
  page.base[101] = 0x00;
  page.base[102] = 0xC3;
  std::string title;
  const std::vector<std::string> lines = SplitCRLF(BuildAssemblerListing(page.At(100), "Assembler Information", title));
  ASSERT_EQ(lines.size(), 10 + 2 + 1u);
  EXPECT_NE(lines[10].find("mov"), std::string::npos);
  EXPECT_NE(lines[11].find("ret"), std::string::npos);
  EXPECT_EQ(title.size(), std::string("Assembler Information:\r\n").size() + lines[10].size());
}

// An address operand that no debug information names reads as the class of the object it points
// at; plain data keeps its hex address.
TEST(EAsmListing, AddressOfAnObjectShowsItsClass) {
  const EConvertError object("probe");
  std::uint32_t plainData[4] = {};
  const struct {
    const void* target;
    std::string shown;
  } cases[] = {
      {&object, "[EConvertError]"},
      {plainData, "[" + std::string("$") + Hex8(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(plainData))) + "]"},
  };
  for (const auto& c : cases) {
    TEdgeOfPage page;
    std::memset(page.base, 0x90, 200);
    // mov eax, [target] at the fault, then ret.
    const auto target = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(c.target));
    page.base[100] = 0xA1;
    std::memcpy(page.base + 101, &target, 4);
    page.base[105] = 0xC3;
    std::string title;
    const std::vector<std::string> lines =
        SplitCRLF(BuildAssemblerListing(page.At(100), "Assembler Information", title));
    ASSERT_EQ(lines.size(), 10 + 2 + 1u);
    EXPECT_NE(lines[10].find(c.shown), std::string::npos) << lines[10];
  }
}
