/*
 * Sits between a MIDI port and the real platform and copies SysEx traffic into a trace on the way.
 * Most calls go straight to the inner platform; only opening an input, receiving on it and sending
 * a long message do more. An opened input gets a tap, whose address takes the place of the
 * caller's instance value. TapCallback finds the tap by that address, has Collect join the
 * received bytes into whole messages, and then calls the port's own callback. Outgoing messages
 * are recorded in SendLongMessage.
 */
#include "shell/cli/TracingMidiPlatform.h"

namespace updater::shell::cli {
namespace {

// A message that never ends is not held without bound.
constexpr std::size_t maxPartialMessage = 1 << 20;

}  // namespace

TracingMidiPlatform::TracingMidiPlatform(midi::MidiPlatform& inner, SysExTrace& trace)
    : inner_(inner), trace_(trace) {}

TracingMidiPlatform::~TracingMidiPlatform() = default;

int TracingMidiPlatform::SubscribeDeviceChange(DeviceChangeHandler handler) {
    return inner_.SubscribeDeviceChange(std::move(handler));
}

void TracingMidiPlatform::UnsubscribeDeviceChange(int subscription) {
    inner_.UnsubscribeDeviceChange(subscription);
}

int TracingMidiPlatform::InputDeviceCount() {
    return inner_.InputDeviceCount();
}

bool TracingMidiPlatform::InputDeviceName(int index, midi::PlatformDeviceName& name) {
    return inner_.InputDeviceName(index, name);
}

bool TracingMidiPlatform::OpenInput(int index, midi::MidiInCallback callback,
                                    std::uintptr_t instance, midi::MidiInHandle& handle) {
    // Filled in completely before the inner platform opens the input, since the callback may use
    // the tap from then on.
    auto tap = std::make_unique<InputTap>();
    tap->owner = this;
    tap->callback = callback;
    tap->instance = instance;
    InputTap* raw = tap.get();
    {
        // The lock guards the vector only. Callbacks hold the tap's own heap address, which stays
        // valid when the vector grows.
        std::lock_guard lock(tapsMutex_);
        taps_.push_back(std::move(tap));
    }
    return inner_.OpenInput(index, &TapCallback, reinterpret_cast<std::uintptr_t>(raw), handle);
}

// Static, so that it can be passed as a plain function pointer; the object is reached through the
// tap's owner.
void TracingMidiPlatform::TapCallback(midi::MidiInHandle handle, midi::MidiInEvent event,
                                      std::uintptr_t instance, std::uintptr_t param1,
                                      std::uintptr_t param2) {
    auto* tap = reinterpret_cast<InputTap*>(instance);
    if (event == midi::MidiInEvent::longData && param1 != 0) {
        const auto* header = reinterpret_cast<const midi::MidiHeader*>(param1);
        // Buffers that come back unfilled carry nothing to trace. A recorded length beyond the
        // buffer's size is not read, as that would run past its data.
        if (header->IsDone() && header->bytesRecorded > 0 &&
            header->bytesRecorded <= header->bufferLength) {
            // Traced before the port sees the event, because its callback is free to reuse the
            // buffer.
            tap->owner->Collect(*tap, header->data, header->bytesRecorded);
        }
    }
    // Each event is passed on, traced or not, with the port's own instance value put back.
    tap->callback(handle, event, tap->instance, param1, param2);
}

// Works byte by byte, so buffer borders do not matter: F0 01 02 in one buffer and 03 F7 in the
// next give one record, F0 01 02 03 F7. One buffer may also hold several messages.
void TracingMidiPlatform::Collect(InputTap& tap, const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t byte = bytes[i];
        // A new start drops whatever was left of a message that never ended.
        if (byte == 0xF0) {
            tap.partial.clear();
        }
        if (tap.partial.empty() && byte != 0xF0) {
            continue;  // not inside a message
        }
        tap.partial.push_back(byte);
        if (byte == 0xF7) {
            trace_.Record(TraceDirection::toHost, tap.partial);
            // When the limit is passed, at byte 1,048,577 without an end, the part is dropped and
            // the rest skipped until the next F0.
            tap.partial.clear();
        } else if (tap.partial.size() > maxPartialMessage) {
            tap.partial.clear();
        }
    }
}

bool TracingMidiPlatform::CloseInput(midi::MidiInHandle handle) {
    return inner_.CloseInput(handle);
}

bool TracingMidiPlatform::StartInput(midi::MidiInHandle handle) {
    return inner_.StartInput(handle);
}

bool TracingMidiPlatform::StopInput(midi::MidiInHandle handle) {
    return inner_.StopInput(handle);
}

bool TracingMidiPlatform::ResetInput(midi::MidiInHandle handle) {
    return inner_.ResetInput(handle);
}

bool TracingMidiPlatform::PrepareInputBuffer(midi::MidiInHandle handle, midi::MidiHeader& header) {
    return inner_.PrepareInputBuffer(handle, header);
}

bool TracingMidiPlatform::AddInputBuffer(midi::MidiInHandle handle, midi::MidiHeader& header) {
    return inner_.AddInputBuffer(handle, header);
}

bool TracingMidiPlatform::UnprepareInputBuffer(midi::MidiInHandle handle,
                                               midi::MidiHeader& header) {
    return inner_.UnprepareInputBuffer(handle, header);
}

int TracingMidiPlatform::OutputDeviceCount() {
    return inner_.OutputDeviceCount();
}

bool TracingMidiPlatform::OutputDeviceName(int index, midi::PlatformDeviceName& name) {
    return inner_.OutputDeviceName(index, name);
}

bool TracingMidiPlatform::OpenOutput(int index, midi::MidiOutHandle& handle) {
    return inner_.OpenOutput(index, handle);
}

bool TracingMidiPlatform::CloseOutput(midi::MidiOutHandle handle) {
    return inner_.CloseOutput(handle);
}

bool TracingMidiPlatform::ResetOutput(midi::MidiOutHandle handle) {
    return inner_.ResetOutput(handle);
}

bool TracingMidiPlatform::PrepareOutputBuffer(midi::MidiOutHandle handle,
                                              midi::MidiHeader& header) {
    return inner_.PrepareOutputBuffer(handle, header);
}

bool TracingMidiPlatform::SendLongMessage(midi::MidiOutHandle handle, midi::MidiHeader& header) {
    // Written before it is handed over: the answer may come back before the
    // platform returns.
    if (header.data != nullptr && header.bufferLength > 0) {
        trace_.Record(TraceDirection::toDevice, {header.data, header.bufferLength});
    }
    return inner_.SendLongMessage(handle, header);
}

bool TracingMidiPlatform::UnprepareOutputBuffer(midi::MidiOutHandle handle,
                                                midi::MidiHeader& header) {
    return inner_.UnprepareOutputBuffer(handle, header);
}

}  // namespace updater::shell::cli
