/*
 * A state machine fed one byte at a time: F0 opens a message from any state, data bytes extend it
 * and F7 hands it to the sink. State and buffer outlast each Feed call, so a message may span
 * several.
 */
#include "midi/SysExAssembler.h"

namespace updater::midi {
namespace {

constexpr std::uint8_t kSysExStart = 0xF0;
constexpr std::uint8_t kSysExEnd = 0xF7;
constexpr std::uint8_t kFirstRealTime = 0xF8;

}  // namespace

SysExAssembler::SysExAssembler(InputSink& sink, std::size_t longest)
    : sink(sink), longest(longest) {
    // Taken here, so the input thread never allocates.
    message.reserve(longest);
}

void SysExAssembler::Feed(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        if (byte < 0x80) {
            if (state != State::joining) continue;
            // The limit counts F0 and F7 too. Discarding then swallows the remaining data bytes,
            // so one overlong message is reported dropped once.
            if (message.size() == longest) {
                Drop();
                state = State::discarding;
                continue;
            }
            message.push_back(byte);
            continue;
        }
        if (byte >= kFirstRealTime) continue;
        if (byte == kSysExEnd) {
            if (state == State::joining) {
                // The end byte needs room as well: with a limit of 4, F0 01 02 03 F7 is dropped.
                if (message.size() == longest) {
                    Drop();
                } else {
                    message.push_back(byte);
                    sink.OnMessage(message);
                }
            }
            state = State::idle;
            continue;
        }
        // Any other status byte: the message under way was cut off.
        if (state == State::joining) Drop();
        state = State::idle;
        if (byte == kSysExStart) {
            message.clear();
            message.push_back(byte);
            state = State::joining;
        }
    }
}

// False while discarding, because that message's drop was already reported.
bool SysExAssembler::Cut() {
    const bool cut = state == State::joining;
    if (cut) Drop();
    state = State::idle;
    return cut;
}

void SysExAssembler::Drop() {
    message.clear();
    sink.OnDropped();
}

}  // namespace updater::midi
