// The program's own name, as message boxes of the application show it.
#pragma once

#include <string>
#include <string_view>

namespace updater::shell {

// The last path component of `path`, without control characters and at most
// 255 bytes long; "updater" when nothing is left.
std::string BaseNameForCaption(std::string_view path);

// The base name of the running executable (as the system knows it, else
// `argv0`), fit for a caption.
std::string ExecutableBaseName(const char* argv0);

}  // namespace updater::shell
