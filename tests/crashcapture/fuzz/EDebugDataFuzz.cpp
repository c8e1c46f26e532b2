// libFuzzer target of the compiled-in data block's readers. The first byte chooses the input's
// use: a whole block (its compressed parts rarely inflate, so the headers' lengths are what is
// reached), or compact debug data read under a names version the byte picks. Whatever builds an
// index must answer every offset as the stored-order lookup does.
#include <cstdlib>

#include "crash/capture/debuginfo/EDebugData.h"

namespace {

bool Framed(std::int64_t offset) { return offset % 3 == 0; }

void Compare(const TVDDebugIndex& index, const std::uint8_t* data, std::size_t size, const TVDNameKey& key,
             std::int64_t offset) {
  TVDPlace indexed, linear;
  const bool inIndex = index.Find(offset, indexed);
  if (inIndex != FindInDebugData(data, size, key, Framed, offset, linear)) std::abort();
  if (inIndex &&
      (indexed.UnitName != linear.UnitName || indexed.ProcedureName != linear.ProcedureName ||
       indexed.ClassName != linear.ClassName || indexed.Line != linear.Line || indexed.LineOffset != linear.LineOffset))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    TVDDataBlock block;
    ReadDataBlock(data + 1, size - 1, true, block);
    return 0;
  }
  static const std::uint16_t kVersions[] = {404, 422, 450, 501, 6020};
  const TVDNameKey key{kVersions[(data[0] >> 1) % 5], (data[0] & 0x10) != 0, "fuzz"};
  TVDDebugIndex index;
  if (!index.Build(data + 1, size - 1, key, Framed)) return 0;
  for (std::int64_t offset = -2; offset < 300; offset += 7) Compare(index, data + 1, size - 1, key, offset);
  return 0;
}
