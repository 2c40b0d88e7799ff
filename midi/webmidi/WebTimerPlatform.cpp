/*
 * Builds a periodic timer out of one-shot page timeouts: Schedule arms one, Fire unpacks what it
 * carries, and Tick runs the callback and may arm the next. Calls made from inside the callback
 * only set flags on the event, which stays in the map until the callback has returned.
 */
#include "midi/webmidi/WebTimerPlatform.h"

#include <emscripten/eventloop.h>

namespace updater::midi::webmidi {
namespace {

// The page's timeouts carry the platform and the event's id: an event
// killed meanwhile is simply not found.
struct Firing {
    WebTimerPlatform* platform;
    unsigned timerId;
};

}  // namespace

WebTimerPlatform::~WebTimerPlatform() {
    for (auto& [id, event] : events_) {
        Cancel(event);
    }
}

unsigned WebTimerPlatform::CreatePeriodicEvent(unsigned periodMs, TimerCallback callback,
                                               void* user) {
    if (callback == nullptr) {
        return 0;
    }
    const unsigned id = nextId_++;
    Event& event = events_[id];
    event.period = periodMs == 0 ? 1 : periodMs;
    event.callback = callback;
    event.user = user;
    Schedule(id, event, event.period);
    return id;
}

bool WebTimerPlatform::KillEvent(unsigned timerId) {
    const auto found = events_.find(timerId);
    if (found == events_.end()) {
        return false;
    }
    // Tick still holds a reference to this event, so erasing it here would leave that dangling;
    // Tick erases it after the callback.
    if (found->second.ticking) {
        found->second.killed = true;  // the tick under way is the last
        return true;
    }
    Cancel(found->second);
    events_.erase(found);
    return true;
}

void WebTimerPlatform::WakeEvent(unsigned timerId) {
    const auto found = events_.find(timerId);
    if (found == events_.end() || found->second.killed) {
        return;
    }
    Event& event = found->second;
    if (event.ticking) {
        event.wakeAsked = true;
        return;
    }
    event.resting = false;
    Cancel(event);
    Schedule(timerId, event, 0);
}

void WebTimerPlatform::RestEvent(unsigned timerId) {
    const auto found = events_.find(timerId);
    // A rest counts only during the event's own tick; at other times the pending timeout stays.
    if (found != events_.end() && found->second.ticking && !found->second.wakeAsked) {
        found->second.resting = true;
    }
}

void WebTimerPlatform::Schedule(unsigned timerId, Event& event, unsigned delayMs) {
    // Freed once: by Fire when the timeout runs, or by Cancel when it is stopped first.
    auto* firing = new Firing{this, timerId};
    event.firing = firing;
    event.timeout = emscripten_set_timeout(&WebTimerPlatform::Fire, delayMs, firing);
}

void WebTimerPlatform::Cancel(Event& event) {
    if (event.timeout != 0) {
        emscripten_clear_timeout(event.timeout);
        delete static_cast<Firing*>(event.firing);
    }
    event.timeout = 0;
    event.firing = nullptr;
}

void WebTimerPlatform::Fire(void* context) {
    const Firing firing = *static_cast<Firing*>(context);
    delete static_cast<Firing*>(context);
    firing.platform->Tick(firing.timerId);
}

void WebTimerPlatform::Tick(unsigned timerId) {
    auto found = events_.find(timerId);
    if (found == events_.end()) {
        return;
    }
    Event& event = found->second;
    // Fire has already freed the firing; clearing both fields keeps Cancel from freeing it again.
    event.timeout = 0;
    event.firing = nullptr;
    event.ticking = true;
    event.wakeAsked = false;
    event.resting = false;
    event.callback(event.user);
    event.ticking = false;
    if (event.killed) {
        events_.erase(timerId);
        return;
    }
    if (!event.resting) {
        // The period runs from the callback's end: with a period of 10 and a callback that takes 3
        // ms, ticks start about 13 ms apart.
        Schedule(timerId, event, event.wakeAsked ? 0 : event.period);
    }
}

}  // namespace updater::midi::webmidi
