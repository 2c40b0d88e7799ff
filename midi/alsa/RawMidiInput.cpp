#include "midi/alsa/RawMidiInput.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <system_error>
#include <vector>

#include "midi/alsa/RawMidiOpen.h"

namespace updater::midi::alsa {
namespace {

// Room for several of the longest messages while the thread is not reading.
constexpr std::size_t kBufferBytes = 64 * 1024;
// The thread wakes for its stop, not for time; this only bounds each wait.
constexpr std::chrono::hours kLongWait{1};

}  // namespace

std::unique_ptr<RawMidiInput> RawMidiInput::Open(const RawSubstream& substream, InputSink& sink,
                                                 std::atomic<unsigned>& overruns,
                                                 OpenRefusal& why) {
    snd_rawmidi_t* handle = OpenRawMidi(substream, SND_RAWMIDI_STREAM_INPUT, why);
    if (handle == nullptr) return nullptr;
    std::unique_ptr<RawMidiInput> input(new (std::nothrow) RawMidiInput(handle, sink, overruns));
    if (!input) {
        snd_rawmidi_close(handle);
        return nullptr;
    }
    snd_rawmidi_params_t* params = nullptr;
    snd_rawmidi_params_alloca(&params);
    // Sized before the thread reads: a resize drops what the buffer holds.
    if (!input->stop.Ok() || snd_rawmidi_params_current(handle, params) < 0 ||
        snd_rawmidi_params_set_buffer_size(handle, params, kBufferBytes) < 0 ||
        snd_rawmidi_params(handle, params) < 0) {
        return nullptr;
    }
    // The kernel takes input only once the substream has been read from:
    // a reply to a message sent right after the open must not come earlier.
    std::promise<void> started;
    std::future<void> reading = started.get_future();
    try {
        input->thread = std::thread([raw = input.get(), &started] { raw->Run(started); });
    } catch (const std::system_error&) {
        return nullptr;  // no reader: the open fails rather than hearing nothing
    }
    reading.wait();
    return input;
}

RawMidiInput::~RawMidiInput() {
    stop.Abort();
    if (thread.joinable()) thread.join();
    assembler.Cut();  // a message half received is dropped
    snd_rawmidi_close(handle);
}

void RawMidiInput::Run(std::promise<void>& started) {
    const int count = snd_rawmidi_poll_descriptors_count(handle);
    std::vector<pollfd> fds(static_cast<std::size_t>(count > 0 ? count : 0));
    if (count > 0) snd_rawmidi_poll_descriptors(handle, fds.data(), static_cast<unsigned>(count));
    std::array<std::uint8_t, 4096> bytes{};
    bool first = true;
    while (true) {
        // Everything the kernel holds is taken before waiting again.
        ssize_t got = 0;
        while ((got = snd_rawmidi_read(handle, bytes.data(), bytes.size())) > 0) {
            if (const std::optional<std::size_t> held = HeldAtLostInput()) {
                // The kernel drops what finds its buffer full, so the gap lies
                // behind all it held: this read, the rest and the message under
                // way go, and what comes after the gap starts afresh.
                DropAcrossGap(*held, bytes);
                continue;
            }
            assembler.Feed(std::span<const std::uint8_t>(bytes.data(), static_cast<std::size_t>(got)));
        }
        if (first) {
            first = false;
            started.set_value();  // the opener's promise: not to be touched after this
        }
        if (count <= 0) return;
        if (got != -EAGAIN) {
            assembler.Cut();  // the device has gone: nothing more comes
            return;
        }
        const WaitResult woken = stop.Wait(fds, AbortableWait::Clock::now() + kLongWait);
        if (woken == WaitResult::aborted || woken == WaitResult::failed) return;
        if (woken != WaitResult::ready) continue;
        unsigned short events = 0;
        if (snd_rawmidi_poll_descriptors_revents(handle, fds.data(), static_cast<unsigned>(count),
                                                 &events) < 0) {
            return;
        }
        // An error with nothing to read: the device has gone, and reading
        // again would only spin.
        if ((events & POLLIN) == 0 && (events & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            assembler.Cut();
            return;
        }
    }
}

std::optional<std::size_t> RawMidiInput::HeldAtLostInput() {
    snd_rawmidi_status_t* status = nullptr;
    snd_rawmidi_status_alloca(&status);
    if (snd_rawmidi_status(handle, status) < 0) return std::nullopt;
    // The kernel counts input it had no room for and resets the count here.
    if (snd_rawmidi_status_get_xruns(status) == 0) return std::nullopt;
    overruns.fetch_add(1);
    return snd_rawmidi_status_get_avail(status);
}

void RawMidiInput::DropAcrossGap(std::size_t held, std::span<std::uint8_t> scratch) {
    if (!assembler.Cut()) sink.OnDropped();
    // Only what was held: bytes arriving from now on come after the gap, and
    // the assembler, cut, waits for the next message's start among them.
    while (held > 0) {
        const ssize_t got =
            snd_rawmidi_read(handle, scratch.data(), std::min(held, scratch.size()));
        if (got <= 0) return;  // the caller's next read tells an error
        held -= std::min(held, static_cast<std::size_t>(got));
    }
}

}  // namespace updater::midi::alsa
