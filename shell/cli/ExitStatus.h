// How the command line ends, as its exit status.
#pragma once

#include "update/RunEnding.h"

namespace updater::shell::cli {

enum class ExitStatus : int {
    completed = 0,           // "Version update completed."
    updateError = 1,         // the run ended with an error (its text went to stderr)
    usage = 2,               // bad arguments, or a port that is not there
    cannotStart = 3,         // no port of the device found, or a port failed to open
    interrupted = 4,         // Ctrl-C (or SIGTERM, SIGHUP) during a run
    interruptedWaiting = 5,  // the same while waiting for the device to restart
    noFreeSlot = 6,          // every instance slot is taken
    outputFileFailed = 7,    // completed, but the --flash-out or --trace file could not be written
    deviceNotBack = 8,       // the restarted device did not come back within --restart-timeout
    someCompleted = 9,       // several devices: some completed (or would take it), some did not
    wouldNotUpdate = 10,     // --check: the device would refuse the update, or the package does not fit it
};

// The status of a command line that stops on a run's ending. After a restart
// request it goes on waiting for the device; stopped there, it stopped
// waiting.
constexpr ExitStatus ExitStatusOf(RunEnding ending) {
    switch (ending) {
        case RunEnding::completed:
            return ExitStatus::completed;
        case RunEnding::restartRequested:
            return ExitStatus::interruptedWaiting;
        case RunEnding::aborted:
            return ExitStatus::interrupted;
        case RunEnding::checked:
            return ExitStatus::completed;
        case RunEnding::cannotOpenMidiOut:
        case RunEnding::timeOutError1:
        case RunEnding::timeOutError2:
        case RunEnding::timeOutError3:
        case RunEnding::illegalDevice:
        case RunEnding::transferError:
        case RunEnding::versionRefused:
        case RunEnding::lowBattery:
            return ExitStatus::updateError;
    }
    return ExitStatus::updateError;
}

// The same for a --check run, which ends before anything is written: a
// device that refuses the version, or a package that does not fit it, has
// its own status.
constexpr ExitStatus CheckStatusOf(RunEnding ending) {
    switch (ending) {
        case RunEnding::versionRefused:
        case RunEnding::illegalDevice:
            return ExitStatus::wouldNotUpdate;
        default:
            return ExitStatusOf(ending);
    }
}

inline int ToInt(ExitStatus status) {
    return static_cast<int>(status);
}

}  // namespace updater::shell::cli
