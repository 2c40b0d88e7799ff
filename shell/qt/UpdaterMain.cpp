// The Updater window on the system's MIDI service, whose client carries the
// instance title.
#include <QApplication>
#include <optional>
#include <string>

#include "midi/system/SystemMidi.h"
#include "shell/UpdaterApplication.h"
#include "shell/ExecutableName.h"
#include "shell/InstanceTitle.h"
#include "shell/qt/QtFrontEnd.h"
#include "shell/slots/LockFileSlotClaimer.h"
#include "shell/slots/SystemDeviceLocks.h"

// Objects are declared in order of dependence: the front-end refers to the MIDI system, the flag
// and the locks, so they must outlive it.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // The slot is not yet claimed here, so the client starts with the title of instance 1; Prepare
    // is given the real number later.
    const auto system =
        updater::midi::MakeSystemMidi({.clientName = updater::shell::InstanceTitle(1)});
    // Set by the first callback and read by the second, which RunDialog calls after it.
    bool available = false;
    updater::shell::LockFileSlotClaimer slotClaimer(updater::shell::OpenUserSlotDirectory());
    const auto deviceLocks = updater::shell::MakeSystemDeviceLocks();
    updater::shell::qt::QtFrontEnd frontEnd(
        system->Midi(), system->Timers(),
        [&](int instance) { available = system->Prepare(updater::shell::InstanceTitle(instance)); },
        [&]() -> std::optional<std::string> {
            if (available) return std::nullopt;
            return system->MissingServiceText();
        },
        deviceLocks.get());
    updater::shell::UpdaterApplication theApp(slotClaimer, frontEnd,
                                          updater::shell::ExecutableBaseName(argv[0]));
    theApp.InitInstance();
    return 0;
}
