/*
 * Reduces a path to a name fit for a caption: cuts the folders, then copies bytes up to the limit,
 * leaving out control characters.
 */
#include "shell/ExecutableName.h"

namespace updater::shell {
namespace {

constexpr std::size_t maxNameLength = 255;
#if defined(_WIN32)
constexpr std::string_view pathSeparators = "/\\";
#else
constexpr std::string_view pathSeparators = "/";
#endif

}  // namespace

std::string BaseNameForCaption(std::string_view path) {
    const std::size_t slash = path.find_last_of(pathSeparators);
    if (slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
    }
    std::string name;
    for (const char c : path) {
        if (name.size() == maxNameLength) {
            break;
        }
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
        // be dropped.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            name += c;
        }
    }
    return name.empty() ? std::string("updater") : name;
}

}  // namespace updater::shell
