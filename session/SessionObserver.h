// What a session tells whoever shows it. The run's own reports (status text,
// step, progress, the device) come on the worker's thread; everything below
// comes on the session's home thread.
#pragma once

#include <optional>

#include "update/RunEnding.h"
#include "update/RunObserver.h"

namespace updater::session {

// A device's two ports, by their indexes in the lists just scanned.
struct PortPair {
    int in = -1;
    int out = -1;
};

enum class StartResult {
    started,
    busy,           // a run is under way
    outputRefused,  // the output port did not open
    inputRefused,   // the input port did not open (the output stays open)
    closed,         // the session was closed
};

struct StartOutcome {
    StartResult result = StartResult::started;
    // The refused port is held by another program, or another opener here.
    bool heldElsewhere = false;
    // The index of the refused port.
    int device = -1;
};

class SessionObserver : public RunObserver {
  public:
    // A run is about to start on ports that opened.
    virtual void OnRunStarting() {}
    // A start that did not happen (any result but started and closed), from
    // Start or from the restart.
    virtual void OnStartRefused(const StartOutcome& outcome) = 0;
    // The run's worker has ended; the session counts as busy until this
    // returns, so a box shown here holds the next start off.
    virtual void OnRunEnded(RunEnding ending) = 0;
    // The restarted device has had its settle time: the ports to start again
    // on, or none to go on waiting for the next device change.
    virtual std::optional<PortPair> RestartPorts() = 0;

  protected:
    ~SessionObserver() = default;
};

}  // namespace updater::session
