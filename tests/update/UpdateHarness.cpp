#include "UpdateHarness.h"

#include <algorithm>
#include <future>

#include "FirmwarePackage.h"
#include "UpdatePlan.h"
#include "update/UpdateWorker.h"

namespace updater::testing {

std::vector<FlashRange> ExpectedFlash(std::span<const std::uint8_t> package) {
    // The run reads write rows from the zero-filled image buffer.
    Bytes image(package.begin(), package.end());
    FirmwarePackage parser;
    if (parser.parse(image.data(), image.size(), MakePackageExpectations({})) != packageValid) {
        return {};
    }
    UpdatePlan plan{};
    buildUpdatePlan(parser.getSections(), plan);
    std::vector<FlashRange> ranges;
    for (const PlanStep& row : plan) {
        if (row.kind != planStepWrite) {
            continue;
        }
        FlashRange range{row.flashAddress, Bytes(row.flashLength, 0)};
        for (std::uint32_t i = 0; i < row.flashLength && row.imageOffset + i < image.size(); ++i) {
            range.bytes[i] = image[row.imageOffset + i];
        }
        ranges.push_back(std::move(range));
    }
    return ranges;
}

UpdateHarness::UpdateHarness(HarnessOptions options)
    : session{context, midiOut, programStorage(), options.timing, options.package},
      options_(std::move(options)) {
    device.SetMode(emulator::DeviceMode::update);
    device.Attach();
    ReopenPorts();
    if (options_.earlyWake) {
        midiIn.SetMessageQueuedListener(&wake);
    }
    timer.Start(1, &ReplyDispatcher::OnReceiveTick, reinterpret_cast<std::uintptr_t>(&dispatcher));
}

UpdateHarness::~UpdateHarness() {
    if (worker_.joinable()) {
        CloseWindow();
        worker_.join();
    }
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
    context.replyEvent.Reset();
    worker_ = std::thread([this] { UpdateWorker(session); });
}

bool UpdateHarness::JoinUpdate(std::chrono::milliseconds limit) {
    if (!worker_.joinable()) {
        return true;
    }
    auto ended = std::async(std::launch::async, [this] { worker_.join(); });
    if (ended.wait_for(limit) == std::future_status::ready) {
        return true;
    }
    CloseWindow();
    ended.wait();
    return false;
}

void UpdateHarness::CloseWindow() {
    midiOut.Close();
    midiIn.Close();
    context.replyEvent.Abort();
}

bool UpdateHarness::FlashHolds(const std::vector<FlashRange>& ranges) const {
    if (ranges.empty()) {
        return false;
    }
    return std::all_of(ranges.begin(), ranges.end(), [this](const FlashRange& range) {
        return device.ReadFlash(range.address, range.bytes.size()) == range.bytes;
    });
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
