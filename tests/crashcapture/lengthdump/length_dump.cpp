// Writes, for every offset of the input file, the length our decoder measures for the
// instruction starting there (0 when it cannot decode one), one byte per offset, into the
// output file. check_lengths.py sets these against other disassemblers.
#include <cstdio>
#include <vector>

#include "crash/capture/base/EHookLength.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) return 1;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(in);
  std::vector<std::uint8_t> lengths(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const TDecodedInstruction d = DecodeInstruction(bytes.data() + i, bytes.size() - i);
    lengths[i] = d.Decoded ? static_cast<std::uint8_t>(d.Length) : 0;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) return 1;
  const bool written = std::fwrite(lengths.data(), 1, lengths.size(), out) == lengths.size();
  return std::fclose(out) == 0 && written ? 0 : 1;
}
