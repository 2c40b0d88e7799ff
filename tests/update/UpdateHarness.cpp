/*
 * Builds the emulated setup, runs the update worker on a thread of its own and takes everything
 * down again. Replies come in through the input port and the dispatcher while the worker waits on
 * the context's reply event, which links the two sides. A run goes through StartUpdate and then
 * JoinUpdate.
 */
#include "UpdateHarness.h"

#include <algorithm>
#include <future>

#include "update/UpdateWorker.h"

namespace updater::testing {

// run is declared before options_, so it reads options before the move empties it.
UpdateHarness::UpdateHarness(HarnessOptions options)
    : run{context, context, midiOut, storage, options.timing, options.package},
      options_(std::move(options)) {
    device.SetMode(emulator::DeviceMode::update);
    device.Attach();
    ReopenPorts();
    if (options_.replyPath == ReplyPath::wakeTimer) {
        midiIn.SetMessageQueuedListener(&wake);
    } else if (options_.replyPath == ReplyPath::onArrival) {
        midiIn.SetMessageQueuedListener(&onArrival);
    }
    StartTimer();
}

void UpdateHarness::StartTimer() {
    if (options_.replyPath == ReplyPath::onArrival) {
        timer.Start(1, &DispatchOnArrival::OnReceiveTick, &onArrival);
    } else {
        timer.Start(1, &ReplyDispatcher::OnReceiveTick, &dispatcher);
    }
}

UpdateHarness::~UpdateHarness() {
    // The worker uses the members, and destroying a joinable std::thread ends the process.
    if (worker_.joinable()) {
        CloseWindow();
        worker_.join();
    }
    // The listeners are destroyed before midiIn and reach the timer, so they are unhooked first.
    midiIn.SetMessageQueuedListener(nullptr);
    timer.Stop();
    midiOut.Close();
    midiIn.Close();
}

bool UpdateHarness::ReopenPorts() {
    midiOut.Close();
    midiIn.Close();
    midiIn.deviceId = 0;
    return midiOut.Open(0) == 1 && midiIn.Open() == 1;
}

void UpdateHarness::StartUpdate() {
    context.DisableRunControls();
    context.updateBusy = 1;
    // Done before the thread starts, or it could wipe the worker's first Expect.
    context.replyEvent.Reset();
    ending_.reset();
    worker_ = std::thread([this] {
        ending_ = UpdateWorker(run);
        // The window's part, on the worker's thread here: nothing else runs.
        context.OnRunEnded(*ending_);
    });
}

bool UpdateHarness::JoinUpdate(std::chrono::milliseconds limit) {
    if (!worker_.joinable()) {
        return true;
    }
    // std::thread has no timed join, so a helper thread joins while this one watches the limit.
    auto ended = std::async(std::launch::async, [this] { worker_.join(); });
    if (ended.wait_for(limit) == std::future_status::ready) {
        return true;
    }
    CloseWindow();
    ended.wait();
    return false;
}

bool UpdateHarness::Settle(std::chrono::milliseconds limit) {
    // The result tells only whether the device fell idle; the steps below run either way.
    const bool idle = device.WaitUntilIdle(limit);
    bus.Flush();
    // Ticks never overlap: the last one runs here, with the timer stopped.
    timer.Stop();
    dispatcher.DispatchReplies();
    StartTimer();
    return idle;
}

void UpdateHarness::CloseWindow() {
    midiOut.Close();
    midiIn.Close();
    // Wakes a waiting worker. The abort outlasts Reset, so this harness cannot complete another
    // run.
    context.replyEvent.Abort();
}

std::vector<emulator::MessageKind> UpdateHarness::ReceivedKinds() const {
    std::vector<emulator::MessageKind> kinds;
    for (const auto& message : device.Received().Snapshot()) {
        kinds.push_back(message.kind);
    }
    return kinds;
}

std::vector<std::string> UpdateHarness::ErrorBoxes() const {
    return Texts(ContextCall::Kind::errorBox);
}

std::vector<std::string> UpdateHarness::Texts(ContextCall::Kind kind) const {
    std::vector<std::string> texts;
    for (const auto& call : context.CallsOf(kind)) {
        texts.push_back(call.text);
    }
    return texts;
}

std::vector<std::int64_t> UpdateHarness::Values(ContextCall::Kind kind) const {
    std::vector<std::int64_t> values;
    for (const auto& call : context.CallsOf(kind)) {
        values.push_back(call.value);
    }
    return values;
}

}  // namespace updater::testing
