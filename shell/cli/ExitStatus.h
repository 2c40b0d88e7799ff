// How the command line ends, as its exit status.
#pragma once

namespace updater::shell::cli {

enum class ExitStatus : int {
    completed = 0,           // "Version update completed."
    updateError = 1,         // the run ended with an error (its text went to stderr)
    usage = 2,               // bad arguments, or a port that is not there
    cannotStart = 3,         // no port of the device found, or a port failed to open
    interrupted = 4,         // Ctrl-C (or SIGTERM, SIGHUP) during a run
    interruptedWaiting = 5,  // the same while waiting for the device to restart
    noFreeSlot = 6,          // every instance slot is taken
    flashOutFailed = 7,      // completed, but the --flash-out file could not be written
};

inline int ToInt(ExitStatus status) {
    return static_cast<int>(status);
}

}  // namespace updater::shell::cli
