#pragma once
// Internal to the disassembler: the opcode templates.
//
// A template is a mnemonic padded to eight characters and its operands, with escapes:
//   "#" method type separator  an operand (the separator character goes with it)
//     methods: E ModR/M register or memory, M memory only, R register by r/m, G register by
//     reg, S segment register by reg, C/D control/debug register by reg, P MMX register by reg,
//     Q MMX register by r/m or memory, N MMX register by r/m only, I unsigned immediate,
//     H signed immediate, J relative target (separator "j" jump, "c" call), O direct memory
//     offset, A far pointer
//     types: b 1, w 2, d 4, q 8, s 6, t 10, v operand size, a twice the operand size,
//     p operand size + 2, r 2 in memory but the operand size for a register, blank: no size
//   "@" letter character  a decision:
//     c2 the two-byte map; f0-f7 the x87 escape D8+n; gX the group X (A-Z, then a-z) by the
//     reg field; hX the group X, or the one after it for a register form; eC "e" before C for 32-bit operands;
//     aC "e" before C for 32-bit addresses; o2/o4/o8 the size suffix b/w, w/d, d/q;
//     pS segment override S (e c s d f g); so/sa operand-/address-size prefix; rl/rn/rr the
//     lock, repne and rep prefixes; "m " the size word on again; "x " an MMX form (a 66, F2 or
//     F3 prefix makes it another instruction); "z " an F2 or F3 prefix makes it another one
//   "%c"  not a valid instruction
#include <cstdint>

extern const char* const kDisAsmOneByte[256];
extern const char* const kDisAsmTwoByte[256];
// Eight templates per group, by the reg field; group "A" first.
extern const char* const kDisAsmGroups[];
extern const unsigned kDisAsmGroupCount;
// The x87 template of escape D8 + `escape` for the ModR/M byte: the memory form by the reg
// field, the register form by the whole byte from C0.
const char* DisAsmX87Template(unsigned escape, std::uint8_t modrm);
