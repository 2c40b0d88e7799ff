/*
 * Escapes an output name byte by byte behind a fixed prefix, then replaces the tail of an overlong
 * result with a hash.
 */
#include "shell/slots/DeviceLockName.h"

#include <cstdint>
#include <cstdio>

namespace updater::shell {
namespace {

constexpr std::size_t kLongest = 200;

// '%' is not kept but becomes %25, so an escape can't be confused with literal text: "A:B" gives
// "A%3AB", while "A%3AB" gives "A%253AB".
bool KeptAsIs(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == ' ' || c == '(' || c == ')' || c == '.' || c == '_' || c == '-';
}

std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        // Without the cast, a byte above 0x7F would be sign-extended where char is signed, and the
        // hash would differ.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

std::string DeviceLockName(const std::string& outputName) {
    std::string name = "kivu-updater device ";
    for (const char c : outputName) {
        const auto byte = static_cast<unsigned char>(c);
        if (KeptAsIs(byte)) {
            name += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            name += escaped;
        }
    }
    if (name.size() > kLongest) {
        char hash[18];
        std::snprintf(hash, sizeof hash, "~%016llx",
                      static_cast<unsigned long long>(Fnv1a(outputName)));
        // Keeps 183 bytes and adds '~' and 16 hex digits, 200 in all. The hash covers the
        // unescaped name, so it tells apart long names that share those bytes.
        name.resize(kLongest - 17);
        name += hash;
    }
    return name;
}

}  // namespace updater::shell
