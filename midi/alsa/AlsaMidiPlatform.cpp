#include "midi/alsa/AlsaMidiPlatform.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "midi/SendWaitBound.h"
#include "midi/alsa/SysExEventPieces.h"

namespace updater::midi::alsa {
namespace {

using Clock = std::chrono::steady_clock;

// How long one wait for room in the kernel's buffers lasts before the
// send's own bound is looked at again.
constexpr int kRoomPollMs = 50;

void CopyName(const std::string& source, PlatformDeviceName& name) {
    name.fill('\0');
    const std::size_t length = std::min(source.size(), kPlatformNameSize - 1);
    std::memcpy(name.data(), source.data(), length);
}

// Waits until the client may write to the kernel again, or the deadline.
bool WaitForRoom(snd_seq_t* seq, Clock::time_point deadline) {
    const int count = snd_seq_poll_descriptors_count(seq, POLLOUT);
    if (count <= 0) return false;
    std::vector<pollfd> fds(static_cast<std::size_t>(count));
    snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(count), POLLOUT);
    while (Clock::now() < deadline) {
        const int ready = poll(fds.data(), fds.size(), kRoomPollMs);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
    return false;
}

// Hands everything written so far to the kernel; on failure nothing of it
// is left to follow later.
bool DrainOutput(snd_seq_t* seq, Clock::time_point deadline) {
    int left = 0;
    while ((left = snd_seq_drain_output(seq)) != 0) {
        if ((left > 0 || left == -EAGAIN) && WaitForRoom(seq, deadline)) continue;
        (void)snd_seq_drop_output(seq);
        return false;
    }
    return true;
}

}  // namespace

AlsaMidiPlatform::AlsaMidiPlatform(std::string clientName) : clientName(std::move(clientName)) {}

AlsaMidiPlatform::~AlsaMidiPlatform() {
    reader.Stop();
}

void AlsaMidiPlatform::SetClientName(const std::string& name) {
    std::lock_guard lock(mutex);
    clientName = name;
    client.Rename(name);
}

bool AlsaMidiPlatform::SequencerAvailable() {
    std::lock_guard lock(mutex);
    return OpenClientLocked();
}

bool AlsaMidiPlatform::OpenClientLocked() {
    if (client.IsOpen()) return true;
    if (!client.Open(clientName)) return false;
    return reader.Start(client.Handle(), *this);
}

// ---------------------------------------------------------------- device change

int AlsaMidiPlatform::SubscribeDeviceChange(DeviceChangeHandler handler) {
    {
        std::lock_guard lock(mutex);
        (void)OpenClientLocked();  // announcements flow once the client is open
    }
    return watcher.Subscribe(std::move(handler));
}

void AlsaMidiPlatform::UnsubscribeDeviceChange(int subscription) {
    watcher.Unsubscribe(subscription, reader.IsReaderThread());
}

// ---------------------------------------------------------------- lists

const std::vector<ListedPort>& AlsaMidiPlatform::ListLocked(PortDirection direction, bool reread) {
    std::vector<ListedPort>& list = direction == PortDirection::input ? inputList : outputList;
    bool& read = direction == PortDirection::input ? inputListRead : outputListRead;
    if (reread || !read) {
        list = OpenClientLocked() ? ListPorts(client.ReadPorts(), direction, client.Id())
                                  : std::vector<ListedPort>{};
        read = true;
    }
    return list;
}

std::optional<SeqAddress> AlsaMidiPlatform::ResolveLocked(PortDirection direction, int index) {
    const std::vector<ListedPort>& list = ListLocked(direction, false);
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return std::nullopt;
    return ResolveListedPort(list, index, client.ReadPort(list[index].address), direction);
}

int AlsaMidiPlatform::InputDeviceCount() {
    std::lock_guard lock(mutex);
    return static_cast<int>(ListLocked(PortDirection::input, true).size());
}

bool AlsaMidiPlatform::InputDeviceName(int index, PlatformDeviceName& name) {
    std::lock_guard lock(mutex);
    const std::vector<ListedPort>& list = ListLocked(PortDirection::input, false);
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return false;
    CopyName(list[index].name, name);
    return true;
}

int AlsaMidiPlatform::OutputDeviceCount() {
    std::lock_guard lock(mutex);
    return static_cast<int>(ListLocked(PortDirection::output, true).size());
}

bool AlsaMidiPlatform::OutputDeviceName(int index, PlatformDeviceName& name) {
    std::lock_guard lock(mutex);
    const std::vector<ListedPort>& list = ListLocked(PortDirection::output, false);
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return false;
    CopyName(list[index].name, name);
    return true;
}

// ---------------------------------------------------------------- input

AlsaMidiPlatform::InputConnection* AlsaMidiPlatform::FindInputLocked(MidiInHandle handle) {
    auto found = inputs.find(static_cast<std::uintptr_t>(handle));
    return found == inputs.end() ? nullptr : &found->second;
}

bool AlsaMidiPlatform::OpenInput(int index, MidiInCallback callback, std::uintptr_t instance,
                                 MidiInHandle& handle) {
    std::lock_guard lock(mutex);
    if (callback == nullptr) return false;
    const std::optional<SeqAddress> source = ResolveLocked(PortDirection::input, index);
    if (!source) return false;
    for (const auto& [key, input] : inputs) {
        if (input.source == *source) return false;  // one opener at a time
    }
    if (snd_seq_connect_from(client.Handle(), client.InputPort(), source->client, source->port) <
        0) {
        return false;
    }
    const std::uintptr_t key = nextConnection++;
    InputConnection& input = inputs[key];
    input.source = *source;
    input.callback = callback;
    input.instance = instance;
    handle = MidiInHandle{key};
    return true;
}

bool AlsaMidiPlatform::CloseInput(MidiInHandle handle) {
    std::lock_guard lock(mutex);
    InputConnection* input = FindInputLocked(handle);
    if (input == nullptr || !input->buffers.Empty()) return false;  // reset first
    // A device that has gone took the subscription with it.
    (void)snd_seq_disconnect_from(client.Handle(), client.InputPort(), input->source.client,
                                  input->source.port);
    inputs.erase(static_cast<std::uintptr_t>(handle));
    return true;
}

bool AlsaMidiPlatform::StartInput(MidiInHandle handle) {
    std::lock_guard lock(mutex);
    InputConnection* input = FindInputLocked(handle);
    if (input == nullptr) return false;
    input->started = true;
    return true;
}

bool AlsaMidiPlatform::StopInput(MidiInHandle handle) {
    std::lock_guard lock(mutex);
    InputConnection* input = FindInputLocked(handle);
    if (input == nullptr) return false;
    input->started = false;
    input->buffers.ClearFront();  // half a message is no message
    input->joiner.Forget();
    return true;
}

bool AlsaMidiPlatform::ResetInput(MidiInHandle handle) {
    // Held through the hand-back, so no event reaches the buffers meanwhile
    // and every callback has finished on return.
    std::lock_guard lock(mutex);
    InputConnection* input = FindInputLocked(handle);
    if (input == nullptr) return false;
    input->started = false;
    input->joiner.Forget();
    const MidiInCallback callback = input->callback;
    const std::uintptr_t instance = input->instance;
    for (MidiHeader* header : input->buffers.TakeAll()) {
        callback(handle, MidiInEvent::longData, instance, reinterpret_cast<std::uintptr_t>(header),
                 0);
    }
    return true;
}

bool AlsaMidiPlatform::PrepareInputBuffer(MidiInHandle handle, MidiHeader& header) {
    std::lock_guard lock(mutex);
    return FindInputLocked(handle) != nullptr && PrepareHeader(header);
}

bool AlsaMidiPlatform::AddInputBuffer(MidiInHandle handle, MidiHeader& header) {
    std::lock_guard lock(mutex);
    InputConnection* input = FindInputLocked(handle);
    return input != nullptr && input->buffers.Add(header);
}

bool AlsaMidiPlatform::UnprepareInputBuffer(MidiInHandle handle, MidiHeader& header) {
    std::lock_guard lock(mutex);
    return FindInputLocked(handle) != nullptr && UnprepareHeader(header);
}

// ---------------------------------------------------------------- output

bool AlsaMidiPlatform::OpenOutput(int index, MidiOutHandle& handle) {
    std::lock_guard lock(mutex);
    const std::optional<SeqAddress> destination = ResolveLocked(PortDirection::output, index);
    if (!destination) return false;
    for (const auto& [key, output] : outputs) {
        if (output.destination == *destination) return false;  // one opener at a time
    }
    if (snd_seq_connect_to(client.Handle(), client.OutputPort(), destination->client,
                           destination->port) < 0) {
        return false;
    }
    const std::uintptr_t key = nextConnection++;
    outputs[key] = OutputConnection{*destination};
    handle = MidiOutHandle{key};
    return true;
}

bool AlsaMidiPlatform::CloseOutput(MidiOutHandle handle) {
    std::lock_guard lock(mutex);
    auto found = outputs.find(static_cast<std::uintptr_t>(handle));
    if (found == outputs.end()) return false;
    (void)snd_seq_disconnect_to(client.Handle(), client.OutputPort(),
                                found->second.destination.client, found->second.destination.port);
    outputs.erase(found);
    return true;
}

bool AlsaMidiPlatform::ResetOutput(MidiOutHandle handle) {
    // A send finishes, or fails, before SendLongMessage returns: nothing of
    // it is left to abandon.
    std::lock_guard lock(mutex);
    return outputs.count(static_cast<std::uintptr_t>(handle)) != 0;
}

bool AlsaMidiPlatform::PrepareOutputBuffer(MidiOutHandle handle, MidiHeader& header) {
    std::lock_guard lock(mutex);
    return outputs.count(static_cast<std::uintptr_t>(handle)) != 0 && PrepareHeader(header);
}

bool AlsaMidiPlatform::UnprepareOutputBuffer(MidiOutHandle handle, MidiHeader& header) {
    std::lock_guard lock(mutex);
    return outputs.count(static_cast<std::uintptr_t>(handle)) != 0 && UnprepareHeader(header);
}

bool AlsaMidiPlatform::SendLongMessage(MidiOutHandle handle, MidiHeader& header) {
    SeqAddress destination;
    {
        std::lock_guard lock(mutex);
        auto found = outputs.find(static_cast<std::uintptr_t>(handle));
        if (found == outputs.end() || header.data == nullptr || header.bufferLength == 0 ||
            !QueueHeaderForSend(header)) {
            return false;
        }
        destination = found->second.destination;
    }
    if (!SendPieces(destination, header)) {
        header.flags.fetch_and(~kMidiHeaderQueued);
        return false;
    }
    // Every event has left our client: the kernel has handed it to the
    // device's driver, whose own buffer sends the last of it to the wire.
    MarkHeaderDone(header);
    return true;
}

bool AlsaMidiPlatform::SendPieces(SeqAddress destination, const MidiHeader& header) {
    std::lock_guard lock(sendMutex);
    snd_seq_t* seq = client.Handle();
    const Clock::time_point deadline = Clock::now() + SendWaitBound(header.bufferLength);
    const auto message = std::span<const std::uint8_t>(header.data, header.bufferLength);
    std::size_t sent = 0;
    for (const std::span<const std::uint8_t> piece : SysExEventPieces(message)) {
        const auto pause = PauseBeforePiece(sent, piece.size());
        if (pause.count() > 0) {
            // What went before is in the kernel's buffer before the pause counts.
            if (!DrainOutput(seq, deadline)) return false;
            std::this_thread::sleep_for(pause);
        }
        sent += piece.size();
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        snd_seq_ev_set_source(&event, client.OutputPort());
        snd_seq_ev_set_dest(&event, destination.client, destination.port);
        snd_seq_ev_set_direct(&event);
        // alsa-lib copies the bytes into its own buffer and never writes them.
        snd_seq_ev_set_sysex(&event, piece.size(), const_cast<std::uint8_t*>(piece.data()));
        int result = 0;
        // Full buffers are waited out, never skipped: no byte is dropped.
        while ((result = snd_seq_event_output(seq, &event)) == -EAGAIN) {
            if (!WaitForRoom(seq, deadline)) break;
        }
        if (result < 0) {
            (void)snd_seq_drop_output(seq);  // half a message must not follow later
            return false;
        }
    }
    return DrainOutput(seq, deadline);
}

// ---------------------------------------------------------------- input thread

void AlsaMidiPlatform::OnEvent(const snd_seq_event_t& event) {
    if (event.dest.port == client.AnnouncePort()) {
        watcher.OnAnnouncement(event, client.Id(), Clock::now());
        return;
    }
    // Short messages are not kept: the device speaks SysEx only.
    if (event.type != SND_SEQ_EVENT_SYSEX || event.data.ext.ptr == nullptr) return;
    std::lock_guard lock(mutex);
    for (auto& [key, input] : inputs) {
        if (input.source.client != event.source.client || input.source.port != event.source.port ||
            !input.started) {
            continue;
        }
        const MidiInHandle handle{key};
        const MidiInCallback callback = input.callback;
        const std::uintptr_t instance = input.instance;
        input.joiner.AddEvent(
            std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(event.data.ext.ptr),
                                          event.data.ext.len),
            input.buffers, [&](MidiHeader& header) {
                callback(handle, MidiInEvent::longData, instance,
                         reinterpret_cast<std::uintptr_t>(&header), 0);
            });
        return;
    }
}

void AlsaMidiPlatform::OnOverrun() {
    overruns.fetch_add(1);
    std::lock_guard lock(mutex);
    // Which source lost input is not told: every message under way is cut.
    for (auto& [key, input] : inputs) input.joiner.Overrun(input.buffers);
}

std::optional<std::chrono::milliseconds> AlsaMidiPlatform::OnWake() {
    const auto left = watcher.Service(Clock::now());
    if (!left) return std::nullopt;
    // Rounded up, so the wait never ends just before the notification is due.
    return std::chrono::ceil<std::chrono::milliseconds>(*left);
}

}  // namespace updater::midi::alsa
