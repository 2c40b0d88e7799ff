// The host's own cost of a whole update of the embedded package: the time a
// run takes, less the time its bytes need on a 1,000,000 bytes/s link and
// less the run's two fixed pauses. The device's flash takes no time, and the
// time the emulated device's model spends computing its answers is left out
// too (shown on its own), so what is left is the host: sending, the bus, the
// reply's way through the input port and the dispatcher, and the worker's
// turn-around.
//
// Arg 0: replies wait for the dispatcher's next 1 ms tick.
// Arg 1: the input port wakes the timer as soon as a reply is queued.
// Arg 2: the dispatcher runs on the input thread as a reply is queued (the
//        program's way); the timer rests while nothing is queued.
//
// Thread hand-offs dominate what is left: with Arg 1 the input port wakes the
// timer and the timer wakes the worker; with Arg 2 the input thread wakes the
// worker. Where waking a thread on an idle processor is slow
// (a virtual machine), `taskset -c 0` shows the program's own share, each
// hand-off then being a plain context switch.
//
// DirectExchanges replays the same messages with no update logic: send, then
// take the reply straight out of the input port's queue, spinning on it. It
// shows what the bus and the emulated device cost beyond the link. With only
// two processors the spinning thread competes with the bus's own threads, so
// there it can come out above a whole update's overhead.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "UpdateHarness.h"
#include "protocol/SysExSender.h"

namespace updater::testing {
namespace {

using emulator::MessageKind;

constexpr double linkBytesPerSecond = 1'000'000;

// Bytes of the device's answer to each host command of a run.
std::size_t ReplyLength(MessageKind kind) {
    switch (kind) {
        case MessageKind::identityRequest:
            return 15;
        case MessageKind::queryDeviceInfo:
            return 12;
        default:
            return 7;
    }
}

// Runs whole updates in `harness`, as many as the state asks for, and reports
// the host's overhead.
void MeasureUpdates(benchmark::State& state, UpdateHarness& harness) {
    harness.bus.SetLinkModel({linkBytesPerSecond, std::chrono::microseconds(0)});

    const double pauses = std::chrono::duration<double>(updateTiming.pauseBeforePlan +
                                                        updateTiming.pauseBeforeCompleted)
                              .count();
    double overhead = 0;
    double model = 0;
    double link = 0;
    std::size_t exchanges = 0;
    bool completed = true;
    for (auto _ : state) {
        state.PauseTiming();
        harness.device.SetMode(emulator::DeviceMode::update);
        harness.device.Received().Clear();
        state.ResumeTiming();

        const auto modelBefore = harness.device.ModelTime();
        const auto start = std::chrono::steady_clock::now();
        harness.StartUpdate();
        harness.JoinUpdate(std::chrono::minutes(10));  // a large package takes long
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        state.PauseTiming();
        completed = completed && harness.context.StatusText() == "Version update completed.";
        std::size_t bytes = 0;
        const auto received = harness.device.Received().Snapshot();
        for (const auto& message : received) {
            bytes += message.bytes.size() + ReplyLength(message.kind);
        }
        const double runLink = static_cast<double>(bytes) / linkBytesPerSecond;
        const double runModel =
            std::chrono::duration<double>(harness.device.ModelTime() - modelBefore).count();
        link += runLink;
        model += runModel;
        overhead += elapsed - runLink - pauses - runModel;
        exchanges += received.size();
        state.ResumeTiming();
    }
    if (!completed || exchanges == 0) {
        state.SkipWithError("an update did not complete");
        return;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["link_s"] = link / runs;
    state.counters["overhead_s"] = overhead / runs;
    state.counters["overhead_pct_of_link"] = 100.0 * overhead / link;
    state.counters["overhead_us_per_exchange"] = 1e6 * overhead / static_cast<double>(exchanges);
    state.counters["device_model_us_per_exchange"] = 1e6 * model / static_cast<double>(exchanges);
}

HarnessOptions BenchOptions(ReplyPath replyPath) {
    // The link model times its messages with timed waits; the kernel's default
    // slack on those (about 50 us) would be counted as the host's. Threads
    // started from here on inherit the finer slack.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    HarnessOptions options;
    options.timing = updateTiming;  // the program's own limits and pauses
    options.replyPath = replyPath;
    return options;
}

void WholeUpdate(benchmark::State& state) {
    UpdateHarness harness(BenchOptions(static_cast<ReplyPath>(state.range(0))));
    MeasureUpdates(state, harness);
}

// The package in the file named by KIVU_BENCH_PACKAGE (e.g. one that fills
// the image buffer, made with package-tool build), on a device whose flash is
// as large as the image buffer. Its sections must lie within that flash.
void WholeUpdateOfPackageFile(benchmark::State& state) {
    const char* path = std::getenv("KIVU_BENCH_PACKAGE");
    std::ifstream file(path != nullptr ? path : "", std::ios::binary);
    const Bytes package{std::istreambuf_iterator<char>(file), {}};
    if (package.empty() || package.size() > imageBufferSize) {
        state.SkipWithError("KIVU_BENCH_PACKAGE names no package file that fits the image buffer");
        return;
    }
    HarnessOptions options = BenchOptions(ReplyPath::onArrival);
    options.package = [&package] { return std::span<const std::uint8_t>(package); };
    UpdateHarness harness(options);
    harness.device.SetFlashSize(imageBufferSize);
    MeasureUpdates(state, harness);
}

void DirectExchanges(benchmark::State& state) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    HarnessOptions options;
    options.timing = ScaledDown(updateTiming, timeDivisor);
    options.replyPath = ReplyPath::tick;
    UpdateHarness harness(options);
    harness.RunUpdate();  // records the messages of a whole update
    std::vector<Bytes> messages;
    for (const auto& message : harness.device.Received().Snapshot()) {
        messages.push_back(message.bytes);
    }
    harness.timer.Stop();  // this thread takes the replies now
    harness.bus.SetLinkModel({linkBytesPerSecond, std::chrono::microseconds(0)});

    double beyondLink = 0;
    for (auto _ : state) {
        harness.device.SetMode(emulator::DeviceMode::update);
        const auto start = std::chrono::steady_clock::now();
        std::size_t bytes = 0;
        for (const Bytes& message : messages) {
            SendSysEx(harness.midiOut, message.data(), message.size());
            while (!harness.midiIn.Front()) {
                std::this_thread::yield();
            }
            bytes += message.size() + harness.midiIn.Front()->size();
            harness.midiIn.PopFront();
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        beyondLink += elapsed - static_cast<double>(bytes) / linkBytesPerSecond;
    }
    const double exchanges = static_cast<double>(state.iterations() * messages.size());
    state.counters["beyond_link_us_per_exchange"] = 1e6 * beyondLink / exchanges;
}
BENCHMARK(DirectExchanges)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(WholeUpdate)->Arg(0)->Arg(1)->Arg(2)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WholeUpdateOfPackageFile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace updater::testing
