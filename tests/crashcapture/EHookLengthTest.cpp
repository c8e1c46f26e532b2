/*
 * Checks DecodeInstruction, which measures one 32-bit x86 instruction in a buffer of a given size,
 * and RoutineLength, which adds up the decoded lengths until the first return or the maximum. The
 * cases are encodings whose length depends on prefixes, ModR/M and SIB forms, immediates and the
 * opcode maps, plus inputs that must be refused. A refused input reports Decoded false with Length
 * 1. A further test checks the opcode, map and prefix fields the decoder also fills.
 */
#include "crash/capture/base/EHookLength.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each int is cut to its low 8 bits, so the cases can be written as short braced lists.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
  return bytes;
}

struct LengthCase {
  const char* what;
  std::vector<std::uint8_t> code;
  std::uint32_t length;  // 0: not decodable
};

}  // namespace

// The encodings where the operand and address sizes, the SIB byte and the maps change the length;
// check_lengths.py sets every instruction of real code against capstone and objdump.
TEST(EHookLength, MeasuresTheFormsThatChangeTheLength) {
  // Lengths add up as the labels say. For mov [esp+8], imm32 that is opcode, ModR/M, SIB, disp8
  // and imm32: 1+1+1+1+4 = 8. For mov ax, imm16 the 0x66 prefix shrinks the immediate: 1+1+2 = 4
  // instead of 5. With A1, 0x67 shrinks the address instead. Eleven 0x66 prefixes, 81, C0 and an
  // imm16 give 15 and are accepted; one more prefix makes 16 and is refused.
  const std::vector<LengthCase> cases = {
      {"push ebp", Bytes({0x55}), 1},
      {"mov eax, imm32", Bytes({0xB8, 1, 2, 3, 4}), 5},
      {"mov ax, imm16", Bytes({0x66, 0xB8, 1, 2}), 4},
      {"mov eax, [moffs32]", Bytes({0xA1, 1, 2, 3, 4}), 5},
      {"mov eax, [moffs16] (address size, not operand size)", Bytes({0x67, 0xA1, 1, 2}), 4},
      {"mov ax, [moffs32]", Bytes({0x66, 0xA1, 1, 2, 3, 4}), 6},
      {"ret imm16 keeps 2 bytes under 0x66", Bytes({0x66, 0xC2, 8, 0}), 4},
      {"enter", Bytes({0xC8, 8, 0, 0}), 4},
      {"far call ptr16:32", Bytes({0x9A, 1, 2, 3, 4, 5, 6}), 7},
      {"mov [esp+8], imm32 (SIB, disp8, imm32)", Bytes({0xC7, 0x44, 0x24, 0x08, 1, 2, 3, 4}), 8},
      {"mov eax, [ebp*2+disp32] (SIB base 5)", Bytes({0x8B, 0x04, 0x6D, 1, 2, 3, 4}), 7},
      {"mov eax, [disp32]", Bytes({0x8B, 0x05, 1, 2, 3, 4}), 6},
      {"mov eax, [bx+si] (16-bit addressing)", Bytes({0x67, 0x8B, 0x00}), 3},
      {"mov eax, [disp16]", Bytes({0x67, 0x8B, 0x06, 1, 2}), 5},
      {"mov eax, [bp+disp16]", Bytes({0x67, 0x8B, 0x86, 1, 2}), 5},
      {"test byte [eax], imm8", Bytes({0xF6, 0x00, 1}), 3},
      {"not byte [eax] (no immediate)", Bytes({0xF6, 0x10}), 2},
      {"test ax, imm16", Bytes({0x66, 0xF7, 0xC0, 1, 2}), 5},
      {"imul eax, ecx, imm32", Bytes({0x69, 0xC1, 1, 2, 3, 4}), 6},
      {"jne rel32", Bytes({0x0F, 0x85, 1, 2, 3, 4}), 6},
      {"shld eax, ecx, imm8", Bytes({0x0F, 0xA4, 0xC8, 3}), 4},
      {"pshufd xmm0, xmm1, imm8", Bytes({0x66, 0x0F, 0x70, 0xC1, 3}), 5},
      {"pshufb xmm0, xmm1 (0F 38 map)", Bytes({0x66, 0x0F, 0x38, 0x00, 0xC1}), 5},
      {"palignr xmm0, xmm1, imm8 (0F 3A map)", Bytes({0x66, 0x0F, 0x3A, 0x0F, 0xC1, 4}), 6},
      {"mov eax, cr0 (the ModR/M is always a register)", Bytes({0x0F, 0x20, 0x05}), 3},
      {"lock cmpxchg [ecx], edx", Bytes({0xF0, 0x0F, 0xB1, 0x11}), 4},
      {"VEX form of C4 is refused", Bytes({0xC4, 0xE2, 0x79, 0x00, 0xC1}), 0},
      {"les eax, [ecx]", Bytes({0xC4, 0x01}), 2},
      {"3DNow! is refused", Bytes({0x0F, 0x0F, 0xC1, 0x9E}), 0},
      {"an opcode outside the maps", Bytes({0x0F, 0x04}), 0},
      {"cut short inside the displacement", Bytes({0x8B, 0x05, 1, 2}), 0},
      {"only prefixes", Bytes({0x66, 0x66}), 0},
      {"sixteen bytes (a prefix too many)",
       Bytes({0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x81, 0xC0, 1, 2}), 0},
      {"fifteen bytes", Bytes({0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x81, 0xC0, 1, 2}), 15},
  };
  for (const auto& c : cases) {
    const TDecodedInstruction d = DecodeInstruction(c.code.data(), c.code.size());
    // A refused input must still report Length 1, even one cut short after several readable bytes.
    if (c.length == 0) {
      EXPECT_FALSE(d.Decoded) << c.what;
      EXPECT_EQ(d.Length, 1u) << c.what;
    } else {
      EXPECT_TRUE(d.Decoded) << c.what;
      EXPECT_EQ(d.Length, c.length) << c.what;
    }
  }
}

TEST(EHookLength, TellsTheOpcodeAndItsMap) {
  // One 0x66 prefix before 0F 84 in the two-byte map shrinks the branch offset to 2 bytes: 1+2+2 =
  // 5.
  const auto jcc = Bytes({0x66, 0x0F, 0x84, 1, 2});
  const TDecodedInstruction d = DecodeInstruction(jcc.data(), jcc.size());
  EXPECT_TRUE(d.Decoded);
  EXPECT_TRUE(d.TwoByteMap);
  EXPECT_EQ(d.Opcode, 0x84);
  EXPECT_EQ(d.PrefixLength, 1u);
  EXPECT_TRUE(d.OperandSize16);
  EXPECT_EQ(d.Length, 5u);
}

// Only the returns end a routine: C6 (mov r/m8, imm8), C9 (leave) and 0F C2 (cmpps) lie in
// the same opcode range and do not.
TEST(EHookLength, RoutineLengthEndsAtTheFirstReturn) {
  // The length counts bytes up to and including the return. For example, push, mov, pop, ret is
  // 1+2+1+1 = 5, and ret imm16 after the 2-byte xor is 2+3 = 5. The maximum caps the count: three
  // nops with a maximum of 3 give 3, and a maximum of 0 gives 0. If a byte cannot be decoded, the
  // bytes measured so far come back: 1 after the single nop.
  const struct {
    const char* what;
    std::vector<std::uint8_t> code;
    std::size_t maximum;
    std::uint32_t length;
  } cases[] = {
      {"push, mov, pop, ret", Bytes({0x55, 0x89, 0xE5, 0x5D, 0xC3, 0xCC}), 6, 5},
      {"ret imm16", Bytes({0x31, 0xC0, 0xC2, 0x08, 0x00, 0x90}), 6, 5},
      {"far returns", Bytes({0x90, 0xCB, 0x90}), 3, 2},
      {"far return with imm16", Bytes({0xCA, 0x04, 0x00, 0x90}), 4, 3},
      {"mov byte [eax], imm8 is no return", Bytes({0xC6, 0x00, 0x01, 0xC9, 0xC3}), 5, 5},
      {"leave is no return", Bytes({0xC9, 0x90, 0xC3}), 3, 3},
      {"cmpps is no return", Bytes({0x0F, 0xC2, 0xC1, 0x00, 0xC3}), 5, 5},
      {"no return before the maximum", Bytes({0x90, 0x90, 0x90, 0xC3}), 3, 3},
      {"maximum 0", Bytes({0xC3}), 0, 0},
      {"an undecodable byte", Bytes({0x90, 0x0F, 0x04, 0xC3}), 4, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(RoutineLength(c.code.data(), c.maximum), c.length) << c.what;
}
