#include "midi/alsa/AlsaMidiPlatform.h"

#include <algorithm>
#include <cerrno>

#include "midi/alsa/RawMidiInfo.h"
#include "midi/alsa/RawMidiInput.h"
#include "midi/alsa/RawMidiOutput.h"
#include "midi/alsa/SequencerSend.h"

namespace updater::midi::alsa {

using Clock = std::chrono::steady_clock;

namespace {

// The raw substream a listed port stands for, when it is a sound card's
// and the kernel confirms it; none for a program's port.
std::optional<RawSubstream> RawPathOf(const ListedPort& port, PortDirection direction) {
    const std::optional<RawSubstream> substream = RawSubstreamOf(port.card, port.address.port);
    if (!substream || !KernelConfirms(*substream, port.portName, direction)) return std::nullopt;
    return substream;
}

}  // namespace

// An open input: subscribed from its source until destroyed.
class AlsaMidiPlatform::Input final : public InputConnection {
  public:
    Input(AlsaMidiPlatform& platform, SeqAddress source, std::shared_ptr<InputDelivery> delivery)
        : platform(platform), source(source), delivery(std::move(delivery)) {}
    ~Input() override {
        // Unlisted first, so the input thread finds it no more; then a
        // delivery it began before is waited out.
        if (listed) platform.CloseInput(source);
        delivery->Close();
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    bool listed = false;  // subscribed and in the platform's table

  private:
    AlsaMidiPlatform& platform;
    const SeqAddress source;
    const std::shared_ptr<InputDelivery> delivery;
};

// An open output: subscribed to its destination until destroyed.
class AlsaMidiPlatform::Output final : public OutputConnection {
  public:
    Output(AlsaMidiPlatform& platform, SeqAddress destination)
        : platform(platform),
          destination(destination),
          seq(platform.client.Handle()),
          port(platform.client.OutputPort()) {}
    ~Output() override {
        if (listed) platform.CloseOutput(destination);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    bool Usable() const { return wait.Ok(); }

    SendResult Send(std::span<const std::uint8_t> message,
                    SendClock::time_point deadline) override {
        const SendTurn turn(platform.sendTurns, wait, deadline);
        if (turn.Result() != WaitResult::ready) return ToSendResult(turn.Result());
        return SendSysExEvents(seq, port, destination, message, deadline, wait);
    }
    void Abort() override { wait.Abort(); }

    bool listed = false;  // subscribed and in the platform's table

  private:
    AlsaMidiPlatform& platform;
    const SeqAddress destination;
    snd_seq_t* const seq;  // the client's, open until the platform ends
    const int port;
    AbortableWait wait;
};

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
    // A client nobody reads would take subscriptions and hear nothing: it is
    // closed, and the next use tries again.
    if (!reader.Start(client.Handle(), *this)) {
        client.Close();
        return false;
    }
    return true;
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

std::optional<ListedPort> AlsaMidiPlatform::ResolveLocked(PortDirection direction, int index) {
    const std::vector<ListedPort>& list = ListLocked(direction, false);
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return std::nullopt;
    const ListedPort& listed = list[static_cast<std::size_t>(index)];
    if (!ResolveListedPort(list, index, client.ReadPort(listed.address), direction)) {
        return std::nullopt;
    }
    return listed;
}

std::vector<std::string> AlsaMidiPlatform::Names(PortDirection direction) {
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    for (const ListedPort& port : ListLocked(direction, true)) names.push_back(port.name);
    return names;
}

std::vector<std::string> AlsaMidiPlatform::InputNames() {
    return Names(PortDirection::input);
}

std::vector<std::string> AlsaMidiPlatform::OutputNames() {
    return Names(PortDirection::output);
}

// ---------------------------------------------------------------- opening and closing

std::unique_ptr<InputConnection> AlsaMidiPlatform::OpenInput(int index, InputSink& sink,
                                                             OpenRefusal& why) {
    why = OpenRefusal::refused;
    std::optional<RawSubstream> raw;
    {
        std::lock_guard lock(mutex);
        const std::optional<ListedPort> port = ResolveLocked(PortDirection::input, index);
        if (!port) return nullptr;
        raw = RawPathOf(*port, PortDirection::input);
        if (!raw) return OpenSequencerInputLocked(port->address, sink, why);
    }
    return RawMidiInput::Open(*raw, sink, overruns, why);
}

std::unique_ptr<OutputConnection> AlsaMidiPlatform::OpenOutput(int index, OpenRefusal& why) {
    why = OpenRefusal::refused;
    std::optional<RawSubstream> raw;
    {
        std::lock_guard lock(mutex);
        const std::optional<ListedPort> port = ResolveLocked(PortDirection::output, index);
        if (!port) return nullptr;
        raw = RawPathOf(*port, PortDirection::output);
        if (!raw) return OpenSequencerOutputLocked(port->address, why);
    }
    return RawMidiOutput::Open(*raw, why);
}

std::unique_ptr<InputConnection> AlsaMidiPlatform::OpenSequencerInputLocked(SeqAddress source,
                                                                            InputSink& sink,
                                                                            OpenRefusal& why) {
    for (const ListedInput& input : inputs) {
        if (input.source == source) {
            why = OpenRefusal::inUse;  // one opener at a time
            return nullptr;
        }
    }
    // Everything that may fail to allocate comes before the subscription.
    auto delivery = std::make_shared<InputDelivery>(sink);
    auto connection = std::make_unique<Input>(*this, source, delivery);
    inputs.reserve(inputs.size() + 1);
    const int subscribed =
        snd_seq_connect_from(client.Handle(), client.InputPort(), source.client, source.port);
    if (subscribed < 0) {
        // A kernel port whose device another program holds.
        if (subscribed == -EBUSY) why = OpenRefusal::inUse;
        return nullptr;
    }
    inputs.push_back({source, std::move(delivery)});
    connection->listed = true;
    return connection;
}

std::unique_ptr<OutputConnection> AlsaMidiPlatform::OpenSequencerOutputLocked(
    SeqAddress destination, OpenRefusal& why) {
    if (std::find(outputs.begin(), outputs.end(), destination) != outputs.end()) {
        why = OpenRefusal::inUse;  // one opener at a time
        return nullptr;
    }
    auto connection = std::make_unique<Output>(*this, destination);
    if (!connection->Usable()) return nullptr;
    outputs.reserve(outputs.size() + 1);
    const int subscribed = snd_seq_connect_to(client.Handle(), client.OutputPort(),
                                              destination.client, destination.port);
    if (subscribed < 0) {
        if (subscribed == -EBUSY) why = OpenRefusal::inUse;
        return nullptr;
    }
    outputs.push_back(destination);
    connection->listed = true;
    return connection;
}

void AlsaMidiPlatform::CloseInput(SeqAddress source) {
    std::lock_guard lock(mutex);
    // A device that has gone took the subscription with it.
    (void)snd_seq_disconnect_from(client.Handle(), client.InputPort(), source.client, source.port);
    std::erase_if(inputs, [&](const ListedInput& input) { return input.source == source; });
}

void AlsaMidiPlatform::CloseOutput(SeqAddress destination) {
    std::lock_guard lock(mutex);
    (void)snd_seq_disconnect_to(client.Handle(), client.OutputPort(), destination.client,
                                destination.port);
    std::erase(outputs, destination);
}

// ---------------------------------------------------------------- input thread

void AlsaMidiPlatform::OnEvent(const snd_seq_event_t& event) {
    if (event.dest.port == client.AnnouncePort()) {
        watcher.OnAnnouncement(event, client.Id(), Clock::now());
        return;
    }
    // Short messages are not kept: the device speaks SysEx only.
    if (event.type != SND_SEQ_EVENT_SYSEX || event.data.ext.ptr == nullptr) return;
    const SeqAddress source{event.source.client, event.source.port};
    std::shared_ptr<InputDelivery> delivery;
    {
        std::lock_guard lock(mutex);
        const auto found =
            std::find_if(inputs.begin(), inputs.end(),
                         [&](const ListedInput& input) { return input.source == source; });
        if (found == inputs.end()) return;
        delivery = found->delivery;
    }
    // Outside the lock: the sink may list or open devices meanwhile.
    delivery->Feed(std::span<const std::uint8_t>(
        static_cast<const std::uint8_t*>(event.data.ext.ptr), event.data.ext.len));
}

void AlsaMidiPlatform::OnOverrun() {
    overruns.fetch_add(1);
    std::vector<std::shared_ptr<InputDelivery>> open;
    {
        std::lock_guard lock(mutex);
        for (const ListedInput& input : inputs) open.push_back(input.delivery);
    }
    // Which source lost input is not told: every message under way is cut.
    for (const auto& delivery : open) delivery->Cut();
}

std::optional<std::chrono::milliseconds> AlsaMidiPlatform::OnWake() {
    const auto left = watcher.Service(Clock::now());
    if (!left) return std::nullopt;
    // Rounded up, so the wait never ends just before the notification is due.
    return std::chrono::ceil<std::chrono::milliseconds>(*left);
}

}  // namespace updater::midi::alsa
