/*
 * Decodes one x86 instruction by expanding text templates from the opcode tables into a line of
 * text. TExpander reads every byte through Fetch, which stops at the end of the copied window and
 * at 15 bytes. Expand copies plain template characters to Out, hands "#" operands to Operand and
 * "@" decisions to Decide; a decision may fetch another byte and expand a further template
 * (prefixes, the two-byte map, groups, x87). The decoding state lives in S, which the memory
 * callback also sees; ModR/M and SIB are read once and shared by later operands. Text adds the
 * prefix words and inserts size words at recorded positions once expansion is done.
 */
#include "crash/report/format/EDisAsm.h"

#include "crash/report/format/EDisAsmTables.h"

namespace {

// No instruction is longer, prefixes included; the processor refuses longer ones.
constexpr std::uint32_t kMaxInstruction = 15;

constexpr const char* kRegisters8[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
constexpr const char* kRegisters16[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
constexpr const char* kRegisters32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
constexpr const char* kSegments[6] = {"es", "cs", "ss", "ds", "fs", "gs"};
constexpr const char* kAddresses16[8] = {"bx+si", "bx+di", "bp+si", "bp+di", "si", "di", "bp", "bx"};

// Writes the lowest `digits` nibbles, most significant first: 0x1234 with 8 digits gives
// "00001234".
void AppendHex(std::string& text, std::uint32_t value, unsigned digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (unsigned n = digits; n-- > 0;) text += kDigits[(value >> (4 * n)) & 0xF];
}

std::string Hex(const char* lead, std::uint32_t value, unsigned digits) {
  std::string text = lead;
  AppendHex(text, value, digits);
  return text;
}

// "+$xx" or "-$xx" of a value read with `bytes` bytes and sign-extended.
std::string SignedHex(std::int32_t value, unsigned bytes) {
  // Negating as unsigned keeps the most negative value representable: -128 from one byte gives
  // "-$80".
  const std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  return Hex(value < 0 ? "-$" : "+$", magnitude, bytes * 2);
}

std::int32_t SignExtend(std::uint32_t value, unsigned bytes) {
  if (bytes >= 4) return static_cast<std::int32_t>(value);
  // Flipping and then subtracting the sign bit extends it: for one byte, 0xF0 becomes 0x70 - 0x80
  // = -16, while 0x10 stays 16.
  const std::uint32_t sign = 1u << (bytes * 8 - 1);
  return static_cast<std::int32_t>((value ^ sign) - sign);
}

// One instruction's expansion: templates are scanned left to right into `Out`, and operand texts
// are appended as they are, never scanned again, whatever a callback or a symbol put into them.
class TExpander {
public:
  // The window is cut to 15 bytes, so Fetch fails at whichever comes first: the end of the copied
  // bytes or the instruction limit.
  TExpander(const TDisAsm& disassembler, const std::uint8_t* code, std::size_t available, std::uint32_t address)
      : Dis(disassembler),
        Code(code),
        Limit(available < kMaxInstruction ? static_cast<std::uint32_t>(available) : kMaxInstruction) {
    S.Address = address;
  }

  // Decodes the instruction; false when it is not one (or the window ends inside it).
  bool Run() {
    std::uint8_t opcode = 0;
    if (!Fetch(opcode)) return false;
    // Prefixes and escapes fetch further bytes and expand further templates, all from inside this
    // one call.
    Expand(kDisAsmOneByte[opcode]);
    return !Invalid;
  }

  std::uint32_t Size() const { return S.Size; }

  std::string Text() {
    std::string text;
    if (Lock) text += "lock ";
    if (Repeat == 0xF2) text += "repne ";
    if (Repeat == 0xF3) text += "rep ";
    if (S.SizeWord) {
      // Each recorded position is an offset in Out just before an operand's text. Inserting from
      // the last one backwards keeps the earlier offsets valid. Nothing is inserted when an
      // operand cleared the size word and nothing turned it back on.
      for (unsigned n = MemoryCount; n-- > 0;) Out.insert(Memory[n].At, SizeWord(Memory[n].Width));
    }
    text += Out;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

private:
  struct TMemoryOperand {
    std::size_t At;
    std::uint32_t Width;
  };

  const TDisAsm& Dis;
  const std::uint8_t* Code;
  const std::uint32_t Limit;
  TDisAsmState S;
  std::string Out;
  bool Invalid = false;
  bool Lock = false;
  std::uint8_t Repeat = 0;  // 0xF2 or 0xF3
  // Where the size words of up to two ModR/M memory operands go in Out, and their widths.
  TMemoryOperand Memory[2] = {};
  unsigned MemoryCount = 0;

  static const char* SizeWord(std::uint32_t width) {
    switch (width) {
      case 1:
        return "byte ptr ";
      case 2:
        return "word ptr ";
      case 4:
        return "dword ptr ";
      case 8:
        return "qword ptr ";
      case 10:
        return "tbyte ptr ";
      default:
        return "";
    }
  }

  // Every byte is read here: within the window, and within the 15 bytes of an instruction.
  bool Fetch(std::uint8_t& byte) {
    // S.Size doubles as the offset of the next byte. Positions handed to callbacks are therefore
    // S.Address + S.Size, taken just before a fetch.
    if (S.Size >= Limit) {
      Invalid = true;
      return false;
    }
    byte = Code[S.Size++];
    return true;
  }

  // A little-endian value of `bytes` bytes.
  bool FetchValue(unsigned bytes, std::uint32_t& value) {
    value = 0;
    for (unsigned n = 0; n < bytes; ++n) {
      std::uint8_t byte = 0;
      if (!Fetch(byte)) return false;
      value |= static_cast<std::uint32_t>(byte) << (8 * n);
    }
    return true;
  }

  bool FetchModRM() {
    // Read once: a group decision and each later operand of the same instruction reuse the byte.
    if (!S.ModRMRead) {
      if (!Fetch(S.ModRM)) return false;
      S.ModRMRead = true;
    }
    return true;
  }

  unsigned Mod() const { return S.ModRM >> 6; }
  unsigned Reg() const { return (S.ModRM >> 3) & 7u; }
  unsigned RM() const { return S.ModRM & 7u; }

  void Expand(const char* t) {
    while (*t && !Invalid) {
      // Invalid also ends the scan, so nothing after a failure is read or written.
      if (t[0] == '%' && t[1] == 'c') {
        Invalid = true;
      } else if (t[0] == '#' && t[1] && t[2]) {
        Operand(t[1], t[2], t[3]);
        // When the fourth character is the template's terminating NUL, only three are skipped, so
        // the loop stops there instead of reading past the template.
        t += t[3] ? 4 : 3;
      } else if (t[0] == '@' && t[1] && t[2]) {
        const char letter = t[1], argument = t[2];
        t += 3;
        Decide(letter, argument);
      } else {
        Out += *t++;
      }
    }
  }

  void ExpandNext(const char* const* map) {
    std::uint8_t opcode = 0;
    // A missing byte leaves Invalid set by Fetch, so the instruction becomes a DB line.
    if (Fetch(opcode)) Expand(map[opcode]);
  }

  void Decide(char letter, char argument) {
    switch (letter) {
      case 'c':
        ExpandNext(kDisAsmTwoByte);
        break;
      case 'f':
        if (FetchModRM()) Expand(DisAsmX87Template(static_cast<unsigned>(argument - '0'), S.ModRM));
        break;
      case 'g':
      case 'h': {
        if (!FetchModRM()) break;
        // 'A'..'Z' give groups 0-25 and 'a' onwards 26 and up. For "@hC", a register form (mod 3)
        // takes group 3 instead of 2.
        unsigned group =
            argument >= 'a' ? 26u + static_cast<unsigned>(argument - 'a') : static_cast<unsigned>(argument - 'A');
        if (letter == 'h' && Mod() == 3) ++group;
        if (group >= kDisAsmGroupCount) {
          Invalid = true;
          break;
        }
        Expand(kDisAsmGroups[group * 8 + Reg()]);
        break;
      }
      case 'e':
        if (S.OperandSize == 4) Out += 'e';
        Out += argument;
        break;
      case 'a':
        if (S.AddressSize == 4) Out += 'e';
        Out += argument;
        break;
      case 'o': {
        const bool narrow = S.OperandSize == 2;
        // Argument '2' gives b or w, '4' gives w or d, and anything else d or q; the first of each
        // pair applies after an operand-size prefix.
        Out += argument == '2' ? (narrow ? 'b' : 'w') : argument == '4' ? (narrow ? 'w' : 'd') : (narrow ? 'd' : 'q');
        break;
      }
      case 'p':
        // Any letter other than e, c, s, d or f selects gs. The override stays in S for the memory
        // operands of the instruction that follows.
        S.Segment = argument == 'e'   ? kSegments[0]
                    : argument == 'c' ? kSegments[1]
                    : argument == 's' ? kSegments[2]
                    : argument == 'd' ? kSegments[3]
                    : argument == 'f' ? kSegments[4]
                                      : kSegments[5];
        ExpandNext(kDisAsmOneByte);
        break;
      case 's':
        if (argument == 'o') S.OperandSize = 2;
        if (argument == 'a') S.AddressSize = 2;
        // Prefixes chain through ExpandNext and each costs one of the 15 bytes, so a long run of
        // prefixes ends invalid at the limit.
        ExpandNext(kDisAsmOneByte);
        break;
      case 'r': {
        if (argument == 'l') Lock = true;
        if (argument == 'n') Repeat = 0xF2;
        if (argument == 'r') Repeat = 0xF3;
        std::uint8_t opcode = 0;
        if (!Fetch(opcode)) break;
        // F3 90 is its own instruction, not a repeated nop.
        if (opcode == 0x90 && Repeat == 0xF3) {
          Repeat = 0;
          Out += "pause";
        } else {
          Expand(kDisAsmOneByte[opcode]);
        }
        break;
      }
      case 'm':
        S.SizeWord = true;
        break;
      case 'x':
        // An operand-size, F2 or F3 prefix makes the MMX opcode another instruction, so this form
        // is refused and the listing shows a DB line.
        if (S.OperandSize == 2 || Repeat != 0) Invalid = true;
        break;
      case 'z':
        if (Repeat != 0) Invalid = true;
        break;
      default:
        Invalid = true;
    }
  }

  std::uint32_t WidthOf(char type) const {
    switch (type) {
      case 'b':
        return 1;
      case 'w':
        return 2;
      case 'd':
        return 4;
      case 'q':
        return 8;
      case 's':
        return 6;
      case 't':
        return 10;
      case 'v':
        return S.OperandSize;
      case 'a':
        // 'a' gives 8 bytes, or 4 after an operand-size prefix; 'p' gives 6, or 4. A blank or
        // unknown type gives 0.
        return S.OperandSize * 2;
      case 'p':
        return S.OperandSize + 2;
      case 'r':
        return RegisterForm() ? S.OperandSize : 2;
      default:
        return 0;
    }
  }

  bool RegisterForm() const { return S.ModRMRead && Mod() == 3; }

  void Register(unsigned number, std::uint32_t width) {
    switch (width) {
      case 1:
        Out += kRegisters8[number];
        break;
      case 2:
        Out += kRegisters16[number];
        break;
      case 4:
        Out += kRegisters32[number];
        break;
      // Widths of 0, 6, 8 and 10 have no general register name, so such a register form marks the
      // instruction invalid.
      default:
        Invalid = true;
    }
  }

  void Numbered(const char* lead, unsigned number) {
    Out += lead;
    // The number is a 3-bit field, so it is one digit: reg 3 gives "C3".
    Out += static_cast<char>('0' + number);
  }

  void Operand(char method, char type, char separator) {
    // A blank type is an operand without a size: no size word is written unless a later "@m "
    // turns it back on.
    if (type == ' ') S.SizeWord = false;
    switch (method) {
      case 'E':
      case 'M':
      case 'R':
      case 'G':
      case 'S':
      case 'C':
      case 'D':
      case 'P':
      case 'Q':
      case 'N':
        // These methods need the ModR/M byte; a failed fetch has already set Invalid, so nothing
        // is written.
        if (!FetchModRM()) return;
        break;
      default:
        break;
    }
    const std::uint32_t width = WidthOf(type);
    // Set before any callback runs, so the memory callback's state carries this operand's width.
    S.Width = width;
    switch (method) {
      case 'E':
        if (Mod() == 3) {
          Register(RM(), width);
        } else {
          MemoryOperand(width);
        }
        break;
      case 'M':
        if (Mod() == 3) {
          Invalid = true;
        } else {
          MemoryOperand(width);
        }
        break;
      case 'R':
        Register(RM(), width);
        break;
      case 'G':
        // A register operand names its own size, so the memory operand beside it needs no "dword
        // ptr".
        S.SizeWord = false;
        Register(Reg(), width);
        break;
      case 'S':
        S.SizeWord = false;
        // Reg values 6 and 7 name no segment register.
        if (Reg() > 5) {
          Invalid = true;
        } else {
          Out += kSegments[Reg()];
        }
        break;
      case 'C':
        S.SizeWord = false;
        Numbered("C", Reg());
        break;
      case 'D':
        S.SizeWord = false;
        Numbered("D", Reg());
        break;
      case 'P':
        S.SizeWord = false;
        Numbered("MM", Reg());
        break;
      case 'Q':
      case 'N':
        if (Mod() == 3) {
          S.SizeWord = false;
          Numbered("MM", RM());
        } else if (method == 'Q') {
          MemoryOperand(width);
        } else {
          Invalid = true;
        }
        break;
      case 'I':
      case 'H':
        Immediate(width, method == 'H');
        break;
      case 'J':
        RelativeTarget(width, separator == 'c');
        break;
      case 'O':
        DirectOffset(width);
        break;
      case 'A':
        FarPointer();
        break;
      default:
        Out += "???";
    }
  }

  void Immediate(std::uint32_t width, bool isSigned) {
    // Taken before the fetch, so the callback gets the address of the immediate's first byte.
    const std::uint32_t position = S.Address + S.Size;
    std::uint32_t value = 0;
    if (!FetchValue(width, value)) return;
    std::string text;
    // Signed: the byte 0xFE gives the text "-$02", and the value 0xFFFFFFFE goes to the callback.
    if (isSigned) {
      const std::int32_t extended = SignExtend(value, width);
      text = SignedHex(extended, width);
      value = static_cast<std::uint32_t>(extended);
    } else {
      text = Hex("$", value, width * 2);
    }
    if (Dis.OnImmediate) Dis.OnImmediate(Dis.UserData, position, width, value, text, isSigned);
    Out += text;
  }

  void RelativeTarget(std::uint32_t width, bool call) {
    std::uint32_t raw = 0;
    if (!FetchValue(width, raw)) return;
    const std::int32_t displacement = SignExtend(raw, width);
    // The target is relative to the next instruction: EB FE at 0x401000 has size 2 and
    // displacement -2, so the target is 0x401000. After an operand-size prefix, only the low 16
    // bits count.
    std::uint32_t target = S.Address + S.Size + static_cast<std::uint32_t>(displacement);
    if (S.OperandSize == 2) target &= 0xFFFF;
    std::string text = SignedHex(displacement, width);
    const TDisAsmTargetCallback callback = call ? Dis.OnCallTarget : Dis.OnJumpTarget;
    if (callback) callback(Dis.UserData, S.Address, target, text);
    Out += text;
  }

  // A 32-bit address or displacement, offered to the address callback.
  bool Address32(std::string& text) {
    const std::uint32_t position = S.Address + S.Size;
    std::uint32_t value = 0;
    if (!FetchValue(4, value)) return false;
    std::string address = Hex("$", value, 8);
    if (Dis.OnAddress) Dis.OnAddress(Dis.UserData, position, value, address);
    text += address;
    return true;
  }

  void SegmentPrefix(std::string& text) const {
    if (S.Segment) {
      text += S.Segment;
      text += ':';
    }
  }

  void FinishMemory(std::string& text, std::uint32_t width, bool sizeWord) {
    if (Dis.OnMemoryOperand) Dis.OnMemoryOperand(Dis.UserData, S, width, text);
    // Out.size() is where the operand text will start; only the first two memory operands get a
    // size word.
    if (sizeWord && MemoryCount < 2) Memory[MemoryCount++] = {Out.size(), width};
    Out += text;
  }

  void MemoryOperand(std::uint32_t width) {
    std::string text;
    SegmentPrefix(text);
    text += '[';
    if (S.AddressSize == 2 ? !Memory16(text) : !Memory32(text)) return;
    text += ']';
    FinishMemory(text, width, true);
  }

  bool Memory32(std::string& text) {
    const unsigned mod = Mod();
    bool displacement32 = mod == 2;
    bool any = false;
    // r/m 4 means a SIB byte follows. In the SIB byte, base 5 with mod 0 means no base and a
    // 32-bit displacement, and index 4 means no index.
    if (RM() == 4) {
      if (!S.SibRead) {
        if (!Fetch(S.Sib)) return false;
        S.SibRead = true;
      }
      const unsigned base = S.Sib & 7u, index = (S.Sib >> 3) & 7u;
      // The scale comes from the top two bits: 1, 2, 4 or 8. For example, ModR/M 0x44, SIB 0x88
      // and byte 0x10 give "[eax+ecx*4+$10]".
      S.Scale = 1u << (S.Sib >> 6);
      if (base == 5 && mod == 0) {
        displacement32 = true;
      } else {
        S.BaseRegister = static_cast<int>(base);
        text += kRegisters32[base];
        any = true;
      }
      if (index != 4) {
        S.IndexRegister = static_cast<int>(index);
        if (any) text += '+';
        text += kRegisters32[index];
        if (S.Scale > 1) {
          text += '*';
          text += static_cast<char>('0' + S.Scale);
        }
        any = true;
      }
    } else if (RM() == 5 && mod == 0) {
      // r/m 5 with mod 0 is a bare 32-bit address, with no base register.
      displacement32 = true;
    } else {
      S.BaseRegister = static_cast<int>(RM());
      text += kRegisters32[RM()];
      any = true;
    }
    // mod 1 adds a signed byte. mod 2 and the no-base cases add a 32-bit value, which is offered
    // to the address callback.
    if (mod == 1) {
      std::uint32_t raw = 0;
      if (!FetchValue(1, raw)) return false;
      text += SignedHex(SignExtend(raw, 1), 1);
    } else if (displacement32) {
      if (any) text += '+';
      if (!Address32(text)) return false;
    }
    return true;
  }

  bool Memory16(std::string& text) {
    const unsigned mod = Mod();
    std::uint32_t raw = 0;
    // mod 0 with r/m 6 is a bare 16-bit address instead of [bp].
    if (mod == 0 && RM() == 6) {
      if (!FetchValue(2, raw)) return false;
      text += Hex("$", raw, 4);
      return true;
    }
    text += kAddresses16[RM()];
    if (mod == 1) {
      if (!FetchValue(1, raw)) return false;
      text += SignedHex(SignExtend(raw, 1), 1);
    } else if (mod == 2) {
      // A 16-bit address has a 16-bit displacement: reading four bytes would take the next
      // instruction's bytes (or bytes past the window) into this one.
      if (!FetchValue(2, raw)) return false;
      text += Hex("+$", raw, 4);
    }
    return true;
  }

  void DirectOffset(std::uint32_t width) {
    std::string text;
    SegmentPrefix(text);
    text += '[';
    // A direct offset has no ModR/M byte: its length follows the address size, and no size word is
    // recorded for it.
    if (S.AddressSize == 2) {
      std::uint32_t raw = 0;
      if (!FetchValue(2, raw)) return;
      text += Hex("$", raw, 4);
    } else if (!Address32(text)) {
      return;
    }
    text += ']';
    FinishMemory(text, width, false);
  }

  void FarPointer() {
    std::uint32_t offset = 0, segment = 0;
    // The offset comes first in memory and the segment after it, yet the text is written
    // segment:offset. Offset 0x00401000 with segment 0x0008 gives "$0008:$00401000".
    if (!FetchValue(S.OperandSize, offset) || !FetchValue(2, segment)) return;
    Out += Hex("$", segment, 4);
    Out += ':';
    Out += Hex("$", offset, S.OperandSize * 2);
  }
};

}  // namespace

void DisassembleInstruction(const TDisAsm& disassembler, const std::uint8_t* code, std::size_t available,
                            std::uint32_t address, std::uint32_t& size, std::string& text) {
  // An empty window has no first byte for a DB line, so it gives size 0 and empty text.
  if (available == 0) {
    size = 0;
    text.clear();
    return;
  }
  TExpander expander(disassembler, code, available, address);
  if (expander.Run()) {
    size = expander.Size();
    text = expander.Text();
  } else {
    // Size 1 lets a listing step past the byte and go on at the next address.
    size = 1;
    text = Hex("DB      $", code[0], 2);
  }
}
