// The Updater window on the system's MIDI ports (the ALSA sequencer), with
// the standard-thread timer. Its sequencer client carries the instance title.
#include <QApplication>
#include <optional>
#include <string>

#include "midi/alsa/AlsaMidiPlatform.h"
#include "midi/threadtimer/ThreadTimerPlatform.h"
#include "shell/UpdaterApplication.h"
#include "shell/ExecutableName.h"
#include "shell/InstanceTitle.h"
#include "shell/NoSequencerText.h"
#include "shell/qt/QtFrontEnd.h"
#include "shell/slots/LockFileSlotClaimer.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    updater::midi::alsa::AlsaMidiPlatform midi(updater::shell::InstanceTitle(1));
    updater::midi::ThreadTimerPlatform timers;
    updater::shell::LockFileSlotClaimer slotClaimer(updater::shell::OpenUserSlotDirectory());
    updater::shell::qt::QtFrontEnd frontEnd(
        midi, timers,
        [&midi](int instance) { midi.SetClientName(updater::shell::InstanceTitle(instance)); },
        [&midi]() -> std::optional<std::string> {
            if (midi.SequencerAvailable()) return std::nullopt;
            return std::string(updater::shell::noSequencerText);
        });
    updater::shell::UpdaterApplication theApp(slotClaimer, frontEnd,
                                          updater::shell::ExecutableBaseName(argv[0]));
    theApp.InitInstance();
    return 0;
}
