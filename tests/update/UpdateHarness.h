// A whole update setup in one process: the emulated device on the virtual
// bus, the host's ports, the 1 ms timer running the reply dispatcher, a
// headless context, and the worker started the way Execute starts it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "emulator/EmulatedDevice.h"
#include "midi/PeriodicTimer.h"
#include "midi/MidiInPort.h"
#include "midi/MidiOutPort.h"
#include "midi/WakeTimerOnMessage.h"
#include "midi/virtual/VirtualBus.h"
#include "update/DispatchOnArrival.h"
#include "update/ReplyDispatcher.h"
#include "update/RunEnding.h"
#include "update/RunSetup.h"
#include "HeadlessContext.h"
#include "PackageFlash.h"
#include "UpdatePrinters.h"

namespace updater::testing {

using Bytes = std::vector<std::uint8_t>;

// Tests scale every time limit and pause down by this much.
inline constexpr int timeDivisor = 100;

// The block limit keeps more room, so that a sanitizer build's slower round
// trip does not count as a lost acknowledgement.
inline UpdateTiming TestTiming() {
    UpdateTiming timing = ScaledDown(updateTiming, timeDivisor);
    timing.writeBlockLimit = std::chrono::milliseconds(50);
    return timing;
}

// How a queued reply reaches the dispatcher.
enum class ReplyPath {
    tick,       // on the timer's next 1 ms tick
    wakeTimer,  // the input port wakes the timer at once
    onArrival,  // dispatched on the input thread; the timer rests when idle (the program's)
};

struct HarnessOptions {
    UpdateTiming timing = TestTiming();
    ReplyPath replyPath = ReplyPath::onArrival;
    PackageLookup package = FindPackageResource;
    // Where the package's payloads go: FlashHoldsPackage's oracle.
    std::vector<PayloadPlacement> layout = embeddedPackageLayout;
};

class UpdateHarness {
  public:
    explicit UpdateHarness(HarnessOptions options = {});
    ~UpdateHarness();
    UpdateHarness(const UpdateHarness&) = delete;
    UpdateHarness& operator=(const UpdateHarness&) = delete;

    // What BeginUpdate does once both ports are open: controls off, busy,
    // event reset, worker started.
    void StartUpdate();
    // Waits for the worker to end; false when it had not ended in time (it
    // is then joined all the same).
    bool JoinUpdate(std::chrono::milliseconds limit = std::chrono::seconds(60));
    void RunUpdate() {
        StartUpdate();
        JoinUpdate();
    }
    // What the last run's worker returned, once JoinUpdate has seen it end.
    std::optional<RunEnding> Ending() const { return worker_.joinable() ? std::nullopt : ending_; }
    // Waits until the device and the bus are quiet and every reply that
    // reached the host is dispatched, so that nothing of an earlier run
    // reaches the next one.
    bool Settle(std::chrono::milliseconds limit = std::chrono::seconds(2));
    // The window is closing: ports closed, abort signalled.
    void CloseWindow();

    // Opens the ports on the device again (after it came back from a detach).
    bool ReopenPorts();

    std::optional<Bytes> ReadFlash(std::uint32_t address, std::size_t length) const {
        return device.ReadFlash(address, length);
    }
    bool FlashHolds(const std::vector<FlashRange>& ranges) const {
        return testing::FlashHolds(device, ranges);
    }
    bool FlashHoldsPackage() const {
        return testing::FlashHoldsPackage(device, options_.package(), options_.layout);
    }

    std::vector<emulator::MessageKind> ReceivedKinds() const;
    std::size_t Received(emulator::MessageKind kind) const {
        return device.Received().CountOf(kind);
    }
    std::vector<std::string> ErrorBoxes() const;
    std::vector<std::string> Texts(ContextCall::Kind kind) const;
    std::vector<std::int64_t> Values(ContextCall::Kind kind) const;

    midi::VirtualBus bus;
    emulator::EmulatedDevice device{bus, "KIVU RX Tandem Series"};
    HeadlessContext context;
    // The harness starts the runs, so it owns their storage, as the dialog does.
    std::unique_ptr<ProgramStorage> ownedStorage = MakeProgramStorage();
    ProgramStorage& storage = *ownedStorage;
    midi::MidiOutPort midiOut{bus};
    midi::MidiInPort midiIn{bus};
    ReplyDispatcher dispatcher{context, midiIn, midiOut, storage};
    RunSetup run;
    midi::PeriodicTimer timer{bus};  // last: stopped before anything it reaches goes
    midi::WakeTimerOnMessage wake{timer};
    DispatchOnArrival onArrival{dispatcher, timer};

  private:
    void StartTimer();

    HarnessOptions options_;
    std::thread worker_;
    std::optional<RunEnding> ending_;  // written by the worker, read after the join
};

}  // namespace updater::testing
