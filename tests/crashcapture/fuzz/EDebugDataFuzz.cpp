// libFuzzer target of the compiled-in data block's readers. The first byte chooses the input's
// use: a whole block (a resource, or with bit 1 the end of a file it is appended to), whose
// options and debug data then go where the facility takes them (the
// options read under the block's version, the debug data indexed under it), or compact debug
// data alone read under a names version the byte picks. Whatever builds an index must answer
// every offset as the stored-order lookup does. The seeds' names are enciphered under "fuzz".
#include <cstdlib>

#include "crash/capture/debuginfo/EDebugData.h"
#include "crash/capture/base/EOptionsStream.h"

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

void CheckIndex(const std::uint8_t* data, std::size_t size, const TVDNameKey& key) {
  TVDDebugIndex index;
  if (!index.Build(data, size, key, Framed)) return;
  // Far enough to reach into the code of the seeds' units.
  for (std::int64_t offset = -2; offset < 0x1800; offset += 5) Compare(index, data, size, key, offset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    TVDDataBlock block;
    const bool read = data[0] & 2 ? ReadAppendedDataBlock(data + 1, size - 1, true, block)
                                  : ReadDataBlock(data + 1, size - 1, true, block);
    if (!read) return 0;
    TVidedoOptionsData options;
    ReadOptionsStream(block.Options.data(), block.Options.size(), block.Version, options);
    CheckIndex(block.DebugData.data(), block.DebugData.size(), TVDNameKey{block.Version, true, "fuzz"});
    return 0;
  }
  static const std::uint16_t kVersions[] = {404, 422, 450, 501, 6020};
  CheckIndex(data + 1, size - 1, TVDNameKey{kVersions[(data[0] >> 1) % 5], (data[0] & 0x10) != 0, "fuzz"});
  return 0;
}
