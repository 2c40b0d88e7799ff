// The program's arguments as UTF-8, whatever the system hands main().
#pragma once

#include <string>
#include <vector>

namespace updater::shell::cli {

// Without the program's own name. On Windows they are read again from the
// wide command line, so that a path or port name in any language arrives
// whole rather than through the console's code page; console output is then
// set to UTF-8 as well.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace updater::shell::cli
