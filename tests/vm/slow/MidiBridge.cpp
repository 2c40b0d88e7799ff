/*
 * Carries MIDI data between two USB bulk endpoints and a pseudo-terminal, with one thread for each
 * direction. The host's packets are read at a set pace, decoded, counted and recorded, then
 * forwarded; bytes from the terminal are encoded into packets for the host. One mutex guards the
 * pace, counters, recorder and encoder, and it is released around sleeps, reads and writes so that
 * Summary and Reset need not wait for a slow peer. The descriptors given to Start must stay open
 * until Stop has returned.
 */
#include "MidiBridge.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "UsbMidiDescriptors.h"

namespace vmtest {
namespace {

using Clock = std::chrono::steady_clock;

// Sleeps until `when`; false when a stop broke the sleep off.
bool SleepUntil(Clock::time_point when, const std::atomic<bool>& stop) {
    while (!stop) {
        const auto left = when - Clock::now();
        if (left <= Clock::duration::zero()) return true;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // nanosleep needs the nanosecond part below one second, so 1.5 s becomes 1 and
        // 500,000,000. The time left is worked out afresh on each pass, so an early wake-up does
        // not shorten the wait.
        timespec t{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        nanosleep(&t, nullptr);  // EINTR on a stop's signal
    }
    return false;
}

}  // namespace

MidiBridge::MidiBridge(PaceRates rates, int ptyMaster, SysExLines::LineSink log, Report report)
    : ptyMaster_(ptyMaster), report_(std::move(report)), pace_(rates), lines_(std::move(log)) {}

void MidiBridge::Start(int outFd, int inFd) {
    out_.Start([this, outFd](const std::atomic<bool>& stop) { HostToDevice(outFd, stop); });
    if (ptyMaster_ >= 0) {
        in_.Start([this, inFd](const std::atomic<bool>& stop) { DeviceToHost(inFd, stop); });
    }
}

void MidiBridge::Stop() {
    out_.Stop();
    in_.Stop();
}

// The byte total, pace and first and last times carry on across a reset.
void MidiBridge::Reset() {
    std::lock_guard lock(mutex_);
    lines_.Cut();
    encoder_.Reset();
}

ReceivedSummary MidiBridge::Summary() const {
    std::lock_guard lock(mutex_);
    ReceivedSummary s;
    s.bytes = pace_.Total();
    s.messages = lines_.Messages();
    s.cutMessages = lines_.CutMessages();
    s.otherCablePackets = otherCable_;
    // Stays zero until a byte has arrived, and also when one read brought them all.
    if (first_) s.firstToLast = last_ - *first_;
    return s;
}

// Continues after partial writes: if 40 of 64 bytes go out, the next call offers the other 24. On
// false, errno still holds the cause for the caller's report.
bool MidiBridge::WriteAll(int fd, const std::uint8_t* data, std::size_t size,
                          const std::atomic<bool>& stop) const {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR && !stop) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void MidiBridge::HostToDevice(int outFd, const std::atomic<bool>& stop) {
    // One packet's worth a read: a smaller read would overflow, a larger one
    // would take the host's bytes in bigger bursts than the rate allows.
    std::uint8_t buffer[kBulkMaxPacket];
    while (!stop) {
        Clock::time_point at;
        {
            std::lock_guard lock(mutex_);
            at = pace_.NextReadAt(Clock::now());
        }
        if (!SleepUntil(at, stop)) return;
        // Taken before the read, which may block until the host sends, so that this wait counts
        // towards the time the bytes cost.
        const Clock::time_point started = Clock::now();
        const ssize_t n = read(outFd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (!stop) report_(std::string("bulk OUT read: ") + std::strerror(errno));
            return;
        }
        DecodedPackets decoded;
        DecodePackets(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), decoded);
        {
            std::lock_guard lock(mutex_);
            // The charge is for decoded MIDI bytes, not USB bytes: sixteen full 4-byte packets
            // cost 48.
            pace_.Took(decoded.bytes.size(), started);
            otherCable_ += decoded.otherCable;
            if (!decoded.bytes.empty()) {
                last_ = Clock::now();
                if (!first_) first_ = last_;
            }
            lines_.Feed(decoded.bytes);
        }
        if (ptyMaster_ >= 0 && !decoded.bytes.empty() &&
            !WriteAll(ptyMaster_, decoded.bytes.data(), decoded.bytes.size(), stop)) {
            if (!stop) report_(std::string("pty write: ") + std::strerror(errno));
            return;
        }
    }
}

void MidiBridge::DeviceToHost(int inFd, const std::atomic<bool>& stop) {
    std::uint8_t buffer[256];
    std::vector<std::uint8_t> packets;
    while (!stop) {
        pollfd p{ptyMaster_, POLLIN, 0};
        // The 100 ms limit lets the loop see a stop even when the terminal stays silent.
        if (poll(&p, 1, 100) <= 0 || (p.revents & POLLIN) == 0) continue;
        const ssize_t n = read(ptyMaster_, buffer, sizeof buffer);
        if (n <= 0) continue;
        packets.clear();
        {
            std::lock_guard lock(mutex_);
            encoder_.Encode(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)),
                            packets);
        }
        // With a maximum of 64, 152 bytes go out as 64, 64 and 24.
        for (std::size_t at = 0; at < packets.size(); at += kBulkMaxPacket) {
            const std::size_t size = std::min<std::size_t>(kBulkMaxPacket, packets.size() - at);
            if (!WriteAll(inFd, packets.data() + at, size, stop)) {
                if (!stop) report_(std::string("bulk IN write: ") + std::strerror(errno));
                return;
            }
        }
    }
}

}  // namespace vmtest
