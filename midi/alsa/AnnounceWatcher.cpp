/*
 * Filters sequencer events down to the starts, exits and changes of other clients and their ports,
 * and passes each burst on as one call per subscriber. OnAnnouncement only notes the time under
 * the lock; Service later asks the coalescer whether the burst is due and, if so, runs the
 * handlers. The duration Service returns tells its caller how long it may wait before calling
 * again.
 */
#include "midi/alsa/AnnounceWatcher.h"

#include <vector>

namespace updater::midi::alsa {
namespace {

// A USB device brings its client and ports within a few milliseconds of each
// other; a restart takes them away and brings them back well within the
// longest wait.
constexpr std::chrono::milliseconds kQuietBeforeNotifying{50};
constexpr std::chrono::milliseconds kLongestDelay{500};

}  // namespace

bool IsDeviceAnnouncement(snd_seq_event_type_t type, int client, int ownClient) {
    if (client == ownClient) return false;
    switch (type) {
        case SND_SEQ_EVENT_CLIENT_START:
        case SND_SEQ_EVENT_CLIENT_EXIT:
        case SND_SEQ_EVENT_CLIENT_CHANGE:
        case SND_SEQ_EVENT_PORT_START:
        case SND_SEQ_EVENT_PORT_EXIT:
        case SND_SEQ_EVENT_PORT_CHANGE:
            return true;
        default:
            return false;
    }
}

bool IsFromSystemAnnouncePort(const snd_seq_addr_t& source) {
    return source.client == SND_SEQ_CLIENT_SYSTEM && source.port == SND_SEQ_PORT_SYSTEM_ANNOUNCE;
}

AnnounceWatcher::AnnounceWatcher() : coalescer(kQuietBeforeNotifying, kLongestDelay) {}

int AnnounceWatcher::Subscribe(Handler handler) {
    std::lock_guard lock(mutex);
    const int id = nextSubscription++;
    subscribers.emplace(id, std::move(handler));
    return id;
}

// Erasing keeps the handler out of later rounds, but a round under way works on its own copy,
// hence the wait. The notifying thread must not wait here: it alone clears the flag, so it would
// wait for itself forever.
void AnnounceWatcher::Unsubscribe(int subscription, bool onNotifyingThread) {
    std::unique_lock lock(mutex);
    subscribers.erase(subscription);
    if (!onNotifyingThread) roundEnded.wait(lock, [&] { return !notifying; });
}

void AnnounceWatcher::OnAnnouncement(const snd_seq_event_t& event, int ownClient,
                                     Clock::time_point now) {
    // The source is checked first, since the address in the event's data union only has meaning
    // for an announcement.
    if (!IsFromSystemAnnouncePort(event.source) ||
        !IsDeviceAnnouncement(static_cast<snd_seq_event_type_t>(event.type),
                              event.data.addr.client, ownClient)) {
        return;
    }
    std::lock_guard lock(mutex);
    coalescer.Note(now);
}

std::optional<AnnounceWatcher::Clock::duration> AnnounceWatcher::Service(Clock::time_point now) {
    std::vector<Handler> handlers;
    {
        std::lock_guard lock(mutex);
        if (!coalescer.TakeDue(now)) return coalescer.TimeUntilDue(now);
        // Copied so that the handlers run without the mutex and may themselves subscribe or
        // unsubscribe. The flag is set under the same lock, so Unsubscribe either removes a
        // handler before the copy or sees the round.
        for (const auto& [id, handler] : subscribers) handlers.push_back(handler);
        notifying = true;
    }
    for (const Handler& handler : handlers) {
        if (handler) handler();
    }
    std::lock_guard lock(mutex);
    notifying = false;
    roundEnded.notify_all();
    // The clock is read again because the handlers may have taken a while since `now`.
    return coalescer.TimeUntilDue(Clock::now());
}

}  // namespace updater::midi::alsa
