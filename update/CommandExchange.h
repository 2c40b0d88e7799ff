// The one pattern of every exchange: expect a kind of reply, send, wait with a
// time limit, read the status.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "update/RunSetup.h"

namespace updater {

struct CommandReply {
    WaitResult result = WaitResult::timeOut;
    int status = 0;     // the device's status, when result is reply
    unsigned kind = 0;  // the kind of reply taken, when result is reply

    bool Succeeded() const { return result == WaitResult::reply && status == 0; }
};

// Called right before a command leaves: only a reply of `kinds` that comes
// after this point can answer it.
inline void ExpectReply(RunSetup& run, unsigned kinds) {
    run.context.replyEvent.Expect(kinds);
}

// With RunSetup::endWhenDeviceGone: a send has found the device removed, so
// no reply can come.
inline bool DeviceGone(const RunSetup& run) {
    return run.endWhenDeviceGone && run.midiOut.DeviceGone();
}

// Waits for the reply to the command just sent; a time-out at once when the
// device is gone. The abort is told by the
// dialog's abort itself, never by a status value: a device that reports 255
// is a device error like any other.
CommandReply AwaitReply(RunSetup& run, std::chrono::milliseconds limit);

// ExpectReply, send the `length` bytes at the start of the transmit buffer,
// AwaitReply. The send's own result is not looked at: a lost command shows up
// as a missing reply.
CommandReply Exchange(RunSetup& run, std::size_t length, unsigned kinds,
                      std::chrono::milliseconds limit);

}  // namespace updater
