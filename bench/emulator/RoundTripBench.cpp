// Latency of one exchange with the link model at zero: from the call of
// SendSysEx with a 6-byte command to the emulated device's reply sitting in
// the host's ReplyQueue. SendSysEx itself returns later (it polls the send's
// done flag every 50 us), so the arrival is timed by the input port's
// queued-message listener, on the input thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "emulator/EmulatedDevice.h"
#include "midi/MidiInPort.h"
#include "midi/MidiOutPort.h"
#include "midi/virtual/VirtualBus.h"
#include "protocol/HostMessages.h"
#include "protocol/SysExSender.h"

namespace updater {
namespace {

using Clock = std::chrono::steady_clock;

class ArrivalClock final : public midi::MessageQueuedListener {
  public:
    void OnMessageQueued() override {
        arrival.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    }
    Clock::rep Wait() {
        Clock::rep t;
        while ((t = arrival.exchange(0, std::memory_order_acquire)) == 0) std::this_thread::yield();
        return t;
    }

  private:
    std::atomic<Clock::rep> arrival{0};
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void BM_CommandToQueuedReply(benchmark::State& state) {
    midi::VirtualBus bus;
    emulator::EmulatedDevice device(bus, "KIVU RX Tandem Series");
    device.Attach();
    midi::MidiInPort in(bus);
    midi::MidiOutPort out(bus);
    ArrivalClock arrivals;
    in.SetMessageQueuedListener(&arrivals);
    if (in.Open() != 1 || out.Open(0) != 1) {
        state.SkipWithError("ports did not open");
        return;
    }
    std::uint8_t command[openSessionLength];
    BuildOpenSession(command, supportedIdentities[0][0]);
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now().time_since_epoch().count();
        if (SendSysEx(out, command, sizeof command) != 0) {
            state.SkipWithError("send failed");
            break;
        }
        const Clock::duration latency(arrivals.Wait() - start);
        const double seconds = std::chrono::duration<double>(latency).count();
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
        state.PauseTiming();
        while (in.Front()) in.PopFront();
        device.Received().Clear();  // the log would grow without end
        state.ResumeTiming();
    }
    in.SetMessageQueuedListener(nullptr);
    state.counters["median_us"] = Percentile(micros, 0.5);
    state.counters["p99_us"] = Percentile(micros, 0.99);
}
BENCHMARK(BM_CommandToQueuedReply)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

}  // namespace
}  // namespace updater
