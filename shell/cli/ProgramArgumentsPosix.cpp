/*
 * Copies the arguments unchanged, without argv[0]; a missing array gives an empty list.
 */
#include "shell/cli/ProgramArguments.h"

namespace updater::shell::cli {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    if (argc < 1 || argv == nullptr) {
        return {};
    }
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace updater::shell::cli
