#include "crash/capture/base/EHookLength.h"

#include <array>

namespace {

// Two 4-bit classes per opcode byte: the low nibble for the one-byte map, the high nibble for
// the two-byte map (after 0x0F). 15: not decodable; 14: a ModR/M byte follows; 0-13: a fixed
// length of class + opcode length, where a class above 6 stands for a 32-bit immediate and
// takes 7 off again (9 with 16-bit operands, whose immediate has 2 bytes). Prefix bytes of the
// one-byte map never reach the table. 0F 38 and 0F 3A lead to the three-byte maps.
constexpr std::array<std::uint8_t, 256> kClasses = {
    //        x0    x1    x2    x3    x4    x5    x6    x7    x8    x9    xA    xB    xC    xD    xE    xF
    /* 0x */ 0xEE, 0xEE, 0xEE, 0xEE, 0xF1, 0x0B, 0x00, 0x00, 0x0E, 0x0E, 0xFE, 0x0E, 0xF1, 0xEB, 0x00, 0xFF,
    /* 1x */ 0xEE, 0xEE, 0xEE, 0xEE, 0xE1, 0xEB, 0xE0, 0xE0, 0xEE, 0xEE, 0xEE, 0xEE, 0xE1, 0xEB, 0xE0, 0xE0,
    /* 2x */ 0x1E, 0x1E, 0x1E, 0x1E, 0xF1, 0xFB, 0xF0, 0xF0, 0xEE, 0xEE, 0xEE, 0xEE, 0xE1, 0xEB, 0xE0, 0xE0,
    /* 3x */ 0x0E, 0x0E, 0x0E, 0x0E, 0x01, 0x0B, 0xF0, 0x00, 0xEE, 0xFE, 0xEE, 0xFE, 0xF1, 0xFB, 0xF0, 0xF0,
    /* 4x */ 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0,
    /* 5x */ 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0,
    /* 6x */ 0xE0, 0xE0, 0xEE, 0xEE, 0xE0, 0xE0, 0xE0, 0xE0, 0xEB, 0xEE, 0xE1, 0xEE, 0xE0, 0xE0, 0xE0, 0xE0,
    /* 7x */ 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0x01, 0xF1, 0xE1, 0xF1, 0xF1, 0xE1, 0xE1, 0xE1, 0xE1,
    /* 8x */ 0xBE, 0xBE, 0xBE, 0xBE, 0xBE, 0xBE, 0xBE, 0xBE, 0xBE, 0xBE, 0xBE, 0xBE, 0xBE, 0xBE, 0xBE, 0xBE,
    /* 9x */ 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xED, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0,
    /* Ax */ 0x0B, 0x0B, 0x0B, 0xEB, 0xE0, 0xE0, 0xF0, 0xF0, 0x01, 0x0B, 0x00, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0,
    /* Bx */ 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xEB, 0xFB, 0xEB, 0xEB, 0xEB, 0xEB, 0xEB, 0xEB,
    /* Cx */ 0xEE, 0xEE, 0xE2, 0xE0, 0xEE, 0xEE, 0xEE, 0xEE, 0x03, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00,
    /* Dx */ 0xEE, 0xEE, 0xEE, 0xEE, 0xE1, 0xE1, 0xE0, 0xE0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
    /* Ex */ 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xEB, 0xEB, 0xED, 0xE1, 0xE0, 0xE0, 0xE0, 0xE0,
    /* Fx */ 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xEE, 0xEE, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xEE, 0xFE,
};

constexpr std::uint8_t kNotDecodable = 15;
constexpr std::uint8_t kModRM = 14;
// No instruction is longer, prefixes included; the processor refuses longer ones.
constexpr std::uint32_t kMaxInstruction = 15;

bool IsPrefix(std::uint8_t b) {
  switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3:
      return true;
    default:
      return false;
  }
}

// Bytes after the ModR/M byte that address memory (SIB and displacement).
std::uint32_t AddressBytes(std::uint8_t modrm, std::uint8_t sib, bool address16) {
  const unsigned mod = modrm >> 6, rm = modrm & 7;
  if (address16) {
    if (mod == 0) return rm == 6 ? 2 : 0;
    return mod == 3 ? 0 : mod;  // mod 1: 1, mod 2: 2
  }
  switch (mod) {
    case 0:
      if (rm == 4) return (sib & 7) == 5 ? 5 : 1;
      return rm == 5 ? 4 : 0;
    case 1: return rm == 4 ? 2 : 1;
    case 2: return rm == 4 ? 5 : 4;
    default: return 0;
  }
}

// Immediate bytes after the ModR/M operand.
std::uint32_t ImmediateAfterModRM(bool twoByte, bool threeByte3A, std::uint8_t opcode, unsigned reg,
                                  bool operand16) {
  const std::uint32_t operandSize = operand16 ? 2 : 4;
  if (threeByte3A) return 1;
  if (twoByte) {
    switch (opcode) {
      case 0x70: case 0x71: case 0x72: case 0x73: case 0xA4: case 0xAC: case 0xBA: case 0xC2:
      case 0xC4: case 0xC5: case 0xC6:
        return 1;
      default:
        return 0;
    }
  }
  switch (opcode) {
    case 0x6B: case 0x80: case 0x82: case 0x83: case 0xC0: case 0xC1: case 0xC6:
      return 1;
    case 0x69: case 0x81: case 0xC7:
      return operandSize;
    // TEST is reg 0; the processors take reg 1 as TEST too.
    case 0xF6: return reg < 2 ? 1 : 0;
    case 0xF7: return reg < 2 ? operandSize : 0;
    default: return 0;
  }
}

// ModR/M forms that the processor reads as another encoding in 32-bit code (VEX, EVEX, XOP):
// refused rather than mismeasured.
bool IsOtherEncoding(bool twoByte, std::uint8_t opcode, std::uint8_t modrm) {
  if (twoByte) return false;
  const unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7;
  if (opcode == 0xC4 || opcode == 0xC5 || opcode == 0x62) return mod == 3;
  if (opcode == 0x8F) return reg != 0;
  return false;
}

TDecodedInstruction Fail(TDecodedInstruction d) {
  d.Length = 1;
  d.Decoded = false;
  return d;
}

}  // namespace

TDecodedInstruction DecodeInstruction(const std::uint8_t* code, std::size_t available) {
  TDecodedInstruction d;
  const std::size_t limit = available < kMaxInstruction ? available : kMaxInstruction;
  bool address16 = false;
  std::size_t at = 0;
  while (at < limit && IsPrefix(code[at])) {
    if (code[at] == 0x66) d.OperandSize16 = true;
    if (code[at] == 0x67) address16 = true;
    ++at;
  }
  if (at >= limit) return Fail(d);
  d.PrefixLength = static_cast<std::uint32_t>(at);
  std::uint32_t opcodeLength = 1;
  d.Opcode = code[at];
  if (d.Opcode == 0x0F) {
    if (at + 1 >= limit) return Fail(d);
    d.TwoByteMap = true;
    d.Opcode = code[at + 1];
    opcodeLength = 2;
  }
  bool threeByte3A = false;
  if (d.TwoByteMap && (d.Opcode == 0x38 || d.Opcode == 0x3A)) {
    if (at + 2 >= limit) return Fail(d);
    threeByte3A = d.Opcode == 0x3A;
    opcodeLength = 3;
  }
  const std::uint8_t cls = d.TwoByteMap ? kClasses[d.Opcode] >> 4 : kClasses[d.Opcode] & 0x0F;
  if (cls == kNotDecodable) return Fail(d);

  std::uint32_t length = 0;
  if (cls == kModRM) {
    const std::size_t modrmAt = at + opcodeLength;
    if (modrmAt >= limit) return Fail(d);
    const std::uint8_t modrm = code[modrmAt];
    if (IsOtherEncoding(d.TwoByteMap, d.Opcode, modrm)) return Fail(d);
    const bool needsSib = !address16 && (modrm >> 6) != 3 && (modrm & 7) == 4;
    if (needsSib && modrmAt + 1 >= limit) return Fail(d);
    const std::uint8_t sib = needsSib ? code[modrmAt + 1] : 0;
    length = opcodeLength + 1 + AddressBytes(modrm, sib, address16) +
             ImmediateAfterModRM(d.TwoByteMap, threeByte3A, d.Opcode, (modrm >> 3) & 7, d.OperandSize16);
  } else if (!d.TwoByteMap && d.Opcode >= 0xA0 && d.Opcode <= 0xA3) {
    // The memory offset of these moves has the address size, not the operand size.
    length = opcodeLength + (address16 ? 2 : 4);
  } else {
    length = cls + opcodeLength;
    if (length > opcodeLength + 6) length -= d.OperandSize16 ? 9 : 7;
  }
  length += d.PrefixLength;
  if (length > limit) return Fail(d);
  d.Length = length;
  d.Decoded = true;
  return d;
}

std::uint32_t RoutineLength(const std::uint8_t* start, std::size_t maximum) {
  std::size_t at = 0;
  while (at < maximum) {
    const TDecodedInstruction d = DecodeInstruction(start + at, maximum - at);
    if (!d.Decoded) return 1;
    at += d.Length;
    if (!d.TwoByteMap && (d.Opcode == 0xC2 || d.Opcode == 0xC3 || d.Opcode == 0xCA || d.Opcode == 0xCB))
      break;
  }
  return static_cast<std::uint32_t>(at);
}
