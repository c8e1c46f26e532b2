// The report pages' RTF: every byte escaped on its own piece, the colour tags where the report's
// layout puts them. No <windows.h>: the host build runs these too.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "crash/report/format/EReportTables.h"
#include "crash/report/format/ERtf.h"
#include "tests/crashdialog/RtfFixtures.h"

namespace {

TEST(RtfTest, EscapesEachByteKind) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a\\b", "a\\\\b"}, {"{x}", "\\{x\\}"},      {"l1\r\nl2", "l1\\par\r\nl2"}, {std::string("\x01", 1), "\\'01"},
      {"\t", "\\'09"},    {"lone\n", "lone\\'0a"}, {"caf\xe9", "caf\\'e9"},       {"\xff\x80", "\\'ff\\'80"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeRTF(c.in), c.out) << c.in;
}

TEST(RtfTest, GeneralFieldsCutOnTheRawLine) {
  const std::string rtf = GeneralToRTF(kHeader, TRtfFont{});
  EXPECT_TRUE(BracesBalanced(rtf));
  EXPECT_NE(rtf.find("\\cf1\\b DazideRud 6.0.20\\b0\\par\r\n"), std::string::npos);
  EXPECT_NE(rtf.find("\\cf3\\b Application:\\b0\\par\r\n"), std::string::npos);
  EXPECT_NE(rtf.find("\\cf3 ------------\\par\r\n"), std::string::npos);
  // A value starting with a backslash and a brace right at the cut stays escaped.
  EXPECT_NE(rtf.find("\\cf5   2.2\\cf2  Message       :\\cf4  \\\\\\{evil\\}\\par\r\n"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\cf4  caf\\'e9\\'01 tab\\'09here"), std::string::npos);
}

TEST(RtfTest, AssemblerAndCpuKeepTheirTextWhole) {
  const std::string assembler =
      "; Unit.Proc (Line=12)\r\n"
      "00401000  A110000000     mov     eax, [$00000010]  ; <-- {}\r\n"
      "00401005  C3             ret\r\n";
  const std::string rtf = AssemblerToRTF(assembler, TRtfFont{});
  EXPECT_TRUE(BracesBalanced(rtf));
  EXPECT_NE(rtf.find("\\cf6 ; Unit.Proc (Line=12)\\par"), std::string::npos);
  // Address red, from the 15th character bold blue up to the first blank from the 23rd on.
  EXPECT_NE(rtf.find("\\cf5 00401000  A110\\cf4\\b 000000  \\b0\\cf7    mov"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\cf5 00401005  C3  \\cf4\\b         \\b0\\cf7    ret"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\cf6 ; <-- \\{\\}"), std::string::npos);
  // The report's own CPU part, with and without a memory dump.
  TCPUData data;
  data.HasContext = true;
  data.Eax = 0x10;
  data.Edi = 0x12FF00;
  data.HasDump = true;
  data.StackPointer = 0x12FE00;
  data.DumpAddress = 0x401000;
  for (int i = 0; i < 256; ++i) data.Code[i] = static_cast<std::uint8_t>(i < 64 ? "{\\}"[i % 3] : i);
  const std::string cpu = BuildCPUPart("Registers", "Stack", "Memory Dump", data);
  const std::string cpuRtf = CPUToRTF(cpu, TRtfFont{}, 2400);
  EXPECT_TRUE(BracesBalanced(cpuRtf));
  EXPECT_NE(cpuRtf.find("EAX: \\cf4 00000010\\cf2    EDI: \\cf4 0012FF00\\cf2 \\par"), std::string::npos) << cpuRtf;
  EXPECT_NE(cpuRtf.find("\\pard\\tx2400\\cf3\\b Stack:\\tab Memory Dump:\\cf2\\b0"), std::string::npos);
  EXPECT_NE(cpuRtf.find("0012FE00: \\cf4 00000000\\cf2 \\tab 00401000: \\cf4  7B 5C 7D"), std::string::npos) << cpuRtf;
  EXPECT_NE(cpuRtf.find("\\cf5 \\{\\\\\\}"), std::string::npos);
  data.HasDump = false;
  const std::string registersOnly = CPUToRTF(BuildCPUPart("Registers", "Stack", "Memory Dump", data), TRtfFont{}, 2400);
  EXPECT_TRUE(BracesBalanced(registersOnly));
  EXPECT_NE(registersOnly.find("EDX: \\cf4 00000000\\cf2    EIP: \\cf4 00000000\\cf2 \\par"), std::string::npos);
}

}  // namespace
