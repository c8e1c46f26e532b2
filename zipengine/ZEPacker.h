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

// One piece of a large file's deflate stream, primed with the end of the piece before it and
// ended so that the pieces written one after another make a single stream.
struct ZEBlockJob {
  std::string In;  // the previous piece's last bytes (the dictionary), then this piece
  std::size_t Primer = 0;  // how many bytes in front of In are the dictionary
  bool Last = false;
  int Level = 9;
  // Results.
  std::string Out;
  int Error = 0;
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
  void Pack(ZEBlockJob& job);

private:
  bool Ready(int level);

  std::string in_, out_;
  z_stream z_{};
  int level_ = -1;
};

}  // namespace ze
