// Costs of the MIDI transport on the virtual bus: the reply queue alone, a
// device message into the input port, a host send through the output port,
// and how soon a queued reply reaches a dispatcher on the 1 ms timer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "midi/PeriodicTimer.h"
#include "midi/MidiInPort.h"
#include "midi/MidiOutPort.h"
#include "midi/ReplyQueue.h"
#include "midi/WakeTimerOnMessage.h"
#include "midi/virtual/VirtualBus.h"

namespace updater::midi {
namespace {

std::vector<std::uint8_t> Message(std::size_t length) {
    std::vector<std::uint8_t> bytes(length, 0x55);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

void BM_ReplyQueuePushPop(benchmark::State& state) {
    const auto bytes = Message(static_cast<std::size_t>(state.range(0)));
    ReplyQueue queue;
    for (auto _ : state) {
        queue.Push(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(queue.Front());
        queue.PopFront();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReplyQueuePushPop)->Arg(7)->Arg(4700)->Arg(8192);

// From SendToHost until the message is in the port's queue, taken out again.
void BM_DeviceMessageIntoInputPort(benchmark::State& state) {
    VirtualBus bus;
    const auto device = bus.Attach("in", "out", nullptr);
    MidiInPort port(bus);
    if (port.Open() != 1) state.SkipWithError("open failed");
    const auto bytes = Message(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        bus.SendToHost(device, bytes);
        bus.Flush();
        while (port.Front()) port.PopFront();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DeviceMessageIntoInputPort)->Arg(7)->Arg(4700)->Arg(20000);

// One SendLong on an unlimited link: bounded below by the done flag's polling interval.
void BM_SendLong(benchmark::State& state) {
    VirtualBus bus;
    bus.Attach("in", "out", [](std::span<const std::uint8_t>) {});
    MidiOutPort port(bus);
    if (port.Open(0) != 1) state.SkipWithError("open failed");
    auto bytes = Message(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        if (port.SendLong(bytes) != 1) state.SkipWithError("send failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SendLong)->Arg(7)->Arg(4700)->UseRealTime();

// From SendToHost until the timer's callback has taken the reply out, with
// the timer woken by the port (argument 1) or left to its 1 ms ticks (0).
void BM_ReplyToDispatcher(benchmark::State& state) {
    struct Dispatcher {
        MidiInPort* port = nullptr;
        std::atomic<int> taken{0};
        static void Tick(void* user) {
            auto* self = static_cast<Dispatcher*>(user);
            while (self->port->Front()) {
                self->port->PopFront();
                self->taken.fetch_add(1);
            }
        }
    } dispatcher;
    VirtualBus bus;
    const auto device = bus.Attach("in", "out", nullptr);
    MidiInPort port(bus);
    dispatcher.port = &port;
    PeriodicTimer timer(bus);
    WakeTimerOnMessage wake(timer);
    if (state.range(0) == 1) port.SetMessageQueuedListener(&wake);
    if (port.Open() != 1) state.SkipWithError("open failed");
    timer.Start(1, &Dispatcher::Tick, &dispatcher);
    const auto bytes = Message(15);
    int expected = 0;
    for (auto _ : state) {
        bus.SendToHost(device, bytes);
        ++expected;
        while (dispatcher.taken.load() < expected) std::this_thread::yield();
    }
    timer.Stop();
    port.SetMessageQueuedListener(nullptr);
}
BENCHMARK(BM_ReplyToDispatcher)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
}  // namespace updater::midi
