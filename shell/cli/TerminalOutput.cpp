/*
 * Asks the C runtime on Windows, or the POSIX call elsewhere, whether standard output is a
 * terminal.
 */
#include "shell/cli/TerminalOutput.h"

#if defined(_WIN32)
#include <io.h>

#include <cstdio>
#else
#include <unistd.h>
#endif

namespace updater::shell::cli {

bool StandardOutputIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) == 1;
#endif
}

}  // namespace updater::shell::cli
