// Disassembles a file of code bytes for check_disasm.py and the benchmark. One line per
// instruction: offset, our length, the hooking engine's length (0: it cannot decode there),
// the text, tab-separated.
//
//   disasm_dump INPUT OUTPUT [BASE]        linear sweep from the start; BASE: address of byte 0
//   disasm_dump INPUT OUTPUT BASE RECORD   one instruction at every multiple of RECORD bytes,
//                                          decoded within its record
//   disasm_dump --text INPUT OUTPUT BASE   linear sweep, only the texts (what a listing costs)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crash/capture/base/EHookLength.h"
#include "crash/report/format/EDisAsm.h"

namespace {

bool ReadFile(const char* name, std::vector<std::uint8_t>& bytes) {
  std::FILE* in = std::fopen(name, "rb");
  if (!in) return false;
  std::uint8_t chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  return std::fclose(in) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool textOnly = argc > 1 && std::strcmp(argv[1], "--text") == 0;
  if (textOnly) {
    --argc;
    ++argv;
  }
  if (argc < 3 || argc > 5) return 2;
  std::vector<std::uint8_t> code;
  if (!ReadFile(argv[1], code)) return 1;
  const auto base = static_cast<std::uint32_t>(argc > 3 ? std::strtoul(argv[3], nullptr, 0) : 0);
  const std::size_t record = argc > 4 ? std::strtoul(argv[4], nullptr, 0) : 0;
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) return 1;
  const TDisAsm disassembler;
  std::string text, line;
  std::uint32_t size = 0;
  for (std::size_t at = 0; at < code.size(); at += record ? record : size) {
    const std::size_t available = record ? std::min(record, code.size() - at) : code.size() - at;
    DisassembleInstruction(disassembler, code.data() + at, available, base + static_cast<std::uint32_t>(at), size,
                           text);
    if (textOnly) {
      line = text;
    } else {
      const TDecodedInstruction decoded = DecodeInstruction(code.data() + at, available);
      line = std::to_string(at) + '\t' + std::to_string(size) + '\t' +
             std::to_string(decoded.Decoded ? decoded.Length : 0) + '\t' + text;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
