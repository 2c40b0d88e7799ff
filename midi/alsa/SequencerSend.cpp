#include "midi/alsa/SequencerSend.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "midi/alsa/SysExEventPieces.h"

namespace updater::midi::alsa {

SendResult ToSendResult(WaitResult wait) {
    switch (wait) {
        case WaitResult::ready:
            return SendResult::sent;
        case WaitResult::aborted:
            return SendResult::aborted;
        case WaitResult::timedOut:
            return SendResult::timedOut;
        case WaitResult::gone:
            return SendResult::gone;
        case WaitResult::failed:
            break;
    }
    return SendResult::failed;
}

WaitResult FailureOf(int error) {
    // A removed card's devices answer ENODEV; a sequencer port that has
    // gone with its client cannot be found any more.
    return error == -ENODEV || error == -ENOENT ? WaitResult::gone : WaitResult::failed;
}

namespace {

// Waits until the client may write to the kernel again.
WaitResult WaitForRoom(snd_seq_t* seq, SendClock::time_point deadline, AbortableWait& wait) {
    const int count = snd_seq_poll_descriptors_count(seq, POLLOUT);
    if (count <= 0) return WaitResult::failed;
    std::vector<pollfd> fds(static_cast<std::size_t>(count));
    snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(count), POLLOUT);
    return wait.Wait(fds, deadline);
}

// Hands everything written so far to the kernel.
WaitResult DrainOutput(snd_seq_t* seq, SendClock::time_point deadline, AbortableWait& wait) {
    int left = 0;
    while ((left = snd_seq_drain_output(seq)) != 0) {
        if (left < 0 && left != -EAGAIN) return FailureOf(left);
        const WaitResult room = WaitForRoom(seq, deadline, wait);
        if (room != WaitResult::ready) return room;
    }
    return WaitResult::ready;
}

}  // namespace

SendResult SendSysExEvents(snd_seq_t* seq, int sourcePort, SeqAddress destination,
                           std::span<const std::uint8_t> message, SendClock::time_point deadline,
                           AbortableWait& wait) {
    if (message.empty()) return SendResult::failed;
    // Half a message must not follow later, in front of the next one.
    const auto giveUp = [seq](WaitResult why) {
        (void)snd_seq_drop_output(seq);
        return ToSendResult(why);
    };
    std::size_t sent = 0;
    for (const std::span<const std::uint8_t> piece : SysExEventPieces(message)) {
        if (wait.Aborted()) return giveUp(WaitResult::aborted);
        if (SendClock::now() >= deadline) return giveUp(WaitResult::timedOut);
        const auto pause = PauseBeforePiece(sent, piece.size());
        if (pause.count() > 0) {
            // What went before is in the kernel's buffer before the pause counts.
            const WaitResult drained = DrainOutput(seq, deadline, wait);
            if (drained != WaitResult::ready) return giveUp(drained);
            const SendClock::time_point pauseEnd = std::min(SendClock::now() + pause, deadline);
            const WaitResult paused = wait.Pause(pauseEnd);
            if (paused != WaitResult::timedOut) return giveUp(paused);
            if (SendClock::now() >= deadline) return giveUp(WaitResult::timedOut);
        }
        sent += piece.size();
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        snd_seq_ev_set_source(&event, sourcePort);
        snd_seq_ev_set_dest(&event, destination.client, destination.port);
        snd_seq_ev_set_direct(&event);
        // alsa-lib copies the bytes into its own buffer and never writes them.
        snd_seq_ev_set_sysex(&event, piece.size(), const_cast<std::uint8_t*>(piece.data()));
        int result = 0;
        // Full buffers are waited out, never skipped: no byte is dropped.
        while ((result = snd_seq_event_output(seq, &event)) == -EAGAIN) {
            const WaitResult room = WaitForRoom(seq, deadline, wait);
            if (room != WaitResult::ready) return giveUp(room);
        }
        if (result < 0) return giveUp(FailureOf(result));
    }
    const WaitResult drained = DrainOutput(seq, deadline, wait);
    return drained == WaitResult::ready ? SendResult::sent : giveUp(drained);
}

}  // namespace updater::midi::alsa
