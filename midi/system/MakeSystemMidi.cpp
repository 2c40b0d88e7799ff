// The one place that knows which backend serves which platform.
#include "midi/system/SystemMidi.h"

#if defined(__EMSCRIPTEN__)
#include "midi/webmidi/WebSystemMidi.h"
#elif defined(_WIN32)
#include "midi/winmm/WinmmSystemMidi.h"
#elif defined(__linux__)
#include "midi/alsa/AlsaSystemMidi.h"
#else
#error "no system MIDI backend for this platform"
#endif

namespace updater::midi {

// The same conditions that chose the include above leave one return here, so a new platform needs
// its branch in both places; without one the build stops at the #error. The caller owns the
// result.
std::unique_ptr<SystemMidi> MakeSystemMidi(const SystemMidiOptions& options) {
#if defined(__EMSCRIPTEN__)
    return webmidi::MakeWebSystemMidi(options);
#elif defined(_WIN32)
    return winmm::MakeWinmmSystemMidi(options);
#elif defined(__linux__)
    return alsa::MakeAlsaSystemMidi(options);
#endif
}

}  // namespace updater::midi
