#pragma once
// One x86 instruction of 32-bit code (with the 16-bit operand and address size prefixes, x87 and
// MMX) as a line of Intel-syntax text, for the report's assembler listing. Pure byte work on a
// window the caller copied from readable memory: nothing outside it is ever read, so a window
// that ends inside an instruction gives a "DB" line instead of a read past its end.
#include <cstddef>
#include <cstdint>
#include <string>

// What the decoder knows of the instruction so far; the memory-operand callback sees it.
struct TDisAsmState {
  std::uint32_t Address = 0;      // of the instruction's first byte in the process
  std::uint32_t Size = 0;         // bytes read so far
  std::uint32_t OperandSize = 4;  // 2 after an operand-size prefix
  std::uint32_t AddressSize = 4;  // 2 after an address-size prefix
  std::uint32_t Width = 0;        // of the operand being expanded, in bytes
  const char* Segment = nullptr;  // override: "es" ... "gs"
  bool ModRMRead = false;
  std::uint8_t ModRM = 0;
  bool SibRead = false;
  std::uint8_t Sib = 0;
  int BaseRegister = -1;   // -1: none
  int IndexRegister = -1;  // -1: none
  std::uint32_t Scale = 1;
  bool SizeWord = true;  // whether "byte ptr " and kin are written
};

// Every callback may replace `text`, the operand's text; what it writes is taken as it is.
// A relative target: the instruction's address and the absolute target.
using TDisAsmTargetCallback = void (*)(std::uintptr_t userData, std::uint32_t instruction, std::uint32_t target,
                                       std::string& text);
// A 32-bit address or displacement: where it lies in the process and its value.
using TDisAsmAddressCallback = void (*)(std::uintptr_t userData, std::uint32_t position, std::uint32_t value,
                                        std::string& text);
// After each memory operand (ModR/M or direct offset), with its width in bytes.
using TDisAsmMemoryCallback = void (*)(std::uintptr_t userData, const TDisAsmState& state, std::uint32_t width,
                                       std::string& text);
// An immediate: where it lies, its size in bytes, its value (sign-extended when signed).
using TDisAsmImmediateCallback = void (*)(std::uintptr_t userData, std::uint32_t position, std::uint32_t size,
                                          std::uint32_t value, std::string& text, bool isSigned);

class TDisAsm {
public:
  TDisAsmTargetCallback OnJumpTarget = nullptr;
  TDisAsmTargetCallback OnCallTarget = nullptr;
  TDisAsmAddressCallback OnAddress = nullptr;
  TDisAsmMemoryCallback OnMemoryOperand = nullptr;
  TDisAsmImmediateCallback OnImmediate = nullptr;
  std::uintptr_t UserData = 0;
};

// Decodes the instruction at `code`, a copy of the bytes at `address` holding `available`
// bytes, into `text`; `size` is its length. An invalid opcode, more than 15 bytes, or bytes that
// run out give "DB      $xx" of the first byte and a size of 1.
void DisassembleInstruction(const TDisAsm& disassembler, const std::uint8_t* code, std::size_t available,
                            std::uint32_t address, std::uint32_t& size, std::string& text);
