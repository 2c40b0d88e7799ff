/*
 * Maps a run's ending to fixed advice in a single switch. The texts are string literals, so the
 * returned views stay valid for the program's whole life.
 */
#include "session/NextStep.h"

namespace updater::session {

std::string_view NextStepText(RunEnding ending) {
    // Without a default case, a compiler that warns of unhandled enumerators can point out an
    // ending added without a text.
    switch (ending) {
        case RunEnding::completed:
        case RunEnding::restartRequested:
        case RunEnding::aborted:
        case RunEnding::checked:
            return {};
        case RunEnding::cannotOpenMidiOut:
            return "Nothing reached the device: its MIDI OUT port took no message. Check that the "
                   "device is connected and no other program uses it, then run the update again.";
        // The three timeouts differ in how far the run got, so each text says what state the
        // device is left in.
        case RunEnding::timeOutError1:
            return "The device did not answer the start of the update, and nothing was erased. "
                   "Check the cable and the chosen ports, then run the update again.";
        case RunEnding::timeOutError2:
            return "The device stopped answering while the firmware was written. It stays safe "
                   "in its update mode: check the cable and run the update again, which writes "
                   "the whole firmware anew.";
        case RunEnding::timeOutError3:
            return "The device did not finish erasing its flash. It stays in its update mode: "
                   "check the cable and run the update again.";
        // Like the version and battery texts below, this one states that nothing was erased, so it
        // fits only a run that ended before erasing.
        case RunEnding::illegalDevice:
            return "This firmware is not for the connected device, or does not fit it, and "
                   "nothing was erased. Check that the right device is connected.";
        // This ending can come before or after the update began, hence the conditional wording
        // about update mode.
        case RunEnding::transferError:
            return "The device refused a step of the update or did not confirm its end. A "
                   "device whose update began stays in its update mode: run the update again.";
        case RunEnding::versionRefused:
            return "The device does not take this firmware version, and nothing was erased. "
                   "This package cannot update it.";
        case RunEnding::lowBattery:
            return "The device's battery is too low for an update, and nothing was erased. "
                   "Charge it, then run the update again.";
    }
    // Reached only by a value outside the cases above; it keeps the function from ending without a
    // return value.
    return {};
}

}  // namespace updater::session
