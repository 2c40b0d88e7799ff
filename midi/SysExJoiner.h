// Joins the pieces in which the platform hands over a SysEx message longer
// than the receive buffer. A piece that fills the buffer, starts a message and
// does not end it is held; the pieces after it are added until one ends the
// message (it ends in F7 or leaves the buffer part empty). A message longer
// than the limit is dropped whole, never cut and passed on, and a message
// that a new one interrupts is dropped rather than glued to it. Everything
// else is passed on as delivered. Used on the platform's input thread only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace updater::midi {

class SysExJoiner {
  public:
    explicit SysExJoiner(std::size_t longest) : longest(longest) {}

    // One delivered piece, not empty; `filledBuffer` when it took the whole
    // buffer. Returns what to queue, valid until the next call: the piece
    // itself, or the joined message it ends; none while a message is being
    // joined or when one is dropped.
    std::optional<std::span<const std::uint8_t>> Add(std::span<const std::uint8_t> piece,
                                                     bool filledBuffer);

    // Drops a message half joined and frees the joining memory. Only while
    // no piece can arrive.
    void Reset();

    // Messages dropped so far: too long, interrupted, or no memory to join them.
    unsigned Dropped() const { return dropped.load(std::memory_order_relaxed); }

  private:
    enum class State { idle, joining, discarding };

    // Starts joining at `piece`; false when it cannot.
    bool Begin(std::span<const std::uint8_t> piece);
    void Drop() { dropped.fetch_add(1, std::memory_order_relaxed); }

    const std::size_t longest;
    State state = State::idle;
    std::unique_ptr<std::uint8_t[]> joined;  // `longest` bytes, taken on first use
    std::size_t joinedLength = 0;
    std::atomic<unsigned> dropped{0};
};

}  // namespace updater::midi
