/*
 * Takes the name from the target of the /proc/self/exe link, or from argv0 when the link cannot be
 * read.
 */
#include <unistd.h>

#include <array>

#include "shell/ExecutableName.h"

namespace updater::shell {

std::string ExecutableBaseName(const char* argv0) {
    std::array<char, 4096> target{};
    const ssize_t length = readlink("/proc/self/exe", target.data(), target.size() - 1);
    // readlink writes no terminating zero, so the length bounds the view.
    if (length > 0) {
        return BaseNameForCaption(
            std::string_view(target.data(), static_cast<std::size_t>(length)));
    }
    return BaseNameForCaption(argv0 != nullptr ? std::string_view(argv0) : std::string_view());
}

}  // namespace updater::shell
