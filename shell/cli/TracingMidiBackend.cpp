#include "shell/cli/TracingMidiBackend.h"

#include <utility>

namespace updater::shell::cli {
namespace {

// Sits between the backend and the port's sink. Declared before the inner
// connection it wraps, so it outlives it: the inner connection's close is
// the point after which nothing is delivered any more.
class TracedInput final : public midi::InputConnection, private midi::InputSink {
  public:
    TracedInput(SysExTrace& trace, midi::InputSink& sink, std::string device)
        : trace_(trace), sink_(sink), device_(std::move(device)) {}
    bool Open(midi::MidiBackend& inner, int index, midi::OpenRefusal& why) {
        inner_ = inner.OpenInput(index, *this, why);
        return inner_ != nullptr;
    }

  private:
    void OnMessage(std::span<const std::uint8_t> message) override {
        trace_.Record(TraceDirection::toHost, message, device_);
        sink_.OnMessage(message);
    }
    void OnDropped() override { sink_.OnDropped(); }

    SysExTrace& trace_;
    midi::InputSink& sink_;
    const std::string device_;
    std::unique_ptr<midi::InputConnection> inner_;  // last: closes first
};

class TracedOutput final : public midi::OutputConnection {
  public:
    TracedOutput(SysExTrace& trace, std::unique_ptr<midi::OutputConnection> inner,
                 std::string device)
        : trace_(trace), inner_(std::move(inner)), device_(std::move(device)) {}
    midi::SendResult Send(std::span<const std::uint8_t> message,
                          midi::SendClock::time_point deadline) override {
        // Recorded as it ended: a message that did not leave is not shown as sent.
        const SysExTrace::SendTicket ticket = trace_.BeginSend(message, device_);
        const midi::SendResult result = inner_->Send(message, deadline);
        trace_.EndSend(ticket, result == midi::SendResult::sent);
        return result;
    }
    void Abort() override { inner_->Abort(); }

  private:
    SysExTrace& trace_;
    std::unique_ptr<midi::OutputConnection> inner_;
    const std::string device_;
};

// The port's name for the device column; empty when the trace has none.
std::string NameAt(std::vector<std::string> names, int index) {
    return index >= 0 && index < static_cast<int>(names.size())
               ? names[static_cast<std::size_t>(index)]
               : std::string();
}

}  // namespace

TracingMidiBackend::TracingMidiBackend(midi::MidiBackend& inner, SysExTrace& trace,
                                       bool deviceColumn)
    : inner_(inner), trace_(trace), deviceColumn_(deviceColumn) {}

int TracingMidiBackend::SubscribeDeviceChange(DeviceChangeHandler handler) {
    return inner_.SubscribeDeviceChange(std::move(handler));
}

void TracingMidiBackend::UnsubscribeDeviceChange(int subscription) {
    inner_.UnsubscribeDeviceChange(subscription);
}

std::unique_ptr<midi::InputConnection> TracingMidiBackend::OpenInput(int index,
                                                                     midi::InputSink& sink,
                                                                     midi::OpenRefusal& why) {
    auto input = std::make_unique<TracedInput>(
        trace_, sink, deviceColumn_ ? NameAt(inner_.InputNames(), index) : std::string());
    if (!input->Open(inner_, index, why)) return nullptr;
    return input;
}

std::unique_ptr<midi::OutputConnection> TracingMidiBackend::OpenOutput(int index,
                                                                       midi::OpenRefusal& why) {
    auto inner = inner_.OpenOutput(index, why);
    if (!inner) return nullptr;
    return std::make_unique<TracedOutput>(
        trace_, std::move(inner),
        deviceColumn_ ? NameAt(inner_.OutputNames(), index) : std::string());
}

}  // namespace updater::shell::cli
