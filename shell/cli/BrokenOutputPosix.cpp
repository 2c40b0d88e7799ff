#include <signal.h>

#include "shell/cli/BrokenOutput.h"

namespace updater::shell::cli {

void KeepRunningWhenOutputBreaks() {
    // Without this, the first write to a closed pipe kills the process.
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace updater::shell::cli
