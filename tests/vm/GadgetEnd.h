// The device end of the test VM's USB-MIDI gadget: its raw MIDI device, as
// the device's firmware sees it. What the host sends is joined into whole
// SysEx messages by a reader thread; what the device sends is written in
// pieces of one host event's size, optionally paced as a firmware paces its
// output. Shared by the VM's check programs.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vmtest {

using Bytes = std::vector<std::uint8_t>;

// The largest SysEx event the kernel's USB-MIDI driver hands the sequencer.
inline constexpr std::size_t kMaxEventBytes = 256;

// A message of `size` bytes (at least 6) whose content depends on `tag` and
// `index`, so that a lost, cut or reordered message shows. The
// non-commercial maker id keeps any device from acting on it.
Bytes TestMessage(std::size_t size, std::uint8_t tag, std::size_t index);

// Joins bytes into whole SysEx messages; bytes outside a message are counted.
struct Joiner {
    std::vector<Bytes> messages;
    Bytes partial;
    std::size_t strayBytes = 0;
    std::size_t cutMessages = 0;

    void Add(const std::uint8_t* data, std::size_t n);
};

// Compares what arrived with what was sent; prints the first difference.
bool Compare(const char* phase, const std::vector<Bytes>& sent, const Joiner& got);

class GadgetEnd {
  public:
    GadgetEnd() = default;
    ~GadgetEnd();
    GadgetEnd(const GadgetEnd&) = delete;
    GadgetEnd& operator=(const GadgetEnd&) = delete;

    // `path` is /dev/snd/midiC<card>D<device>. Returns once the reader has
    // started the input: f_midi drops what arrives before that.
    bool Open(const std::string& path);

    // Whole messages received so far.
    std::size_t Received();
    // What arrived so far; the reader goes on into an empty joiner.
    Joiner Take();
    // Bytes the kernel dropped because the input buffer was full.
    std::size_t InputOverruns();

    // Blocking writes of at most kMaxEventBytes each, `pause` after each.
    bool Write(const Bytes& message, std::chrono::microseconds pause);

  private:
    void Read();

    snd_rawmidi_t* in_ = nullptr;
    snd_rawmidi_t* out_ = nullptr;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> reading_{false};
    std::mutex mutex_;
    Joiner joiner_;
};

}  // namespace vmtest
