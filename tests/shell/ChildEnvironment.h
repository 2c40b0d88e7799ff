// The environment for a child process of a test: this process's own, with
// XDG_RUNTIME_DIR pointing at the test's private runtime directory.
#pragma once

#include <string>
#include <vector>

extern char** environ;

namespace updater::shell {

class ChildEnvironment {
  public:
    explicit ChildEnvironment(const std::string& runtimeDir) {
        const std::string key = "XDG_RUNTIME_DIR=";
        entries_.push_back(key + runtimeDir);
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind(key, 0) != 0) entries_.emplace_back(*e);
        }
        for (auto& e : entries_) pointers_.push_back(e.data());
        pointers_.push_back(nullptr);
    }
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    // For posix_spawn: valid while this object lives.
    char** Envp() { return pointers_.data(); }

  private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

}  // namespace updater::shell
