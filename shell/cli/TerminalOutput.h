// Whether standard output is a terminal (a progress bar redrawn in place)
// or a file or pipe (one line per change).
#pragma once

namespace updater::shell::cli {

bool StandardOutputIsTerminal();

}  // namespace updater::shell::cli
