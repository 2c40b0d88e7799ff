// Whole-file reads and writes for the package tool, with every size checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace updater::packaging {

struct FileContents {
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty when bytes hold the whole file

    bool ok() const { return error.empty(); }
};

// Refuses files larger than maxSize instead of reading them.
FileContents ReadWholeFile(const std::string& path, std::size_t maxSize);

// Writes through a temporary file and renames it into place, so a failed
// write never leaves a partial file that looks finished. Returns an error
// text, empty on success.
std::string WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace updater::packaging
