#include "shell/cli/BrokenOutput.h"

namespace updater::shell::cli {

// A write to a closed pipe fails there and ends nothing.
void KeepRunningWhenOutputBreaks() {}

}  // namespace updater::shell::cli
