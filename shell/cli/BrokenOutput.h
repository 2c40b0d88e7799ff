// Standard output or error that goes away (a pager quit, `| head`) must not
// end a run: the device would be left half written.
#pragma once

namespace updater::shell::cli {

// Writes to a closed pipe then fail (and are noted) instead of ending the
// program. Call before any thread starts.
void KeepRunningWhenOutputBreaks();

}  // namespace updater::shell::cli
