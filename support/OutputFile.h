// Files that programs write at the user's request: a trace, a flash image.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace updater::support {

// Opens `path` for writing anew: created or emptied, never through a link,
// and only when it is a regular file. Null (with `error` set) otherwise.
std::FILE* OpenOutputFile(const std::string& path, std::string& error);

// Writes all of `bytes` to `file` and closes it; false (with `error` set)
// when any of it failed. `file` is closed either way.
bool WriteAndClose(std::FILE* file, std::span<const std::uint8_t> bytes, std::string& error);

}  // namespace updater::support
