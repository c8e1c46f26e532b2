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
// Closing waits for the threads between their look at turnsOpen and their turn: after it, no
// turn is taken any more.
std::atomic<bool> turnsOpen{true};
std::atomic<int> takingTurn{0};

// The thread that answers messages while it waits for its turn (the main thread), and that turn:
// once it is named here, written by that thread only, and read by it or by a thread that
// dispatches in its place while it waits for that one.
std::atomic<DWORD> answeringThread{0};
std::uint32_t answeringTurn = 0;

// One round of a wait. A turn taken is always served: nothing of the wait may end it early.
void WaitRound(const std::function<void()>& whileWaiting) {
  try {
    if (whileWaiting) whileWaiting();
  } catch (...) {
  }
  Sleep(kPollMilliseconds);
}

// Waits for the turn and the lock, running beforeWaiting first when they are not free at once
// and whileWaiting meanwhile.
void WaitForTurn(TCriticalSection& lock, std::uint32_t turn, const std::function<void()>& whileWaiting,
                 const std::function<void()>& beforeWaiting) {
  if (servedTurn.load() == turn && lock.TryEnter()) return;
  if (beforeWaiting) beforeWaiting();
  // The lock may still be held by a thread that is not a dispatch (the freeze thread's report, a
  // delivery on its own thread).
  while (servedTurn.load() != turn || !lock.TryEnter()) WaitRound(whileWaiting);
}

}  // namespace

TDispatchTurn::TDispatchTurn(TCriticalSection& lock, const std::function<void()>& whileWaiting,
                             const std::function<void()>& beforeWaiting, DWORD thread)
    : lock_(lock), queued_(!lock.HeldByCurrentThread()) {
  if (!queued_) {
    lock_.Enter();
    return;
  }
  if (answeringThread.load() == (thread ? thread : GetCurrentThreadId())) {
    borrowed_ = true;
    WaitForTurn(lock_, answeringTurn, whileWaiting, beforeWaiting);
    return;
  }
  ++takingTurn;
  if (!turnsOpen.load()) {
    --takingTurn;
    refused_ = true;
    return;
  }
  const std::uint32_t turn = nextTurn.fetch_add(1);
  --takingTurn;
  if (!whileWaiting) {
    WaitForTurn(lock_, turn, {}, beforeWaiting);
    return;
  }
  answeringTurn = turn;
  answeringThread = GetCurrentThreadId();
  WaitForTurn(lock_, turn, whileWaiting, beforeWaiting);
  answeringThread = 0;
}

TDispatchTurn::~TDispatchTurn() {
  if (refused_) return;
  lock_.Leave();
  if (queued_ && !borrowed_) servedTurn.fetch_add(1);
}

std::uint32_t DispatchesInQueue() { return nextTurn.load() - servedTurn.load(); }

void OpenDispatchTurns() { turnsOpen = true; }

void CloseDispatchTurns() {
  turnsOpen = false;
  while (takingTurn.load() != 0) Sleep(1);
}

void WaitForServedTurns(const std::function<void()>& whileWaiting) {
  while (servedTurn.load() != nextTurn.load()) WaitRound(whileWaiting);
}

void GiveUpAnsweringTurn(DWORD thread) {
  if (answeringThread.load() != thread) return;
  answeringThread = 0;
  servedTurn.fetch_add(1);
}
