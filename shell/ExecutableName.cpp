#include "shell/ExecutableName.h"

#include <unistd.h>

#include <array>

namespace updater::shell {
namespace {

constexpr std::size_t maxNameLength = 255;

}  // namespace

std::string BaseNameForCaption(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
    }
    std::string name;
    for (const char c : path) {
        if (name.size() == maxNameLength) {
            break;
        }
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            name += c;
        }
    }
    return name.empty() ? std::string("updater") : name;
}

std::string ExecutableBaseName(const char* argv0) {
    std::array<char, 4096> target{};
    const ssize_t length = readlink("/proc/self/exe", target.data(), target.size() - 1);
    if (length > 0) {
        return BaseNameForCaption(
            std::string_view(target.data(), static_cast<std::size_t>(length)));
    }
    return BaseNameForCaption(argv0 != nullptr ? std::string_view(argv0) : std::string_view());
}

}  // namespace updater::shell
