// Which of the system's ports are devices of the series, for --all: every
// output whose name is one of the names an instance looks for (the plain
// name or its " (n)" form), paired with the input of the same name.
#pragma once

#include <string>
#include <vector>

namespace updater::shell::cli {

struct FoundDevice {
    int instance = 1;  // the n of its " (n)", 1 for the plain name
    std::string name;  // both ports'
    int in = -1;
    int out = -1;
};

// In instance order; a name listed twice counts once (the last, as the
// window's scan would pick it). An output without its input is no device.
std::vector<FoundDevice> FindDevices(const std::vector<std::string>& inNames,
                                     const std::vector<std::string>& outNames);

}  // namespace updater::shell::cli
