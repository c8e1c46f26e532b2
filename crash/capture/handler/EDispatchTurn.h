#pragma once
// Failures are reported one at a time, in the order they came: each dispatch takes a turn at its
// start and waits for it, then holds the dispatch lock (which the freeze and sending threads take
// too) until it is done. A thread whose turn has not come yet holds nothing, so that the main
// thread can go on answering its windows while other threads' reports run.
#include <cstdint>
#include <functional>

#include "crash/capture/system/ECriticalSection.h"

class TDispatchTurn {
public:
  // whileWaiting (may be empty; its exceptions are ignored) runs every 10 ms until the turn has
  // come and the lock is taken. A thread that holds the lock already (the freeze thread, which
  // takes it to keep dispatches from starting while it looks) goes at once. A failure of what
  // whileWaiting answers is not nested in a dispatch yet: it comes before the failure that
  // waits, so it is served in the turn that one waits for, which stays that one's afterwards.
  // beforeWaiting (may be empty) runs once, before the wait, when the turn or the lock is another
  // thread's still. thread (0: the calling one) is the thread whose place the dispatch takes: a thread
  // that dispatches for another that waits for it (one whose stack overflowed) serves that one's
  // failure in that one's turn, as that one would.
  TDispatchTurn(TCriticalSection& lock, const std::function<void()>& whileWaiting,
                const std::function<void()>& beforeWaiting = {}, DWORD thread = 0);
  TDispatchTurn(const TDispatchTurn&) = delete;
  TDispatchTurn& operator=(const TDispatchTurn&) = delete;
  // Leaves the lock and gives the turn to the next dispatch.
  ~TDispatchTurn();

  // No turn was given: the turns are closed (the facility stops). Nothing is held.
  bool Refused() const { return refused_; }

private:
  TCriticalSection& lock_;
  bool queued_;
  bool refused_ = false;
  // Served in the turn a wait below it on the same thread took.
  bool borrowed_ = false;
};

// The dispatches that hold a turn: the one running and those waiting.
std::uint32_t DispatchesInQueue();
// Turns are handed out from here on (the facility starts).
void OpenDispatchTurns();
// No new turn is handed out from here on: a dispatch that has not taken one yet is refused. Every
// turn taken before stays and is served.
void CloseDispatchTurns();
// Returns once every turn handed out so far (and those handed out meanwhile) has been served,
// running whileWaiting (may be empty; its exceptions are ignored) every 10 ms. The calling thread
// must hold no turn.
void WaitForServedTurns(const std::function<void()>& whileWaiting);
// The thread's wait that answers messages (lower on its stack) will never come back, as the
// process ends: the work it waited for was done in its turn by a borrowing dispatch, and the turn
// goes to the next dispatch now.
void GiveUpAnsweringTurn(DWORD thread);
