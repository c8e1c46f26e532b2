#pragma once
// Worker threads that run tasks ahead of the engine's own thread, which takes them back in the
// order it handed them out. Tasks never call back to the caller and must not throw. A task not
// yet started when the pool ends is dropped: a caller that needs its work waits for its ticket.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ze {

class ZEPool {
public:
  // The task gets the number of the worker running it (0 .. Threads() - 1).
  using Task = std::function<void(unsigned worker)>;

  explicit ZEPool(unsigned threads);
  ~ZEPool();
  ZEPool(const ZEPool&) = delete;
  ZEPool& operator=(const ZEPool&) = delete;

  // Two to four workers, as the machine allows.
  static unsigned DefaultThreads();
  unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }
  std::size_t Submit(Task task);
  void Wait(std::size_t ticket);
  bool Done(std::size_t ticket);

private:
  void Work(unsigned worker);

  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::deque<std::size_t> queue_;
  std::vector<Task> tasks_;
  std::vector<bool> done_flags_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace ze
