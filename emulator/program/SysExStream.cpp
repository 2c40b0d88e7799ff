/*
 * A state machine fed byte by byte. Its state and the partial message outlast each Add, so one
 * message may be spread over several calls and one call may complete several messages.
 */
#include "emulator/program/SysExStream.h"

#include "emulator/DeviceEncodings.h"
#include "emulator/WireLayout.h"

namespace updater::emulator {
namespace {

constexpr std::uint8_t firstRealTime = 0xF8;

bool IsStatus(std::uint8_t byte) {
    return byte >= 0x80;
}

}  // namespace

std::size_t LongestHostMessage() {
    return length::writeBlockFrame + PackedSizeOf(maxBlockData);
}

std::vector<std::vector<std::uint8_t>> SysExStream::Add(std::span<const std::uint8_t> bytes) {
    std::vector<std::vector<std::uint8_t>> whole;
    for (const std::uint8_t byte : bytes) {
        // Tested before the other status bytes, which would end the message.
        if (byte >= firstRealTime) {
            continue;
        }
        if (byte == sysExStart) {
            if (state_ != State::outside) {
                ++dropped_;
            }
            message_.assign(1, byte);
            state_ = State::inside;
            continue;
        }
        if (state_ == State::outside) {
            continue;
        }
        if (IsStatus(byte) && byte != sysExEnd) {
            // A message being skipped was already counted when it grew too long.
            if (state_ == State::inside) {
                ++dropped_;
            }
            message_.clear();
            state_ = State::outside;
            continue;
        }
        if (state_ == State::inside) {
            // The limit includes both F0 and F7: with a longest of 4, F0 01 02 F7 passes, while F0
            // 01 02 03 F7 is dropped at its last byte.
            if (message_.size() >= longest_) {
                ++dropped_;
                message_.clear();
                message_.shrink_to_fit();
                state_ = State::skipping;
            } else {
                message_.push_back(byte);
            }
        }
        // When F7 itself was the byte too many, the state is skipping by now, so nothing is passed
        // on.
        if (byte == sysExEnd) {
            if (state_ == State::inside) {
                whole.push_back(std::move(message_));
            }
            message_.clear();
            state_ = State::outside;
        }
    }
    return whole;
}

void SysExStream::Reset() {
    if (state_ == State::inside) {
        ++dropped_;
    }
    message_.clear();
    state_ = State::outside;
}

}  // namespace updater::emulator
