#include "midi/RunSuspension.h"

#include <emscripten.h>

// The run's stack is unwound into the module's own memory and wound up again
// later (Asyncify); meanwhile the page's event loop runs, and with it the
// MIDI input, the timer and the controls. A resume waits for the caller to
// return to the event loop, since a stack cannot be wound up inside another
// call into the module.

// clang-format off
EM_JS(void, kivu_suspend_run, (int limitMs), {
    Asyncify.handleSleep(function(wakeUp) {
        var done = false;
        var finish = function() {
            if (done) return;
            done = true;
            clearTimeout(timer);
            Module.kivuResumeRun = null;
            wakeUp();
        };
        var timer = setTimeout(finish, limitMs);
        Module.kivuResumeRun = finish;
    });
});

EM_JS(void, kivu_resume_run, (), {
    var resume = Module.kivuResumeRun;
    if (resume) Promise.resolve().then(resume);
});
// clang-format on

namespace updater {

void SuspendRunFor(std::chrono::milliseconds limit) {
    const long long ms = limit.count();
    kivu_suspend_run(static_cast<int>(ms < 0 ? 0 : (ms > 0x7fffffff ? 0x7fffffff : ms)));
}

void ResumeSuspendedRun() {
    kivu_resume_run();
}

}  // namespace updater
