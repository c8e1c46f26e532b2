#include "crash/capture/handler/EDispatchTurn.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace {

constexpr DWORD kPollMilliseconds = 10;

// Turns are handed out and served in order; the difference is the number of dispatches waiting
// or running. Wrapping around is harmless: only equality is compared.
std::atomic<std::uint32_t> nextTurn{0};
std::atomic<std::uint32_t> servedTurn{0};

}  // namespace

TDispatchTurn::TDispatchTurn(TCriticalSection& lock, const std::function<void()>& whileWaiting)
    : lock_(lock), queued_(!lock.HeldByCurrentThread()) {
  if (!queued_) {
    lock_.Enter();
    return;
  }
  const std::uint32_t turn = nextTurn.fetch_add(1);
  if (!whileWaiting) {
    while (servedTurn.load() != turn) Sleep(kPollMilliseconds);
    lock_.Enter();
    return;
  }
  // The lock may still be held for a moment by a thread that is not a dispatch.
  while (servedTurn.load() != turn || !lock_.TryEnter()) {
    // A turn taken is always served: nothing of the wait may end it early.
    try {
      whileWaiting();
    } catch (...) {
    }
    Sleep(kPollMilliseconds);
  }
}

TDispatchTurn::~TDispatchTurn() {
  lock_.Leave();
  if (queued_) servedTurn.fetch_add(1);
}
