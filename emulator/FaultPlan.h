// Faults to inject, aimed at host messages by kind and by occurrence.
// Occurrences are counted per kind from the moment a fault is added: 1 is the
// next message of that kind.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "emulator/MessageKind.h"

namespace updater::emulator {

enum class FaultAction {
    drop,             // the message is lost: no effect, no reply
    loseReply,        // carried out, but the reply is lost
    delayReply,       // carried out, the reply leaves `delay` later
    refuse,           // not carried out; DeviceStatus `status` instead of the reply
    corruptReply,     // carried out; reply byte `byteIndex` ^= `xorMask`
    corruptReceived,  // message byte `byteIndex` ^= `xorMask` before it is carried out
    detach,           // the ports vanish instead of an answer; back after `comeBackAfter`
    interject,        // carried out; the device's own `message` reaches the host first
};

struct Fault {
    MessageKind kind = MessageKind::other;
    FaultAction action = FaultAction::drop;
    std::uint32_t first = 1;
    std::uint32_t count = 1;
    std::chrono::nanoseconds delay{0};
    std::uint8_t status = 1;
    std::size_t byteIndex = 0;
    std::uint8_t xorMask = 0x01;                            // keeps a SysEx data byte 7-bit
    std::optional<std::chrono::nanoseconds> comeBackAfter;  // detach: none = stays away
    std::vector<std::uint8_t> message;                      // interject

    static Fault Drop(MessageKind kind);
    static Fault LoseReply(MessageKind kind);
    static Fault DelayReply(MessageKind kind, std::chrono::nanoseconds delay);
    static Fault Refuse(MessageKind kind, std::uint8_t status);
    static Fault CorruptReply(MessageKind kind, std::size_t byteIndex, std::uint8_t xorMask = 0x01);
    // For a WriteBlock, byte 12 is the first packed data byte: its CRC then fails.
    static Fault CorruptReceived(MessageKind kind, std::size_t byteIndex = 12,
                                 std::uint8_t xorMask = 0x01);
    static Fault Detach(MessageKind kind,
                        std::optional<std::chrono::nanoseconds> comeBackAfter = std::nullopt);
    // A message the device sends on its own while the host waits for the
    // answer, e.g. an Identity Request in the middle of a transfer.
    static Fault Interject(MessageKind kind, std::vector<std::uint8_t> message);

    // Which occurrences: the next n, only the k-th, or every one from now on.
    Fault Times(std::uint32_t n) const;
    Fault At(std::uint32_t k) const;
    Fault Always() const;
};

class FaultPlan {
  public:
    void Add(const Fault& fault);
    void Clear();
    // Counts one received message of `kind` and returns the faults aimed at
    // it, in the order they were added.
    std::vector<Fault> Take(MessageKind kind);
    bool Empty() const { return entries_.empty(); }

  private:
    struct Entry {
        Fault fault;
        std::uint64_t seenBefore;  // messages of its kind before it was added
    };
    std::array<std::uint64_t, messageKindCount> seen_{};
    std::vector<Entry> entries_;
};

}  // namespace updater::emulator
