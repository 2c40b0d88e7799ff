#include "midi/alsa/RawMidiOutput.h"

#include <poll.h>

#include <cerrno>
#include <new>
#include <vector>

#include "midi/alsa/RawMidiOpen.h"
#include "midi/alsa/SequencerSend.h"

namespace updater::midi::alsa {
namespace {

// Larger than the longest message, so that one write takes it whole.
constexpr std::size_t kBufferBytes = 32 * 1024;
static_assert(kBufferBytes > kLongestMessage);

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
        snd_rawmidi_params(handle, params) < 0) {
        return nullptr;
    }
    return output;
}

RawMidiOutput::~RawMidiOutput() {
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
    // The kernel's drain takes the last byte and waits for the driver's
    // transfers, until the device has taken them, within its own short bound.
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

SendResult RawMidiOutput::GiveUp(WaitResult why) {
    // Half a message must not go out later, in front of the next one.
    (void)snd_rawmidi_drop(handle);
    return ToSendResult(why);
}

}  // namespace updater::midi::alsa
