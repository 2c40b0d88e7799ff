/*
 * Works on whole pieces: a message that ends in its first piece goes back as the caller's own
 * span, uncopied, and only one left open is gathered in the joining buffer. The state kept between
 * Add calls decides whether a piece extends, ends or replaces the message under way.
 */
#include "midi/SysExJoiner.h"

#include <cstring>
#include <new>

namespace updater::midi {
namespace {

constexpr std::uint8_t kSysExStart = 0xF0;
constexpr std::uint8_t kSysExEnd = 0xF7;

// Data bytes carry a message on; so does its end byte. Any other status
// byte begins something new.
bool Continues(std::span<const std::uint8_t> piece) {
    return piece[0] < 0x80 || piece[0] == kSysExEnd;
}

}  // namespace

std::optional<std::span<const std::uint8_t>> SysExJoiner::Add(std::span<const std::uint8_t> piece,
                                                              bool filledBuffer) {
    if (piece.empty()) return std::nullopt;
    const bool ends = !filledBuffer || piece.back() == kSysExEnd;

    if (state != State::idle) {
        if (Continues(piece)) {
            if (state == State::joining) {
                // Subtracting cannot wrap, as joinedLength never exceeds the limit. With a limit
                // of 10 and 8 joined, 2 more bytes fit and 3 drop the message.
                if (piece.size() > longest - joinedLength) {
                    Drop();
                    state = State::discarding;
                } else {
                    std::memcpy(joined.get() + joinedLength, piece.data(), piece.size());
                    joinedLength += piece.size();
                }
            }
            if (!ends) return std::nullopt;
            const bool whole = state == State::joining;
            state = State::idle;
            if (!whole) return std::nullopt;
            return std::span<const std::uint8_t>(joined.get(), joinedLength);
        }
        // The message being joined was cut off: what came of it is lost.
        if (state == State::joining) Drop();
        // The interrupting piece is then handled below as if it had arrived in idle.
        state = State::idle;
    }

    if (ends || piece[0] != kSysExStart) return piece;
    if (!Begin(piece)) {
        Drop();
        // Later pieces of this message are swallowed up to its end instead of being passed on as
        // messages.
        state = State::discarding;
    }
    return std::nullopt;
}

bool SysExJoiner::Begin(std::span<const std::uint8_t> piece) {
    if (piece.size() > longest) return false;
    // Kept for later messages until Reset frees it.
    if (!joined) {
        joined.reset(new (std::nothrow) std::uint8_t[longest]);
        if (!joined) return false;
    }
    std::memcpy(joined.get(), piece.data(), piece.size());
    joinedLength = piece.size();
    state = State::joining;
    return true;
}

void SysExJoiner::Reset() {
    if (state == State::joining) Drop();
    state = State::idle;
    joinedLength = 0;
    joined.reset();
}

}  // namespace updater::midi
