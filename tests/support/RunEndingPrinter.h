// How test failures print a run's ending: by name.
#pragma once

#include <cstddef>
#include <iterator>
#include <ostream>

#include "update/RunEnding.h"

namespace updater {

// GoogleTest finds this overload through the argument's namespace, so it must stay in the
// namespace of RunEnding.
inline void PrintTo(RunEnding ending, std::ostream* out) {
    // Indexed by the enum's value, so the order must match RunEnding; with 12 names, value 12
    // prints as "RunEnding(12)".
    static const char* const names[] = {
        "completed",     "restartRequested", "aborted",       "checked",
        "cannotOpenMidiOut", "timeOutError1", "timeOutError2", "timeOutError3",
        "illegalDevice", "transferError",   "versionRefused", "lowBattery"};
    const auto index = static_cast<std::size_t>(ending);
    if (index < std::size(names)) {
        *out << names[index];
    } else {
        *out << "RunEnding(" << index << ")";
    }
}

}  // namespace updater
