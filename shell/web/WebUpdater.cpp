// The page's entries into the updater: start-up once the page has claimed a
// slot and has its MIDI access and the package, the three buttons, and the
// orderly end that Exit asks for.
#include <emscripten.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <memory>
#include <vector>

#include "midi/system/SystemMidi.h"
#include "resources/ServedPackage.h"
#include "session/DeviceFactsText.h"
#include "session/NextStep.h"
#include "session/TimeLeft.h"
#include "session/UserNotices.h"
#include "shell/InstanceTitle.h"
#include "shell/dialog/UpdaterDialogLogic.h"
#include "shell/web/WebDeviceLocks.h"
#include "shell/web/WebDialogView.h"

namespace {

using updater::shell::UpdaterDialogLogic;

struct Page {
    // The page's MIDI service, through the factory; first, so that it
    // outlives the dialog.
    std::unique_ptr<updater::midi::SystemMidi> system = updater::midi::MakeSystemMidi();
    updater::shell::web::WebDialogView view;
    updater::shell::web::WebDeviceLocks deviceLocks;
    updater::session::TimeLeft timeLeft;
    std::unique_ptr<UpdaterDialogLogic> dialog;
};

// "52 %, about 8 s left" for the page beside its bar; empty before the first
// byte of firmware.
std::string WholeUpdateText(const updater::session::TimeLeft& timeLeft) {
    std::string text = std::to_string(timeLeft.Percent()) + " %";
    if (timeLeft.Percent() < 100) {
        const std::string left = updater::session::TimeLeftText(timeLeft.SecondsLeft());
        if (!left.empty()) {
            text += ", " + left;
        }
    }
    return text;
}

std::unique_ptr<Page> page;
std::vector<std::uint8_t> packageBuffer;
std::string title;

constexpr int kSlots = 20;
constexpr int kMaxTimeDivisor = 1000;

}  // namespace

extern "C" {

// The instance title of slot n (1 to 20): the name of its Web Lock.
EMSCRIPTEN_KEEPALIVE const char* updater_web_instance_title(int slot) {
    title = (slot >= 1 && slot <= kSlots) ? updater::shell::InstanceTitle(slot) : std::string();
    return title.c_str();
}

// Room for a package of `length` bytes, which the page fills and then hands
// over with updater_web_take_package.
EMSCRIPTEN_KEEPALIVE std::uint8_t* updater_web_package_buffer(int length) {
    packageBuffer.assign(length > 0 ? static_cast<std::size_t>(length) : 0, 0);
    return packageBuffer.data();
}

EMSCRIPTEN_KEEPALIVE void updater_web_take_package() {
    updater::ServePackage(std::move(packageBuffer));
    packageBuffer = {};
}

// Opens the dialog for slot `slot`: lists and preselects the ports. Every
// time limit and pause is divided by `timeDivisor` (1 for the real ones; the
// page takes another only with the emulated device, for its tests).
EMSCRIPTEN_KEEPALIVE int updater_web_start(int slot, int timeDivisor) {
    if (page || slot < 1 || slot > kSlots || timeDivisor < 1 || timeDivisor > kMaxTimeDivisor) {
        return 0;
    }
    page = std::make_unique<Page>();
    UpdaterDialogLogic::Options options;
    options.instanceNumber = slot;
    options.endWhenDeviceGone = true;
    options.deviceLocks = &page->deviceLocks;
    if (timeDivisor > 1) {
        options.timing = updater::shell::ScaledDown(options.timing, timeDivisor);
    }
    options.planProgress = [](const updater::RunProgress& progress) {
        if (!page || progress.planBytesTotal == 0) {
            return;
        }
        // From the first erase on the device holds no whole firmware.
        page->view.ShowUnplugNote(updater::session::doNotUnplugText);
        page->timeLeft.Add(std::chrono::steady_clock::now(), progress.planBytesDone,
                           progress.planBytesTotal);
        page->view.ShowWholeUpdate(WholeUpdateText(page->timeLeft));
    };
    options.deviceKnown = [](const updater::DeviceFacts& facts) {
        if (page) {
            page->view.ShowDevice("Device: " + updater::session::DeviceFactsText(facts));
        }
    };
    // Browsers add a suffix of their own to a device's port names.
    options.findInstancePort = updater::shell::FindBrowserInstancePort;
    // The page has checked for Web MIDI before it starts the dialog.
    (void)page->system->Prepare(updater::shell::InstanceTitle(slot));
    page->dialog = std::make_unique<UpdaterDialogLogic>(page->view, page->system->Midi(),
                                                        page->system->Timers(), std::move(options));
    // The ending says the rest: completed, or the error's box, under whose
    // text the page says what to do.
    page->dialog->SetRunEndedHandler([] {
        if (!page) {
            return;
        }
        page->view.ShowWholeUpdate({});
        const bool completed = page->dialog->LastRunEnding() == updater::RunEnding::completed;
        page->view.ShowUnplugNote(completed ? updater::session::safeToUnplugText
                                            : std::string_view());
        if (const auto ending = page->dialog->LastRunEnding(); ending && updater::IsError(*ending)) {
            page->view.ShowNextStep(updater::session::NextStepText(*ending));
        }
    });
    page->dialog->OnInitDialog();
    return 1;
}

EMSCRIPTEN_KEEPALIVE void updater_web_execute() {
    if (page && page->dialog) {
        page->dialog->BeginUpdate();
    }
}

EMSCRIPTEN_KEEPALIVE void updater_web_rescan() {
    if (page && page->dialog) {
        page->dialog->RescanDevice();
    }
}

// 1 while an update runs (the page warns before it is left).
EMSCRIPTEN_KEEPALIVE int updater_web_busy() {
    return page && page->dialog && page->dialog->UpdateBusy() ? 1 : 0;
}

// Exit: aborts a run and closes the ports, as closing the window does. The
// page then waits for updater_web_ended before it lets go of everything.
EMSCRIPTEN_KEEPALIVE void updater_web_exit() {
    if (page && page->dialog) {
        page->dialog->OnDestroy();
    }
}

EMSCRIPTEN_KEEPALIVE int updater_web_ended() {
    return !page || !page->dialog || page->dialog->WorkerEnded() ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void updater_web_close() {
    if (page && (!page->dialog || page->dialog->WorkerEnded())) {
        page.reset();
    }
}

}  // extern "C"
