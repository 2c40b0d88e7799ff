/*
 * Runs one thread that empties the sequencer's input into the sink, asks the sink how long it may
 * sleep, then polls. Start creates the eventfd before the thread that polls it; Stop signals it,
 * joins the thread and closes it last. The sink's callbacks run on that thread, so the sink and
 * the sequencer handle must outlive it.
 */
#include "midi/alsa/SequencerReader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

namespace updater::midi::alsa {

SequencerReader::~SequencerReader() {
    Stop();
}

bool SequencerReader::Start(snd_seq_t* seq, SequencerEventSink& sink) {
    // Until Stop has joined the thread, another Start changes nothing and its arguments are
    // ignored.
    if (thread.joinable()) return true;
    stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) return false;
    try {
        thread = std::thread([this, seq, &sink] { Run(seq, sink); });
    } catch (const std::system_error&) {
        close(stopFd);
        stopFd = -1;
        return false;
    }
    return true;
}

void SequencerReader::Stop() {
    if (thread.joinable()) {
        const std::uint64_t one = 1;
        (void)!write(stopFd, &one, sizeof one);
        thread.join();
    }
    if (stopFd >= 0) close(stopFd);
    stopFd = -1;
}

void SequencerReader::Run(snd_seq_t* seq, SequencerEventSink& sink) {
    const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
    // Slot 0 is the stop eventfd, so two sequencer descriptors make three entries.
    std::vector<pollfd> fds(static_cast<std::size_t>(count > 0 ? count : 0) + 1);
    fds[0] = {stopFd, POLLIN, 0};
    if (count > 0) snd_seq_poll_descriptors(seq, fds.data() + 1, static_cast<unsigned>(count), POLLIN);

    std::optional<std::chrono::milliseconds> wait;
    while (true) {
        // Whatever alsa-lib holds already is taken before waiting again.
        while (true) {
            snd_seq_event_t* event = nullptr;
            const int result = snd_seq_event_input(seq, &event);
            if (result == -ENOSPC) {
                sink.OnOverrun();
                continue;
            }
            if (result < 0 || event == nullptr) break;  // -EAGAIN: nothing more now
            sink.OnEvent(*event);
        }
        wait = sink.OnWake();
        // An interrupted poll may not write these; cleared, they cannot show an earlier result.
        for (pollfd& fd : fds) fd.revents = 0;
        const int timeout = wait ? static_cast<int>(wait->count()) : -1;
        const int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) return;
        if ((fds[0].revents & POLLIN) != 0) return;
    }
}

}  // namespace updater::midi::alsa
