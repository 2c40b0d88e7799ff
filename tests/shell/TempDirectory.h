// A private temporary directory for a test, removed with everything in it.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace updater::shell::testing {

class TempDirectory {
  public:
    TempDirectory() {
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            // A name already in use makes create_directory return false without an error, so the
            // loop draws another number and never adopts a directory it did not create.
            const auto candidate = base / ("shelltest-" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) {
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                             error);
                path_ = candidate.string();
            }
        }
    }
    // Tests may change the directory's mode, so the owner's access is restored before removal. The
    // error codes keep the destructor from throwing.
    ~TempDirectory() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the directory while the other object still uses it.
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

}  // namespace updater::shell::testing
