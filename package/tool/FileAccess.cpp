/*
 * Reads a whole file only if its size is within a limit and matches what the read delivers, and
 * writes one by filling a temporary file that then takes the target's name. Failures come back as
 * error texts.
 */
#include "FileAccess.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace updater::packaging {

FileContents ReadWholeFile(const std::string& path, std::size_t maxSize) {
    // With ec passed, an error such as a missing path also makes this test false, so it gets the
    // same message.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return {{}, "cannot read " + path + ": not a regular file"};
    }
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return {{}, "cannot read " + path + ": " + ec.message()};
    // Tested before the vector is sized, so an oversized file costs no memory.
    if (size > maxSize) {
        return {{},
                path + " is " + std::to_string(size) + " bytes, more than the " +
                    std::to_string(maxSize) + " bytes allowed"};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return {{}, "cannot open " + path};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<std::uintmax_t>(in.gcount()) != size) {
        return {{}, "cannot read all of " + path + " (it changed while being read?)"};
    }
    // Reading one more byte must hit the end, or the file grew meanwhile.
    if (in.peek() != std::ifstream::traits_type::eof()) {
        return {{}, path + " grew while being read"};
    }
    return {std::move(bytes), {}};
}

std::string WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::string temporary = path + ".tmp";
    {
        // The inner block closes the stream before the rename below.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return "cannot create " + temporary;
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Buffered bytes are pushed out here so that a failed write shows in the stream's state
        // before the rename.
        out.flush();
        if (!out) return "cannot write " + temporary;
    }
    std::error_code ec;
    // Replaces a file already at path; until this succeeds, the old one keeps its content.
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return "cannot write " + path;
    }
    return {};
}

}  // namespace updater::packaging
