/*
 * Runs tasks on a fixed set of worker threads that share one mutex. Submit stores a task under a
 * ticket that indexes both tasks_ and done_flags_, and queues that ticket. A worker pops the
 * oldest ticket and runs its task outside the lock. It then sets the flag and wakes every waiter,
 * so that Wait and Done can see the result.
 */
#include "zipengine/ZEPool.h"

namespace ze {

unsigned ZEPool::DefaultThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  // A count of 1, or 0 when the core count is unknown, gives 2; 8 cores give 4.
  return cores < 2 ? 2 : cores > 4 ? 4 : cores;
}

ZEPool::ZEPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this, i] { Work(i); });
}

ZEPool::~ZEPool() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

std::size_t ZEPool::Submit(Task task) {
  std::lock_guard<std::mutex> guard(lock_);
  tasks_.push_back(std::move(task));
  done_flags_.push_back(false);
  queue_.push_back(tasks_.size() - 1);
  wake_.notify_one();
  return tasks_.size() - 1;
}

void ZEPool::Wait(std::size_t ticket) {
  std::unique_lock<std::mutex> guard(lock_);
  done_.wait(guard, [&] { return bool(done_flags_[ticket]); });
}

bool ZEPool::Done(std::size_t ticket) {
  std::lock_guard<std::mutex> guard(lock_);
  return done_flags_[ticket];
}

void ZEPool::Work(unsigned worker) {
  for (;;) {
    Task task;
    std::size_t ticket;
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      ticket = queue_.front();
      queue_.pop_front();
      task = std::move(tasks_[ticket]);
    }
    task(worker);
    {
      std::lock_guard<std::mutex> guard(lock_);
      done_flags_[ticket] = true;
    }
    done_.notify_all();
  }
}

}  // namespace ze
