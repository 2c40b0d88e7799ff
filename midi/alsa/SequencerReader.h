// The input thread: waits on the sequencer client for events and hands each
// to its sink; an eventfd in the same wait ends it at once. Between events
// the sink may ask to be woken after a while (a pending device change).
#pragma once

#include <alsa/asoundlib.h>

#include <chrono>
#include <optional>
#include <thread>

namespace updater::midi::alsa {

class SequencerEventSink {
  public:
    virtual ~SequencerEventSink() = default;
    virtual void OnEvent(const snd_seq_event_t& event) = 0;
    // The kernel's input queue overflowed: some input of unknown source is lost.
    virtual void OnOverrun() = 0;
    // Called after each wait; returns how long the next wait may last at
    // most (none: until an event arrives).
    virtual std::optional<std::chrono::milliseconds> OnWake() = 0;
};

class SequencerReader {
  public:
    SequencerReader() = default;
    ~SequencerReader();  // stops
    SequencerReader(const SequencerReader&) = delete;
    SequencerReader& operator=(const SequencerReader&) = delete;

    // False when the thread cannot be set up.
    bool Start(snd_seq_t* seq, SequencerEventSink& sink);
    // Returns once the thread has ended. Not from the thread itself.
    void Stop();
    bool IsReaderThread() const { return std::this_thread::get_id() == thread.get_id(); }

  private:
    void Run(snd_seq_t* seq, SequencerEventSink& sink);

    int stopFd = -1;
    std::thread thread;
};

}  // namespace updater::midi::alsa
