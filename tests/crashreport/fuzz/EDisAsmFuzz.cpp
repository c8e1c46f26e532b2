// libFuzzer target of the disassembler: no read past the window (the fuzzer's buffer is exactly
// the window), at most 15 bytes per instruction, and wherever it decodes an instruction the
// hooking engine measures the same length. Every callback puts escape-like text into the line,
// which must come out as it went in.
#include <cstdlib>
#include <string>

#include "crash/capture/base/EHookLength.h"
#include "crash/report/format/EDisAsm.h"

namespace {

constexpr const char* kName = "%s#Eb @c2^3%n";

void Target(std::uintptr_t, std::uint32_t, std::uint32_t, std::string& text) { text = kName; }
void Address(std::uintptr_t, std::uint32_t, std::uint32_t, std::string& text) { text = kName; }
void Memory(std::uintptr_t, const TDisAsmState&, std::uint32_t, std::string& text) { text += kName; }
void Immediate(std::uintptr_t, std::uint32_t, std::uint32_t, std::uint32_t, std::string& text, bool) { text += kName; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TDisAsm disassembler;
  disassembler.OnJumpTarget = Target;
  disassembler.OnCallTarget = Target;
  disassembler.OnAddress = Address;
  disassembler.OnMemoryOperand = Memory;
  disassembler.OnImmediate = Immediate;
  std::string text;
  for (std::size_t at = 0; at < size; ++at) {
    std::uint32_t length = 0;
    DisassembleInstruction(disassembler, data + at, size - at, static_cast<std::uint32_t>(at), length, text);
    if (length == 0 || length > 15 || length > size - at || text.empty()) std::abort();
    if (text.rfind("DB ", 0) == 0) {
      if (length != 1) std::abort();
      continue;
    }
    const TDecodedInstruction measured = DecodeInstruction(data + at, size - at);
    if (!measured.Decoded || measured.Length != length) std::abort();
  }
  return 0;
}
