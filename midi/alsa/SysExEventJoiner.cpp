/*
 * Moves one source's bytes through three states: F0 starts joining, a closing F7 returns to idle,
 * and a cut skips the rest of its message. While joining, bytes go into the front buffer, which
 * leaves through handOver when full or at the message's end.
 */
#include "midi/alsa/SysExEventJoiner.h"

namespace updater::midi::alsa {
namespace {

constexpr std::uint8_t kSysExStart = 0xF0;
constexpr std::uint8_t kSysExEnd = 0xF7;

}  // namespace

void SysExEventJoiner::AddEvent(std::span<const std::uint8_t> bytes, InputBufferQueue& buffers,
                                const HandOver& handOver) {
    if (bytes.empty()) return;
    if (bytes.front() == kSysExStart) {
        if (state == State::joining) Cut(buffers);  // the old one never ended
        state = State::joining;
    }
    // Looked at before the loop below uses the bytes up.
    const bool ends = bytes.back() == kSysExEnd;
    if (state != State::joining) {  // the rest of a message already lost
        if (ends) state = State::idle;
        return;
    }
    while (!bytes.empty()) {
        const std::size_t written = buffers.Write(bytes);
        if (written == 0) {  // no buffer to put it in
            Cut(buffers);
            if (ends) state = State::idle;
            return;
        }
        bytes = bytes.subspan(written);
        if (buffers.FrontFull()) handOver(*buffers.TakeFront());
    }
    if (ends) {
        // A 512-byte message in 256-byte buffers has already left in the loop, so no empty buffer
        // follows it.
        if (buffers.FrontRecorded() > 0) handOver(*buffers.TakeFront());
        state = State::idle;
    }
}

void SysExEventJoiner::Overrun(InputBufferQueue& buffers) {
    ++overruns;
    if (state == State::joining) Cut(buffers);
}

void SysExEventJoiner::Cut(InputBufferQueue& buffers) {
    buffers.ClearFront();
    ++dropped;
    state = State::skipping;
}

}  // namespace updater::midi::alsa
