// The program's table of texts, by number. Error boxes and status lines take
// their text from here when they are shown.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace updater {

enum class TextId : int {
    timeOutError1 = 102,
    timeOutError2 = 103,
    timeOutError3 = 104,
    illegalDevice = 105,
    readyForUpdate = 106,
    transferError = 107,
    updateCompleted = 108,
    inProgress = 109,
    cannotOpenMidiIn = 110,
    errorCaption = 111,
    cannotOpenMidiOut = 113,
    erasingFlash = 114,
    dataTransmit = 115,
    versionRefused = 117,
    lowBattery = 118,
};

// The text of `id`; empty for a number the table does not hold.
std::string_view LoadText(TextId id);

// Replaces each "%d" of `format`, in order, with the next value in decimal.
// A "%d" without a value left stays as it is.
std::string FormatText(std::string_view format, std::initializer_list<long long> values);

inline std::string FormatText(TextId id, std::initializer_list<long long> values) {
    return FormatText(LoadText(id), values);
}

}  // namespace updater
