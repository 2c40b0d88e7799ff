// Text from the command line or a device, made safe to echo to a terminal.
#pragma once

#include <string>
#include <string_view>

namespace updater::support {

// `text` as it may be written to a terminal: control characters become '?'.
std::string Printable(std::string_view text);

}  // namespace updater::support
