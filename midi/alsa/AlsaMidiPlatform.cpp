#include "midi/alsa/AlsaMidiPlatform.h"

#include <algorithm>

#include "midi/alsa/SequencerSend.h"

namespace updater::midi::alsa {

using Clock = std::chrono::steady_clock;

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

std::unique_ptr<InputConnection> AlsaMidiPlatform::OpenInput(int index, InputSink& sink) {
    std::lock_guard lock(mutex);
    const std::optional<SeqAddress> source = ResolveLocked(PortDirection::input, index);
    if (!source) return nullptr;
    for (const ListedInput& input : inputs) {
        if (input.source == *source) return nullptr;  // one opener at a time
    }
    // Everything that may fail to allocate comes before the subscription.
    auto delivery = std::make_shared<InputDelivery>(sink);
    auto connection = std::make_unique<Input>(*this, *source, delivery);
    inputs.reserve(inputs.size() + 1);
    if (snd_seq_connect_from(client.Handle(), client.InputPort(), source->client, source->port) <
        0) {
        return nullptr;
    }
    inputs.push_back({*source, std::move(delivery)});
    connection->listed = true;
    return connection;
}

std::unique_ptr<OutputConnection> AlsaMidiPlatform::OpenOutput(int index) {
    std::lock_guard lock(mutex);
    const std::optional<SeqAddress> destination = ResolveLocked(PortDirection::output, index);
    if (!destination) return nullptr;
    if (std::find(outputs.begin(), outputs.end(), *destination) != outputs.end()) {
        return nullptr;  // one opener at a time
    }
    auto connection = std::make_unique<Output>(*this, *destination);
    if (!connection->Usable()) return nullptr;
    outputs.reserve(outputs.size() + 1);
    if (snd_seq_connect_to(client.Handle(), client.OutputPort(), destination->client,
                           destination->port) < 0) {
        return nullptr;
    }
    outputs.push_back(*destination);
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
