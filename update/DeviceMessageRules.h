// What one message from the device means: the dispatcher's rules, tested in
// order, on the bytes as received. Every rule reads only bytes within the
// message; a message too short for the bytes its rule reads is dropped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "update/ProgramStorage.h"

namespace updater {

struct DeviceMessageAction {
    enum class Answer { none, makerAccept, makerReject, hostIdentityReply };
    Answer answer = Answer::none;
    unsigned replyKind = 0;              // 0: nothing to signal
    std::optional<int> status;           // none: replyStatus keeps its value
    std::array<std::uint8_t, 4> data{};  // the identity or the boot tag

    bool operator==(const DeviceMessageAction&) const = default;
};

// Applies the rules to message `m`. Read-back data is stored in `readBack`
// right here, since only the dispatcher owns it.
DeviceMessageAction ApplyDeviceMessageRules(std::span<const std::uint8_t> m,
                                            ReadBackStore& readBack);

// Whether the rules answer message `m` with a message of the host's own (a
// send, which blocks). Changes nothing.
bool RulesAnswerDevice(std::span<const std::uint8_t> m);

}  // namespace updater
