// One open input's way to its sink. The input thread feeds it each SysEx
// event's bytes of the input's source, which the input's SysExAssembler
// joins into whole messages for the sink. Closing waits out a delivery under
// way and drops a half message, so the sink is never called once Close has
// returned. Shared between the input's connection and the platform's table,
// so the input thread may still hold it after the connection went.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>

#include "midi/MidiBackend.h"
#include "midi/SysExAssembler.h"

namespace updater::midi::alsa {

class InputDelivery {
  public:
    explicit InputDelivery(InputSink& sink, std::size_t longest = kLongestMessage)
        : assembler(sink, longest) {}

    // Input thread: one SysEx event's bytes. Nothing once closed.
    void Feed(std::span<const std::uint8_t> bytes);
    // Input thread: the kernel lost input; the message under way is dropped.
    void Cut();
    // Not from within the sink. Drops a half message, then never calls the
    // sink again.
    void Close();

  private:
    std::mutex mutex;  // held through each call of the sink
    SysExAssembler assembler;
    bool closed = false;
};

}  // namespace updater::midi::alsa
