/*
 * Tests the x86 disassembler's one-instruction entry point by handing DisassembleInstruction a
 * byte window and checking both the text line it writes and the byte count it reports. Decode
 * copies each window into a heap block of exactly that size, so any read past the window is
 * visible to AddressSanitizer. The cases cover the line format for common compiler output, 16-bit
 * addressing, input that falls back to one data byte, the fifteen-byte limit, callbacks that
 * replace operand text, and agreement of lengths with the hooking engine's DecodeInstruction.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crash/capture/base/EHookLength.h"
#include "crash/report/format/EDisAsm.h"

// check_disasm.py sets every instruction of our program and of a generated opcode table against
// objdump; these cases hold the line format and the forms where a decoder goes wrong.

namespace {

// Each int is cut to its low eight bits, so brace lists can mix hex and small decimals; 0x1FF
// would become 0xFF.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
  return bytes;
}

// Holds the two outputs of DisassembleInstruction: the number of bytes consumed and the line of
// text.
struct TLine {
  std::uint32_t size = 0;
  std::string text;
};

// Decodes from a heap copy of exactly the window, so that AddressSanitizer sees any read past it.
TLine Decode(const std::vector<std::uint8_t>& code, const TDisAsm& disassembler = TDisAsm(),
             std::uint32_t address = 0x401000) {
  // A zero-length new[] still yields a valid pointer, so Decode({}) passes a real address with a
  // count of 0.
  const std::unique_ptr<std::uint8_t[]> window(new std::uint8_t[code.size()]);
  std::copy(code.begin(), code.end(), window.get());
  TLine line;
  // The address matters only for relative targets and the values given to callbacks; the size and
  // text are written straight into the returned line.
  DisassembleInstruction(disassembler, window.get(), code.size(), address, line.size, line.text);
  return line;
}

}  // namespace

TEST(EDisAsm, DecodesWhatGccEmitsForThisTarget) {
  static const struct {
    std::vector<std::uint8_t> code;
    const char* text;
  } kCases[] = {
      {Bytes({0x55}), "push    ebp"},
      {Bytes({0x89, 0xE5}), "mov     ebp, esp"},
      {Bytes({0x83, 0xEC, 0x18}), "sub     esp, +$18"},
      {Bytes({0x83, 0xE4, 0xF0}), "and     esp, -$10"},
      {Bytes({0x8B, 0x45, 0x08}), "mov     eax, [ebp+$08]"},
      {Bytes({0x8B, 0x85, 0xD8, 0xFE, 0xFF, 0xFF}), "mov     eax, [ebp+$FFFFFED8]"},
      {Bytes({0xC7, 0x44, 0x24, 0x04, 1, 2, 3, 4}), "mov     dword ptr [esp+$04], $04030201"},
      {Bytes({0x8D, 0x04, 0x8D, 0x00, 0x10, 0x40, 0x00}), "lea     eax, [ecx*4+$00401000]"},
      {Bytes({0x0F, 0xB6, 0x04, 0x0A}), "movzx   eax, byte ptr [edx+ecx]"},
      {Bytes({0x0F, 0xBF, 0xC1}), "movsx   eax, cx"},
      {Bytes({0x0F, 0x4C, 0xC2}), "cmovl   eax, edx"},
      {Bytes({0x0F, 0x44, 0x45, 0xF4}), "cmove   eax, [ebp-$0C]"},
      {Bytes({0xDB, 0xF1}), "fcomi   st(0), st(1)"},
      {Bytes({0xDF, 0xE9}), "fucomip st(0), st(1)"},
      {Bytes({0xDA, 0xC1}), "fcmovb  st(0), st(1)"},
      {Bytes({0xDB, 0xD2}), "fcmovnbe st(0), st(2)"},
      {Bytes({0xDD, 0x1C, 0x24}), "fstp    qword ptr [esp]"},
      {Bytes({0xDB, 0x6D, 0x08}), "fld     tbyte ptr [ebp+$08]"},
      {Bytes({0xD9, 0x7D, 0xFE}), "fnstcw  word ptr [ebp-$02]"},
      {Bytes({0xDE, 0xC9}), "fmulp   st(1), st(0)"},
      {Bytes({0x0F, 0x0B}), "ud2"},
      {Bytes({0x0F, 0xA2}), "cpuid"},
      {Bytes({0xF3, 0x90}), "pause"},
      {Bytes({0xF0, 0x0F, 0xB1, 0x11}), "lock cmpxchg [ecx], edx"},
      {Bytes({0xF0, 0x83, 0x00, 0x01}), "lock add     dword ptr [eax], +$01"},
      {Bytes({0xF3, 0xA5}), "rep movsd"},
      {Bytes({0xF3, 0xAA}), "rep stosb"},
      {Bytes({0xF2, 0xAE}), "repne scasb"},
      {Bytes({0xF3, 0xC3}), "rep ret"},
      {Bytes({0x66, 0x90}), "nop"},
      {Bytes({0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}), "nop     word ptr cs:[eax+eax+$00000000]"},
      {Bytes({0x64, 0xA1, 0x00, 0x00, 0x00, 0x00}), "mov     eax, fs:[$00000000]"},
      {Bytes({0x66, 0x89, 0x45, 0xFE}), "mov     [ebp-$02], ax"},
      {Bytes({0x98}), "cwde"},
      {Bytes({0x66, 0x98}), "cbw"},
      {Bytes({0x99}), "cdq"},
      {Bytes({0xFF, 0x50, 0x08}), "call    dword ptr [eax+$08]"},
      {Bytes({0xFF, 0xE0}), "jmp     eax"},
      {Bytes({0xC2, 0x08, 0x00}), "ret     $0008"},
      {Bytes({0x0F, 0xC7, 0xF0}), "rdrand  eax"},
      {Bytes({0x0F, 0x6F, 0xC1}), "movq    MM0, MM1"},
      {Bytes({0x0F, 0x20, 0xC0}), "mov     eax, C0"},
  };
  // Each row must be consumed whole, so a decoder that reads too few or too many operand bytes
  // fails the size check even when the text matches.
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const TLine line = Decode(kCases[row].code);
    EXPECT_EQ(line.text, kCases[row].text) << "row " << row;
    EXPECT_EQ(line.size, kCases[row].code.size()) << "row " << row;
  }
}

TEST(EDisAsm, SixteenBitAddressingReadsSixteenBitDisplacements) {
  static const struct {
    std::vector<std::uint8_t> code;
    const char* text;
  } kCases[] = {
      {Bytes({0x67, 0x8B, 0x00}), "mov     eax, [bx+si]"},
      {Bytes({0x67, 0x8B, 0x06, 0x34, 0x12}), "mov     eax, [$1234]"},
      {Bytes({0x67, 0x8B, 0x46, 0xFE}), "mov     eax, [bp-$02]"},
      // mod 2: two displacement bytes, not four; the 0x90 behind is the next instruction.
      {Bytes({0x67, 0x8B, 0x86, 0x01, 0x02, 0x90, 0x90}), "mov     eax, [bp+$0201]"},
      {Bytes({0x67, 0xA1, 0x34, 0x12}), "mov     eax, [$1234]"},
      {Bytes({0x67, 0xE3, 0x10}), "jcxz   +$10"},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const TLine line = Decode(kCases[row].code);
    EXPECT_EQ(line.text, kCases[row].text) << "row " << row;
    // Row 3 carries two trailing nops that belong to the next instruction, so it expects 5 bytes
    // (67, 8B, 86 and a two-byte displacement), not 7. The index is fixed, so reordering the rows
    // means updating it.
    const std::uint32_t expected = row == 3 ? 5u : static_cast<std::uint32_t>(kCases[row].code.size());
    EXPECT_EQ(line.size, expected) << "row " << row;
  }
}

TEST(EDisAsm, WhatIsNoInstructionIsOneDataByte) {
  static const struct {
    const char* what;
    std::vector<std::uint8_t> code;
    std::size_t window;  // bytes handed over (the rest of `code` is never to be read)
    const char* text;
  } kCases[] = {
      {"an opcode outside the maps", Bytes({0x0F, 0x04}), 2, "DB      $0F"},
      {"the window ends inside the immediate", Bytes({0xB8, 1, 2, 3, 4}), 4, "DB      $B8"},
      {"the window ends inside the displacement", Bytes({0x8B, 0x85, 1, 2, 3, 4}), 5, "DB      $8B"},
      {"the window ends after a prefix", Bytes({0x66, 0x90}), 1, "DB      $66"},
      {"the window ends after 0F", Bytes({0x0F, 0xA2}), 1, "DB      $0F"},
      {"a memory form where only a register may stand", Bytes({0x8D, 0xC0}), 2, "DB      $8D"},
      {"an MMX form behind 66 is an SSE instruction", Bytes({0x66, 0x0F, 0x6F, 0xC1}), 4, "DB      $66"},
      {"an x87 register form that has no instruction", Bytes({0xD9, 0xD8}), 2, "DB      $D9"},
  };
  for (const auto& c : kCases) {
    // Only the first c.window bytes are copied. For example, B8 with 4 of its 5 bytes lacks one
    // immediate byte, so the decoder must fall back to a single data byte rather than read on.
    const std::vector<std::uint8_t> window(c.code.begin(), c.code.begin() + static_cast<std::ptrdiff_t>(c.window));
    const TLine line = Decode(window);
    EXPECT_EQ(line.text, c.text) << c.what;
    EXPECT_EQ(line.size, 1u) << c.what;
  }
  // An empty window yields size 0, because there is no byte to emit as data; the text is not
  // checked.
  EXPECT_EQ(Decode({}).size, 0u);
}

// Fifteen bytes are the most an instruction has: fourteen prefixes and a nop still decode, one
// more prefix makes a data byte, and 70 of them make 70 data bytes.
TEST(EDisAsm, NoInstructionIsLongerThanFifteenBytes) {
  // Fourteen 66 prefixes plus the 90 opcode make exactly 15 bytes, the largest length still
  // accepted.
  std::vector<std::uint8_t> fifteen(14, 0x66);
  fifteen.push_back(0x90);
  EXPECT_EQ(Decode(fifteen).size, 15u);
  // Fifteen prefixes plus the opcode make 16 bytes, so even the first prefix is printed as data.
  std::vector<std::uint8_t> sixteen(15, 0x66);
  sixteen.push_back(0x90);
  EXPECT_EQ(Decode(sixteen).text, "DB      $66");

  const std::vector<std::uint8_t> prefixes(70, 0x66);
  const std::unique_ptr<std::uint8_t[]> window(new std::uint8_t[prefixes.size()]);
  std::copy(prefixes.begin(), prefixes.end(), window.get());
  std::size_t lines = 0;
  // Each call counts one line and advances by the size it returned. If a size of 0 came back, the
  // ASSERT would end the test instead of looping for ever.
  for (std::size_t at = 0; at < prefixes.size(); ++lines) {
    std::uint32_t size = 0;
    std::string text;
    DisassembleInstruction(TDisAsm(), window.get() + at, prefixes.size() - at, 0, size, text);
    ASSERT_EQ(text, "DB      $66") << at;
    ASSERT_EQ(size, 1u) << at;
    at += size;
  }
  EXPECT_EQ(lines, 70u);
}

namespace {

// Names a symbol lookup could give: C++ names hold "#", "@" and "^" (and a user's "%s"), which
// are the template escapes and a printf directive.
constexpr const char* kStrangeName = "f%s(#Eb @c2 ^9 %n)";

// Gathers one formatted string per callback call; the disassembler passes UserData back as the
// integer form of its address.
struct TCalls {
  std::vector<std::string> seen;
};

// Records the instruction address, the target and the text the disassembler proposed, then
// replaces that text with kStrangeName. The expected lines show this name inserted literally, with
// %, #, @ and ^ left as they are.
void OnJump(std::uintptr_t user, std::uint32_t instruction, std::uint32_t target, std::string& text) {
  reinterpret_cast<TCalls*>(user)->seen.push_back("jump " + std::to_string(instruction) + " " + std::to_string(target) +
                                                  " " + text);
  text = kStrangeName;
}

void OnCall(std::uintptr_t user, std::uint32_t instruction, std::uint32_t target, std::string& text) {
  reinterpret_cast<TCalls*>(user)->seen.push_back("call " + std::to_string(instruction) + " " + std::to_string(target) +
                                                  " " + text);
  text = kStrangeName;
}

void OnAddress(std::uintptr_t user, std::uint32_t position, std::uint32_t value, std::string& text) {
  reinterpret_cast<TCalls*>(user)->seen.push_back("address " + std::to_string(position) + " " + std::to_string(value) +
                                                  " " + text);
  text = kStrangeName;
}

// Unlike the other callbacks, this one leaves the text alone, so the memory row expects the
// disassembler's own operand text.
void OnMemory(std::uintptr_t user, const TDisAsmState& state, std::uint32_t width, std::string& text) {
  reinterpret_cast<TCalls*>(user)->seen.push_back("memory " + std::to_string(width) + " " +
                                                  std::to_string(state.BaseRegister) + " " + text);
}

// The proposed text already carries the sign, as in -$01; the isSigned flag is appended so the row
// also checks that the flag is set.
void OnImmediate(std::uintptr_t user, std::uint32_t position, std::uint32_t size, std::uint32_t value,
                 std::string& text, bool isSigned) {
  reinterpret_cast<TCalls*>(user)->seen.push_back("immediate " + std::to_string(position) + " " + std::to_string(size) +
                                                  " " + std::to_string(value) + " " + text +
                                                  (isSigned ? " signed" : ""));
  text = kStrangeName;
}

}  // namespace

TEST(EDisAsm, CallbacksGetTargetsAndTheirNamesAreNeverExpanded) {
  TCalls calls;
  TDisAsm disassembler;
  disassembler.OnJumpTarget = OnJump;
  disassembler.OnCallTarget = OnCall;
  disassembler.OnAddress = OnAddress;
  disassembler.OnMemoryOperand = OnMemory;
  disassembler.OnImmediate = OnImmediate;
  // calls must outlive every use of this disassembler, since the callbacks write through this
  // integer.
  disassembler.UserData = reinterpret_cast<std::uintptr_t>(&calls);
  const std::string name = kStrangeName;

  static const struct {
    std::vector<std::uint8_t> code;
    const char* text;
    const char* call;
  } kCases[] = {
      {Bytes({0xE8, 0x10, 0x00, 0x00, 0x00}), "call    f%s(#Eb @c2 ^9 %n)", "call 1000 1021 +$00000010"},
      {Bytes({0xEB, 0xFE}), "jmp     f%s(#Eb @c2 ^9 %n)", "jump 1000 1000 -$02"},
      {Bytes({0x0F, 0x85, 0xFA, 0xFF, 0xFF, 0xFF}), "jne     f%s(#Eb @c2 ^9 %n)", "jump 1000 1000 -$00000006"},
      {Bytes({0x66, 0xE8, 0x00, 0x10}), "call    f%s(#Eb @c2 ^9 %n)", "call 1000 5100 +$1000"},
      {Bytes({0xA1, 0x00, 0x10, 0x40, 0x00}), "mov     eax, [f%s(#Eb @c2 ^9 %n)]", "address 1001 4198400 $00401000"},
      {Bytes({0xFF, 0x15, 0x00, 0x10, 0x40, 0x00}), "call    dword ptr [f%s(#Eb @c2 ^9 %n)]",
       "address 1002 4198400 $00401000"},
      {Bytes({0x68, 0x00, 0x20, 0x40, 0x00}), "push    f%s(#Eb @c2 ^9 %n)", "immediate 1001 4 4202496 $00402000"},
      {Bytes({0x6A, 0xFF}), "push    f%s(#Eb @c2 ^9 %n)", "immediate 1001 1 4294967295 -$01 signed"},
      {Bytes({0x8B, 0x43, 0x04}), "mov     eax, [ebx+$04]", "memory 4 3 [ebx+$04]"},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    calls.seen.clear();
    // Worked values at address 1000: E8 with rel32 0x10 is 5 bytes long, so its target is
    // 1005+16=1021. EB FE gives 1002-2=1000, and 0F 85 with -6 gives 1006-6=1000. 66 E8 takes a
    // rel16, so it is 4 bytes with target 1004+0x1000=5100. The positions 1001 and 1002 are where
    // the 32-bit operand starts after A1 and after FF 15. 6A FF reports the sign-extended value
    // 4294967295, and ebx comes through as BaseRegister 3.
    const TLine line = Decode(kCases[row].code, disassembler, 1000);
    EXPECT_EQ(line.text, kCases[row].text) << "row " << row;
    // The ASSERT stops the row before front() is called on an empty vector; only the first
    // callback call of each row is compared.
    ASSERT_FALSE(calls.seen.empty()) << "row " << row;
    EXPECT_EQ(calls.seen.front(), kCases[row].call) << "row " << row;
  }
}

// The listing measures with the hooking engine's decoder and prints with this one: wherever this
// one decodes an instruction of the one-byte or 0F map, with or without an operand-size,
// address-size or repeat prefix, the engine must give it the same length.
TEST(EDisAsm, LengthsAgreeWithTheHookingEngine) {
  // Each prefix set is tried with every opcode of both maps and every ModRM byte; 64 66 pairs a
  // segment override with the operand-size prefix.
  const std::vector<std::vector<std::uint8_t>> prefixes = {{}, {0x66}, {0x67}, {0xF3}, {0xF0}, {0x64, 0x66}};
  std::size_t decoded = 0;
  for (const auto& prefix : prefixes) {
    for (unsigned map = 0; map < 2; ++map) {
      for (unsigned opcode = 0; opcode < 256; ++opcode) {
        for (unsigned modrm = 0; modrm < 256; ++modrm) {
          std::vector<std::uint8_t> code = prefix;
          if (map == 1) code.push_back(0x0F);
          code.push_back(static_cast<std::uint8_t>(opcode));
          code.push_back(static_cast<std::uint8_t>(modrm));
          // Eleven fixed trailing bytes follow the ModRM byte, so the window is long enough for
          // the largest SIB, displacement and immediate tail.
          for (int b : {0x25, 0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A, 0x11, 0x22}) {
            code.push_back(static_cast<std::uint8_t>(b));
          }
          std::uint32_t size = 0;
          std::string text;
          DisassembleInstruction(TDisAsm(), code.data(), code.size(), 0, size, text);
          // Lines printed as data bytes are skipped, so only forms this disassembler accepts are
          // compared against the engine.
          if (text.rfind("DB ", 0) == 0) continue;
          ++decoded;
          const TDecodedInstruction measured = DecodeInstruction(code.data(), code.size());
          ASSERT_TRUE(measured.Decoded) << text;
          ASSERT_EQ(measured.Length, size) << text;
        }
      }
    }
  }
  // This guards against the loop passing without testing anything if nearly every form came out as
  // data.
  EXPECT_GT(decoded, 100000u);
}
