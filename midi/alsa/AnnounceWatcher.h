// Device change on the sequencer: the System Announce port tells of every
// client and port that comes or goes; bursts of that become one notification
// to each subscriber, sent from the input thread.
#pragma once

#include <alsa/asoundlib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "midi/alsa/DeviceChangeCoalescer.h"

namespace updater::midi::alsa {

// Whether an announcement means the device lists may have changed: a client
// or port other than our own that started, ended or changed. Subscriptions
// come and go with every open and close, and are not device changes.
bool IsDeviceAnnouncement(snd_seq_event_type_t type, int client, int ownClient);
// Whether an event on our announce port came from the System Announce port:
// only the System client speaks for the devices, and anything another
// program sends there is no announcement.
bool IsFromSystemAnnouncePort(const snd_seq_addr_t& source);

class AnnounceWatcher {
  public:
    using Clock = DeviceChangeCoalescer::Clock;
    using Handler = std::function<void()>;

    AnnounceWatcher();

    int Subscribe(Handler handler);
    // Once it returns the handler is not called again; on the notifying
    // thread itself it does not wait for the round under way.
    void Unsubscribe(int subscription, bool onNotifyingThread);

    // Input thread: an event on our announce port.
    void OnAnnouncement(const snd_seq_event_t& event, int ownClient, Clock::time_point now);
    // Input thread: notifies when a burst has settled; returns how long until
    // the next one is due (none: nothing pending).
    std::optional<Clock::duration> Service(Clock::time_point now);

  private:
    std::mutex mutex;
    std::condition_variable roundEnded;
    DeviceChangeCoalescer coalescer;
    std::map<int, Handler> subscribers;
    int nextSubscription = 1;
    bool notifying = false;
};

}  // namespace updater::midi::alsa
