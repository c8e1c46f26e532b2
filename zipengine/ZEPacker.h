#pragma once
// Reading and compressing one whole file in memory, as the engine's workers do ahead of the
// archive writer.
#include <cstdint>
#include <string>

#include <zlib.h>

namespace ze {

struct ZEPackJob {
  std::wstring Path;
  int Level = 9;
  bool Deflate = true;
  bool Encrypt = false;
  std::string Password;
  unsigned char CheckByte = 0;
  unsigned char Random[11] = {};  // the encryption header's filler
  // Results.
  std::string Data;  // as stored in the archive, encryption header included
  std::uint32_t CRC = 0;
  std::uint64_t USize = 0;
  bool Deflated = false;
  int Error = 0;  // an engine error code when the file could not be read
};

// What a worker keeps between files: its buffers and its deflate state, so that a file costs no
// allocation but the result's own (large allocations are slow under some systems' heaps).
class ZEPackContext {
public:
  ZEPackContext() = default;
  ZEPackContext(const ZEPackContext&) = delete;
  ZEPackContext& operator=(const ZEPackContext&) = delete;
  ~ZEPackContext();
  void Pack(ZEPackJob& job);

private:
  std::string in_, out_;
  z_stream z_{};
  int level_ = -1;
};

}  // namespace ze
