// alsa-lib's output buffer is one per client, so the client's sends go one
// after the other, whichever output they are for. A sender waiting for its
// turn still leaves when its own send is aborted or its deadline passes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "midi/alsa/AbortableWait.h"

namespace updater::midi::alsa {

class SendTurns {
  public:
    using Clock = AbortableWait::Clock;

    // How often a waiting sender looks at its abort flag: Abort wakes the
    // sender's own waits, not this one.
    static constexpr std::chrono::milliseconds kAbortCheck{10};

    // ready once it is the caller's turn (Give ends it); otherwise aborted
    // or timedOut, and the turn is not the caller's.
    WaitResult Take(const AbortableWait& wait, Clock::time_point deadline);
    void Give();

  private:
    std::mutex mutex;
    std::condition_variable given;
    bool taken = false;
};

// Holds a turn taken for as long as it lives.
class SendTurn {
  public:
    using Clock = SendTurns::Clock;

    SendTurn(SendTurns& turns, const AbortableWait& wait, Clock::time_point deadline)
        : turns(turns), result(turns.Take(wait, deadline)) {}
    ~SendTurn() {
        if (result == WaitResult::ready) turns.Give();
    }
    SendTurn(const SendTurn&) = delete;
    SendTurn& operator=(const SendTurn&) = delete;

    WaitResult Result() const { return result; }

  private:
    SendTurns& turns;
    const WaitResult result;
};

}  // namespace updater::midi::alsa
