// Turns the device's messages into what the update worker waits for (a
// status, data and a signal), and answers the device's own requests. Runs on
// the timer thread, and on the input thread as a message arrives; never on
// both at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>

#include "midi/MidiInPort.h"
#include "midi/MidiOutPort.h"
#include "update/ProgramStorage.h"
#include "update/UpdateContext.h"

namespace updater {

class ReplyDispatcher {
  public:
    ReplyDispatcher(UpdateContext& context, midi::MidiInPort& midiIn, midi::MidiOutPort& midiOut,
                    ProgramStorage& storage)
        : context_(context), midiIn_(midiIn), midiOut_(midiOut), storage_(storage) {}

    // Drains the input port's queue, oldest message first. Waits while the
    // input thread is dispatching.
    void DispatchReplies();
    // For a thread that must not block (the platform's input callback):
    // drains the queue as far as the first message that needs an answer sent,
    // and not at all while another thread is dispatching. False when
    // anything is left for DispatchReplies.
    bool DispatchWithoutBlocking();
    // Applies the rules to one message.
    void HandleMessage(std::span<const std::uint8_t> message);

    // The timer callback; `user` is the dispatcher.
    static void OnReceiveTick(void* user);

  private:
    UpdateContext& context_;
    midi::MidiInPort& midiIn_;
    midi::MidiOutPort& midiOut_;
    ProgramStorage& storage_;
    // Whoever holds it is the queue's one reader.
    std::mutex dispatching_;
};

}  // namespace updater
