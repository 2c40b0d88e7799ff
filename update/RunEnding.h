// How an update run ended, as the worker returns it: the quiet endings, the
// abort, and one value for each error text the run can end with. Whoever
// started the run shows it; the run itself shows nothing.
#pragma once

#include <optional>

#include "update/UpdateTexts.h"

namespace updater {

enum class RunEnding {
    completed,         // "Version update completed."
    restartRequested,  // StartUpdate answered 11: the device restarts into update mode
    aborted,           // called off (the window closed): no box, controls untouched
    checked,           // asked to stop before StartUpdate: the device would take the update
    // Error endings: the window shows the text of the same name in its box.
    cannotOpenMidiOut,
    timeOutError1,
    timeOutError2,
    timeOutError3,
    illegalDevice,
    transferError,
    versionRefused,
    lowBattery,
};

// The error box's text of an error ending; none for the others.
constexpr std::optional<TextId> ErrorTextOf(RunEnding ending) {
    switch (ending) {
        case RunEnding::completed:
        case RunEnding::restartRequested:
        case RunEnding::aborted:
        case RunEnding::checked:
            return std::nullopt;
        case RunEnding::cannotOpenMidiOut:
            return TextId::cannotOpenMidiOut;
        case RunEnding::timeOutError1:
            return TextId::timeOutError1;
        case RunEnding::timeOutError2:
            return TextId::timeOutError2;
        case RunEnding::timeOutError3:
            return TextId::timeOutError3;
        case RunEnding::illegalDevice:
            return TextId::illegalDevice;
        case RunEnding::transferError:
            return TextId::transferError;
        case RunEnding::versionRefused:
            return TextId::versionRefused;
        case RunEnding::lowBattery:
            return TextId::lowBattery;
    }
    return std::nullopt;
}

constexpr bool IsError(RunEnding ending) {
    return ErrorTextOf(ending).has_value();
}

}  // namespace updater
