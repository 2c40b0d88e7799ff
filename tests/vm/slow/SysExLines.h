// The device end's record of what it received: each whole SysEx message as
// one line of two-digit upper-case hex bytes separated by spaces, as the
// updater's --trace file writes a message's bytes. A message cut off by
// another status byte, or longer than the protocol's longest, is written
// with " CUT" after it, so that a comparison shows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vmtest {

inline constexpr std::size_t kMaxLoggedMessage = 65'536;

class SysExLines {
  public:
    using LineSink = std::function<void(const std::string&)>;
    explicit SysExLines(LineSink sink) : sink_(std::move(sink)) {}

    void Feed(std::span<const std::uint8_t> bytes);
    // Drops a message under way, writing what there was of it as cut.
    void Cut();

    std::size_t Messages() const { return messages_; }
    std::size_t CutMessages() const { return cut_; }

  private:
    void Write(bool cut);

    LineSink sink_;
    std::vector<std::uint8_t> message_;
    bool inSysEx_ = false;
    std::size_t messages_ = 0;
    std::size_t cut_ = 0;
};

}  // namespace vmtest
