#pragma once
// Reads and compresses whole files on worker threads, ahead of the archive writer, which takes
// the results in the order it asked for them. Workers never call back to the caller.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ze {

struct ZEPackJob {
  std::wstring Path;
  int Level = 9;
  bool Deflate = true;
  bool Encrypt = false;
  std::string Password;
  unsigned char CheckByte = 0;
  std::uint32_t Seed = 0;
  // Results.
  std::string Data;  // as stored in the archive, encryption header included
  std::uint32_t CRC = 0;
  std::uint64_t USize = 0;
  bool Deflated = false;
  int Error = 0;  // an engine error code when the file could not be read
};

class ZEPacker {
public:
  explicit ZEPacker(unsigned threads);
  ~ZEPacker();
  ZEPacker(const ZEPacker&) = delete;
  ZEPacker& operator=(const ZEPacker&) = delete;

  // Queues a job; its number is the order of submission.
  std::size_t Submit(ZEPackJob job);
  // Waits for a job; the packer keeps it until Release.
  ZEPackJob& Wait(std::size_t ticket);
  void Release(std::size_t ticket);

private:
  struct Slot {
    ZEPackJob Job;
    bool Done = false;
  };
  struct Context;
  void Work();
  static void Pack(ZEPackJob& job, Context& ctx);

  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::deque<std::size_t> queue_;
  std::vector<std::unique_ptr<Slot>> slots_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace ze
