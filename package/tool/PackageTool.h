// The package tool's commands, callable from tests as well as from main.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace updater::packaging {

inline constexpr int toolSuccess = 0;
inline constexpr int toolFailure = 1;  // invalid package, or a file could not be read or written
inline constexpr int toolUsageError = 2;

// args excludes the program name.
int RunPackageTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace updater::packaging
