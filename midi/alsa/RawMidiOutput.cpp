#include "midi/alsa/RawMidiOutput.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <vector>

#include "midi/alsa/RawMidiOpen.h"
#include "midi/alsa/SequencerSend.h"

namespace updater::midi::alsa {
namespace {

// Larger than the longest message, so that one write takes it whole.
constexpr std::size_t kBufferBytes = 32 * 1024;
static_assert(kBufferBytes > kLongestMessage);
// How often the last byte's way out is looked at: it is one byte, taken with
// the driver's next transfer.
constexpr std::chrono::milliseconds kEmptyCheck{1};

}  // namespace

std::unique_ptr<RawMidiOutput> RawMidiOutput::Open(const RawSubstream& substream,
                                                   OpenRefusal& why) {
    snd_rawmidi_t* handle = OpenRawMidi(substream, SND_RAWMIDI_STREAM_OUTPUT, why);
    if (handle == nullptr) return nullptr;
    std::unique_ptr<RawMidiOutput> output(new (std::nothrow) RawMidiOutput(handle));
    if (!output) {
        snd_rawmidi_close(handle);
        return nullptr;
    }
    snd_rawmidi_params_t* params = nullptr;
    snd_rawmidi_params_alloca(&params);
    // A writer wakes when the buffer is free but for at most one byte (the
    // most alsa-lib allows to ask for), that is, all but sent on.
    if (!output->wait.Ok() || snd_rawmidi_params_current(handle, params) < 0 ||
        snd_rawmidi_params_set_buffer_size(handle, params, kBufferBytes) < 0 ||
        snd_rawmidi_params_set_avail_min(handle, params, kBufferBytes - 1) < 0 ||
        snd_rawmidi_params(handle, params) < 0 || snd_rawmidi_params_current(handle, params) < 0) {
        return nullptr;
    }
    output->bufferBytes = snd_rawmidi_params_get_buffer_size(params);
    return output;
}

RawMidiOutput::~RawMidiOutput() {
    // A send given up on has dropped its bytes already; should any still be
    // held, the kernel's close would wait up to 10 s for a stalled device.
    (void)snd_rawmidi_drop(handle);
    snd_rawmidi_close(handle);
}

SendResult RawMidiOutput::Send(std::span<const std::uint8_t> message,
                               SendClock::time_point deadline) {
    if (message.empty()) return SendResult::failed;
    const SendTurn turn(turns, wait, deadline);
    if (turn.Result() != WaitResult::ready) return ToSendResult(turn.Result());
    std::size_t written = 0;
    while (written < message.size()) {
        if (wait.Aborted()) return GiveUp(WaitResult::aborted);
        const ssize_t count =
            snd_rawmidi_write(handle, message.data() + written, message.size() - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (count != -EAGAIN) return GiveUp(FailureOf(static_cast<int>(count)));
        const WaitResult room = WaitUntilPassedOn(deadline);
        if (room != WaitResult::ready) return GiveUp(room);
    }
    const WaitResult passed = WaitUntilPassedOn(deadline);
    if (passed != WaitResult::ready) return GiveUp(passed);
    const WaitResult emptied = WaitUntilEmpty(deadline);
    if (emptied != WaitResult::ready) return GiveUp(emptied);
    // With nothing left in the buffer the kernel's drain waits no more for
    // the device, only for the driver's transfers under way, within the
    // driver's own bound (50 ms for USB): then the device has the bytes.
    const int drained = snd_rawmidi_drain(handle);
    return drained < 0 ? ToSendResult(FailureOf(drained)) : SendResult::sent;
}

WaitResult RawMidiOutput::WaitUntilPassedOn(SendClock::time_point deadline) {
    const int count = snd_rawmidi_poll_descriptors_count(handle);
    if (count <= 0) return WaitResult::failed;
    std::vector<pollfd> fds(static_cast<std::size_t>(count));
    snd_rawmidi_poll_descriptors(handle, fds.data(), static_cast<unsigned>(count));
    while (true) {
        const WaitResult result = wait.Wait(fds, deadline);
        if (result != WaitResult::ready) return result;
        unsigned short events = 0;
        if (snd_rawmidi_poll_descriptors_revents(handle, fds.data(), static_cast<unsigned>(count),
                                                 &events) < 0) {
            return WaitResult::failed;
        }
        // A removed card's device hangs up on every open file.
        if ((events & (POLLERR | POLLHUP | POLLNVAL)) != 0) return WaitResult::gone;
        if ((events & POLLOUT) != 0) return WaitResult::ready;
    }
}

WaitResult RawMidiOutput::WaitUntilEmpty(SendClock::time_point deadline) {
    snd_rawmidi_status_t* status = nullptr;
    snd_rawmidi_status_alloca(&status);
    while (true) {
        const int got = snd_rawmidi_status(handle, status);
        if (got < 0) return FailureOf(got);
        // For an output the kernel's avail is its free room.
        if (snd_rawmidi_status_get_avail(status) >= bufferBytes) return WaitResult::ready;
        const WaitResult paused = wait.Pause(std::min(deadline, SendClock::now() + kEmptyCheck));
        if (paused != WaitResult::timedOut) return paused;
        if (SendClock::now() >= deadline) return WaitResult::timedOut;
    }
}

SendResult RawMidiOutput::GiveUp(WaitResult why) {
    // Half a message must not go out later, in front of the next one.
    (void)snd_rawmidi_drop(handle);
    return ToSendResult(why);
}

}  // namespace updater::midi::alsa
