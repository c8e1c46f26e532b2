#pragma once
// Length of one 32-bit x86 instruction, the measure the hooking engine uses to copy whole
// instructions into a trampoline and to find the end of a routine. Pure byte work: built for
// the program and for the host checks.
#include <cstddef>
#include <cstdint>

struct TDecodedInstruction {
  std::uint32_t Length = 1;        // 1 for an undecodable byte
  bool Decoded = false;            // false: an opcode outside the maps, or the bytes ran out
  std::uint32_t PrefixLength = 0;  // prefix bytes before the opcode
  bool TwoByteMap = false;         // the opcode followed 0x0F
  std::uint8_t Opcode = 0;         // the opcode byte within its map
  bool OperandSize16 = false;      // a 0x66 prefix was seen
};

// Decodes the instruction at `code`, reading no more than `available` bytes.
TDecodedInstruction DecodeInstruction(const std::uint8_t* code, std::size_t available);

// The bytes up to and including the first return (C2, C3, CA, CB of the one-byte map) within
// `maximum` bytes; `maximum` when no return comes before; 0 for a maximum of 0; 1 when an
// instruction cannot be decoded.
std::uint32_t RoutineLength(const std::uint8_t* start, std::size_t maximum);
