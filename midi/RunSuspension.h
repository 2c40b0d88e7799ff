// On a web page the update run shares the page's one thread: its waits set
// its stack aside and hand the thread back to the page's event loop. The web
// platform (midi/webmidi) provides these two, beside its MIDI and timers.
#pragma once

#include <chrono>

namespace updater {

// Sets the calling run aside for at most `limit`, or until
// ResumeSuspendedRun; called only from the run.
void SuspendRunFor(std::chrono::milliseconds limit);
// Brings a run that is set aside back soon, once the caller has returned to
// the event loop; nothing when no run is set aside.
void ResumeSuspendedRun();

}  // namespace updater
