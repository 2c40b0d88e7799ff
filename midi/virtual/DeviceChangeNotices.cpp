/*
 * Posts each raise to a lane, whose thread copies the handlers under the lock and calls them
 * without it.
 */
#include "midi/virtual/DeviceChangeNotices.h"

#include <utility>
#include <vector>

namespace updater::midi {

int DeviceChangeNotices::Subscribe(Handler handler) {
    std::lock_guard lock(mutex);
    const int id = nextSubscription++;
    subscribers.emplace(id, std::move(handler));
    return id;
}

void DeviceChangeNotices::Unsubscribe(int subscription) {
    std::unique_lock lock(mutex);
    subscribers.erase(subscription);
    // From a handler, this wait would be for the caller's own round and never end.
    if (!lane.IsLaneThread()) {
        roundEnded.wait(lock, [&] { return !notifying; });
    }
}

void DeviceChangeNotices::Raise() {
    lane.Post(BusLane::Clock::now(), [this] { Notify(); });
}

void DeviceChangeNotices::Notify() {
    std::vector<Handler> handlers;
    {
        std::lock_guard lock(mutex);
        // Copies let handlers unsubscribe without deadlock; one removed mid-round by another
        // handler may still be called.
        for (const auto& [id, handler] : subscribers) handlers.push_back(handler);
        notifying = true;
    }
    for (const auto& handler : handlers) {
        if (handler) handler();
    }
    {
        std::lock_guard lock(mutex);
        notifying = false;
    }
    roundEnded.notify_all();
}

}  // namespace updater::midi
