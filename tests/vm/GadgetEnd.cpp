/*
 * Plays the device side of the SysEx checks over a raw MIDI handle pair and judges what arrived. A
 * test opens the end once, which starts a reader thread; that thread feeds every chunk it reads to
 * a joiner, which turns the byte stream back into whole messages. The caller polls the message
 * count, then takes the joiner and compares it with what was sent. The joiner is shared between
 * the two threads under a mutex, while writing uses its own handle and needs no lock.
 */
#include "GadgetEnd.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace vmtest {

// Six bytes is the smallest frame: start, maker id, tag, two index bytes, end. Masking with 0x7F
// keeps index and filler valid as SysEx data; `tag` goes in unmasked, so callers pass a value
// below 0x80.
Bytes TestMessage(std::size_t size, std::uint8_t tag, std::size_t index) {
    Bytes m(std::max<std::size_t>(size, 6));
    m[0] = 0xF0;
    m[1] = 0x7D;
    m[2] = tag;
    // The index is split into 7-bit halves: 200 gives 1 here and 72 in the next byte.
    m[3] = static_cast<std::uint8_t>((index >> 7) & 0x7F);
    m[4] = static_cast<std::uint8_t>(index & 0x7F);
    for (std::size_t i = 5; i + 1 < m.size(); ++i) {
        m[i] = static_cast<std::uint8_t>((i * 31 + index * 7 + tag) & 0x7F);
    }
    m.back() = 0xF7;
    return m;
}

// `partial` carries over between calls, so chunks may split a message anywhere; empty means
// outside a message. F0 01 F0 02 F7 yields one message, F0 02 F7, and one cut.
void Joiner::Add(const std::uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = data[i];
        if (b == 0xF0) {
            cutMessages += partial.empty() ? 0 : 1;
            partial.assign(1, b);
        } else if (partial.empty()) {
            ++strayBytes;
        } else {
            partial.push_back(b);
            if (b == 0xF7) {
                messages.push_back(std::move(partial));
                // A moved-from vector has no guaranteed content, and the next byte is judged by
                // whether this one is empty.
                partial.clear();
            }
        }
    }
}

bool Compare(const char* phase, const std::vector<Bytes>& sent, const Joiner& got) {
    bool same = got.messages.size() == sent.size() && got.strayBytes == 0 && got.cutMessages == 0;
    for (std::size_t i = 0; i < std::min(sent.size(), got.messages.size()); ++i) {
        if (got.messages[i] != sent[i]) {
            const Bytes& a = got.messages[i];
            const Bytes& b = sent[i];
            // The search stops at the shorter length. If 256 bytes arrived of 512 and all match,
            // `at` is 256 and the arrived byte prints as 00.
            const std::size_t at = static_cast<std::size_t>(
                std::mismatch(a.begin(),
                              a.begin() + static_cast<long>(std::min(a.size(), b.size())),
                              b.begin())
                    .first -
                a.begin());
            std::printf(
                "  %s: message %zu differs (%zu bytes arrived, %zu sent), first at byte %zu"
                " (arrived %02X, sent %02X)\n",
                phase, i, a.size(), b.size(), at, at < a.size() ? a[at] : 0,
                at < b.size() ? b[at] : 0);
            // The lengths that follow tell a split message from a lost piece.
            for (std::size_t j = i + 1; j < i + 4; ++j) {
                std::printf("  %s: then %zu arrived, %zu sent\n", phase,
                            j < got.messages.size() ? got.messages[j].size() : 0,
                            j < sent.size() ? sent[j].size() : 0);
            }
            same = false;
            // One lost message shifts all later ones, so further differences would add nothing.
            break;
        }
    }
    if (!same) {
        std::printf(
            "  %s: %zu of %zu messages arrived, %zu stray bytes, %zu cut messages, %zu bytes"
            " of an unfinished one\n",
            phase, got.messages.size(), sent.size(), got.strayBytes, got.cutMessages,
            got.partial.size());
    }
    return same;
}

GadgetEnd::~GadgetEnd() {
    // The reader uses `in_`, so it must have ended before the handles close.
    stop_ = true;
    if (reader_.joinable()) {
        reader_.join();
    }
    if (in_ != nullptr) snd_rawmidi_close(in_);
    if (out_ != nullptr) snd_rawmidi_close(out_);
}

bool GadgetEnd::Open(const std::string& path) {
    unsigned card = 0;
    unsigned device = 0;
    // /dev/snd/midiC1D0 becomes hw:1,0.
    if (std::sscanf(path.c_str(), "/dev/snd/midiC%uD%u", &card, &device) != 2) {
        std::printf("  not a raw MIDI device file: %s\n", path.c_str());
        return false;
    }
    const std::string name = "hw:" + std::to_string(card) + "," + std::to_string(device);
    // Opened one direction at a time: a pair shares one file, and the
    // non-blocking input would make the output non-blocking too.
    int err = snd_rawmidi_open(&in_, nullptr, name.c_str(), SND_RAWMIDI_NONBLOCK);
    if (err >= 0) {
        err = snd_rawmidi_open(nullptr, &out_, name.c_str(), 0);
    }
    if (err < 0) {
        std::printf("  cannot open %s: %s\n", name.c_str(), snd_strerror(err));
        return false;
    }
    // Room for everything the host sends in one phase, so that a late
    // reader thread loses nothing.
    snd_rawmidi_params_t* params = nullptr;
    snd_rawmidi_params_alloca(&params);
    snd_rawmidi_params_current(in_, params);
    snd_rawmidi_params_set_buffer_size(in_, params, 1 << 20);
    if ((err = snd_rawmidi_params(in_, params)) < 0) {
        std::printf("  cannot enlarge the input buffer: %s\n", snd_strerror(err));
        return false;
    }
    // Started last, so a failed open leaves no thread behind, only handles for the destructor to
    // close.
    reader_ = std::thread([this] { Read(); });
    while (!reading_) std::this_thread::yield();
    return true;
}

std::size_t GadgetEnd::Received() {
    std::lock_guard lock(mutex_);
    return joiner_.messages.size();
}

Joiner GadgetEnd::Take() {
    std::lock_guard lock(mutex_);
    Joiner taken = std::move(joiner_);
    // Moving leaves the plain counters unchanged, so they need this reset. Bytes of a message
    // still under way count as stray from here on; take between phases.
    joiner_ = Joiner{};
    return taken;
}

std::size_t GadgetEnd::InputOverruns() {
    snd_rawmidi_status_t* status = nullptr;
    snd_rawmidi_status_alloca(&status);
    if (snd_rawmidi_status(in_, status) < 0) return 0;
    return snd_rawmidi_status_get_xruns(status);
}

bool GadgetEnd::Write(const Bytes& message, std::chrono::microseconds pause) {
    for (std::size_t off = 0; off < message.size();) {
        // 600 bytes go out as 256, 256 and 88, unless a write accepts fewer.
        const std::size_t n = std::min(kMaxEventBytes, message.size() - off);
        const ssize_t w = snd_rawmidi_write(out_, message.data() + off, n);
        if (w < 0) {
            std::printf("  device write: %s\n", snd_strerror(static_cast<int>(w)));
            return false;
        }
        off += static_cast<std::size_t>(w);
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    return true;
}

void GadgetEnd::Read() {
    std::vector<pollfd> fds(static_cast<std::size_t>(snd_rawmidi_poll_descriptors_count(in_)));
    snd_rawmidi_poll_descriptors(in_, fds.data(), static_cast<unsigned>(fds.size()));
    std::uint8_t buffer[4096];
    while (!stop_) {
        // The first read also starts the input.
        const ssize_t r = snd_rawmidi_read(in_, buffer, sizeof buffer);
        // Set whatever the read returned, so the wait in Open ends even on an error.
        reading_ = true;
        if (r > 0) {
            std::lock_guard lock(mutex_);
            joiner_.Add(buffer, static_cast<std::size_t>(r));
        } else if (r == 0 || r == -EAGAIN) {
            // The timeout also bounds how long the destructor waits for the stop flag to be seen.
            poll(fds.data(), fds.size(), 50);
        } else {
            std::printf("  device read: %s\n", snd_strerror(static_cast<int>(r)));
            // With no descriptors this is a plain 50 ms sleep, which keeps a lasting error from
            // spinning.
            poll(nullptr, 0, 50);
        }
    }
}

}  // namespace vmtest
