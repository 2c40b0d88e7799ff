// What the emulated device costs per message: the model alone, and a whole
// host-to-device-to-host exchange over the virtual bus.
#include <benchmark/benchmark.h>

#include <vector>

#include "emulator/DeviceModel.h"
#include "protocol/HostMessages.h"

#if EMULATOR_BENCH_WITH_BUS
#include <thread>

#include "emulator/EmulatedDevice.h"
#include "midi/MidiInPort.h"
#include "midi/MidiOutPort.h"
#include "midi/virtual/VirtualBus.h"
#endif

namespace updater::emulator {
namespace {

// Each byte is i * 29 cut to eight bits. As 29 is odd, every 256 bytes run through all byte values
// once (i = 9 gives 261, stored as 5), so the packing meets set and clear top bits alike.
std::vector<std::uint8_t> WriteBlockMessage(std::uint32_t address, std::size_t n) {
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) {
        data[i] = static_cast<std::uint8_t>(i * 29);
    }
    std::vector<std::uint8_t> message(WriteBlockLength(n));
    // 0x2C has to match the model's DeviceIdByte(), or Handle returns an empty outcome and the
    // loop would time only the rejection.
    BuildWriteBlock(message.data(), 0x2C, data.data(), address, static_cast<std::uint32_t>(n));
    return message;
}

void BM_ModelWriteBlock(benchmark::State& state) {
    DeviceModel model;
    // The mode comes before StartUpdate: in normal mode that command is answered with
    // restartRequired and opens no session, and SetMode itself ends a session.
    model.SetMode(DeviceMode::update);
    std::vector<std::uint8_t> start(startUpdateLength);
    BuildStartUpdate(start.data(), 0x2C);
    model.Handle(start);
    const auto message = WriteBlockMessage(0x68000, 4096);
    for (auto _ : state) {
        benchmark::DoNotOptimize(model.Handle(message));
    }
    // Counts the 4,096 data bytes, not the 4,682 they occupy once packed.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_ModelWriteBlock);

void BM_ModelEraseMain(benchmark::State& state) {
    DeviceModel model;
    model.SetMode(DeviceMode::update);
    std::vector<std::uint8_t> start(startUpdateLength);
    BuildStartUpdate(start.data(), 0x2C);
    model.Handle(start);
    std::vector<std::uint8_t> erase(eraseRangeLength);
    // The range ends just before 0x68000 + 921,600 = 0x149000. The outcome carries the erase time
    // as a value; Handle does not wait it out.
    BuildEraseRange(erase.data(), 0x2C, 0x68000, 921600);
    for (auto _ : state) {
        benchmark::DoNotOptimize(model.Handle(erase));
    }
}
BENCHMARK(BM_ModelEraseMain);

#if EMULATOR_BENCH_WITH_BUS
// One acknowledged 4,096-byte block through the host's ports: send, device
// work, status back in the input queue. No link model: the bus's own cost.
void BM_BusWriteBlockRoundTrip(benchmark::State& state) {
    midi::VirtualBus bus;
    EmulatedDevice device(bus, "KIVU RX Tandem Series");
    device.SetMode(DeviceMode::update);
    device.Attach();
    midi::MidiInPort in(bus);
    midi::MidiOutPort out(bus);
    in.deviceId = 0;
    if (in.Open() != 1 || out.Open(0) != 1) {
        state.SkipWithError("ports did not open");
        return;
    }
    // Taking the message by value leaves `block` intact for the next round, at the price of one
    // copy inside the measured time. Popping the reply keeps the next wait from ending on an old
    // one.
    auto send = [&](std::vector<std::uint8_t> message) {
        if (out.SendLong(message) != 1) {
            return false;
        }
        while (!in.Front()) {
            std::this_thread::yield();
        }
        in.PopFront();
        return true;
    };
    std::vector<std::uint8_t> start(startUpdateLength);
    BuildStartUpdate(start.data(), 0x2C);
    send(start);
    const auto block = WriteBlockMessage(0x68000, 4096);
    for (auto _ : state) {
        if (!send(block)) {
            state.SkipWithError("send failed");
            break;
        }
        state.PauseTiming();
        device.Received().Clear();  // the log would grow without end
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
// Part of the work runs on other threads, so wall time is reported instead of this thread's CPU
// time.
BENCHMARK(BM_BusWriteBlockRoundTrip)->UseRealTime();
#endif

}  // namespace
}  // namespace updater::emulator
