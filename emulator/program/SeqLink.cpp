/*
 * Publishes the emulated device as an ALSA sequencer client with one port. Attach opens the client
 * and starts a reader thread that gathers SysEx events into whole messages for the handler;
 * SendToHost cuts replies into events and sends them to the port's subscribers. Detach joins the
 * reader and then closes the client, so the ports vanish until the next Attach. The reader and
 * senders share one sequencer handle under mutex_, and the stop_ pipe wakes the reader when it has
 * to end.
 */
#include "emulator/program/SeqLink.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

#include "emulator/program/SysExEvents.h"
#include "emulator/program/SysExStream.h"

namespace updater::emulator {
namespace {

using Clock = std::chrono::steady_clock;

// Room for a whole block arriving in 256-byte events from a fast sender;
// the default pool (about 5.5 KB) loses part of it.
constexpr std::size_t inputBufferBytes = 64 * 1024;
// Counted in the kernel's event cells, not in bytes; a long SysEx event takes up several.
constexpr int inputPoolCells = 2000;
constexpr std::chrono::seconds sendTimeout{2};

// alsa-lib prints its own lines on stderr; this program says what went wrong
// in one sentence of its own.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

SeqLink::SeqLink(std::string clientName, Report report, Report lost)
    : clientName_(std::move(clientName)), report_(std::move(report)), lost_(std::move(lost)) {
    // The handler applies to the whole process, so other alsa-lib use in the program falls silent
    // too.
    snd_lib_error_set_handler(Quiet);
}

SeqLink::~SeqLink() {
    stopping_ = true;
    stop_.Signal();
    // The reader uses seq_, so it must have ended before CloseClient frees it.
    if (reader_.joinable()) reader_.join();
    CloseClient();
}

std::string SeqLink::LastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

// Takes mutex_ itself, so callers must not hold it, and does no harm when nothing is open.
// lastHandle_ is kept, so that old handles are not given out again.
void SeqLink::CloseClient() {
    std::lock_guard lock(mutex_);
    if (seq_ != nullptr) snd_seq_close(seq_);
    seq_ = nullptr;
    port_ = -1;
    handle_ = 0;
}

SeqLink::DeviceHandle SeqLink::Attach(const std::string&, const std::string&,
                                      HostMessageHandler onHostMessage) {
    DeviceHandle handle = 0;
    {
        // Held through the whole setup, including the calls to lost_ and report_; those callbacks
        // must not call LastError or SendToHost, which lock the same mutex.
        std::lock_guard lock(mutex_);
        if (handle_ != 0 || !stop_.Valid()) {
            return 0;
        }
        const int opened = snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
        if (opened < 0) {
            seq_ = nullptr;
            lastError_ = std::string("cannot open the ALSA sequencer (") + snd_strerror(opened) +
                         "): load the snd-seq kernel module (modprobe snd-seq) and try again";
            // A non-zero lastHandle_ means an earlier Attach worked and this is a failed
            // come-back. On the first Attach the caller learns of the failure from the 0 and
            // LastError.
            if (lastHandle_ != 0) lost_(lastError_);
            return 0;
        }
        // Sized before any event can arrive: resizing discards pending input.
        snd_seq_set_input_buffer_size(seq_, inputBufferBytes);
        snd_seq_set_client_pool_input(seq_, inputPoolCells);
        snd_seq_set_client_name(seq_, clientName_.c_str());
        // The default client name gives "KIVU RX Tandem Series MIDI 1", 21 + 7 = 28 bytes.
        const std::string portName = clientName_ + " MIDI 1";
        port_ = snd_seq_create_simple_port(
            seq_, portName.c_str(),
            SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE |
                SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_DUPLEX,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT);
        if (port_ < 0) {
            lastError_ = std::string("cannot create the sequencer port: ") + snd_strerror(port_);
            // Closed here because handle_ is still 0: Detach would ignore such a client, and the
            // next Attach would overwrite seq_.
            snd_seq_close(seq_);
            seq_ = nullptr;
            if (lastHandle_ != 0) lost_(lastError_);
            return 0;
        }
        handle = handle_ = ++lastHandle_;
        report_("sequencer client " + std::to_string(snd_seq_client_id(seq_)) + " \"" +
                clientName_ + "\", port " + std::to_string(port_));
    }
    stopping_ = false;
    // Clears the signal left by an earlier Detach, which would otherwise end the new reader after
    // its first poll.
    stop_.Drain();
    reader_ =
        std::thread([this, onHostMessage = std::move(onHostMessage)] { Read(onHostMessage); });
    return handle;
}

void SeqLink::Detach(DeviceHandle device) {
    {
        std::lock_guard lock(mutex_);
        if (device == 0 || device != handle_) {
            return;
        }
    }
    stopping_ = true;
    stop_.Signal();
    // Read locks mutex_ on every round, so joining with it held could wait forever. The message
    // handler must not call Detach, as it runs on this very thread.
    if (reader_.joinable()) reader_.join();
    CloseClient();
    report_("sequencer client closed");
}

bool SeqLink::SendToHost(DeviceHandle device, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (device == 0 || device != handle_ || seq_ == nullptr) {
        return false;
    }
    // One deadline for all pieces of the message, looked at only when the queue is full. After a
    // timeout the host may already have received the first pieces.
    const Clock::time_point deadline = Clock::now() + sendTimeout;
    for (const std::span<const std::uint8_t> piece : CutIntoEvents(bytes)) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        snd_seq_ev_set_source(&event, port_);
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        // The event only points at the piece, so `bytes` must stay valid until it is sent. The
        // cast is needed because alsa-lib takes a non-const pointer.
        snd_seq_ev_set_sysex(&event, piece.size(), const_cast<std::uint8_t*>(piece.data()));
        for (;;) {
            const int sent = snd_seq_event_output_direct(seq_, &event);
            if (sent >= 0) break;
            if (sent != -EAGAIN || Clock::now() >= deadline) return false;
            // The kernel's queue is full: wait until it drains.
            const int count = snd_seq_poll_descriptors_count(seq_, POLLOUT);
            std::vector<pollfd> fds(static_cast<std::size_t>(count));
            snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(count), POLLOUT);
            // Waits at most 10 ms, then tries again, so the deadline is checked regularly. mutex_
            // stays locked meanwhile, and the reader cannot fetch input.
            poll(fds.data(), fds.size(), 10);
        }
    }
    return true;
}

void SeqLink::Read(HostMessageHandler onHostMessage) {
    SysExStream stream(LongestHostMessage());
    std::vector<pollfd> fds;
    {
        std::lock_guard lock(mutex_);
        // Asked for once: Detach and the destructor join this thread before they close seq_, so
        // the descriptors stay valid for the whole loop.
        const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
        fds.resize(static_cast<std::size_t>(count));
        snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(count), POLLIN);
    }
    // Must stay the last entry, as the loop checks it through fds.back().
    fds.push_back({stop_.ReadFd(), POLLIN, 0});
    std::size_t overruns = 0;
    std::size_t reported = 0;
    while (!stopping_) {
        // Messages are collected under the lock and handed over after it is released, because a
        // handler that answers through SendToHost locks mutex_ again.
        std::vector<std::vector<std::uint8_t>> whole;
        {
            std::lock_guard lock(mutex_);
            for (;;) {
                snd_seq_event_t* event = nullptr;
                // Called until it has nothing more to give: alsa-lib reads events ahead into its
                // own buffer, where poll cannot see them, so one left there could wait for the
                // next arrival.
                const int got = snd_seq_event_input(seq_, &event);
                if (got == -ENOSPC) {
                    // The kernel lost events: a message in the making is cut.
                    ++overruns;
                    stream.Reset();
                    continue;
                }
                if (got < 0 || event == nullptr) break;
                if (event->type != SND_SEQ_EVENT_SYSEX) continue;
                // Points into alsa-lib's input buffer, so the bytes have to be used before the
                // next snd_seq_event_input call.
                const auto* data = static_cast<const std::uint8_t*>(event->data.ext.ptr);
                for (auto& message : stream.Add(std::span(data, event->data.ext.len))) {
                    whole.push_back(std::move(message));
                }
            }
        }
        for (const auto& message : whole) {
            onHostMessage(message);
        }
        // One line per round, however many losses it had: three in the first round give "3 so
        // far".
        if (overruns != reported) {
            reported = overruns;
            report_("sequencer input overrun: " + std::to_string(overruns) + " so far");
        }
        // An interrupted poll is no failure; the loop goes round again.
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            break;
        }
        if (fds.back().revents != 0) {
            break;
        }
    }
}

}  // namespace updater::emulator
