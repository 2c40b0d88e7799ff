// The virtual bus's device-change notifications: each raise tells every
// subscriber, on a thread of its own, one round at a time.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "midi/virtual/BusLane.h"

namespace updater::midi {

class DeviceChangeNotices {
  public:
    using Handler = std::function<void()>;

    int Subscribe(Handler handler);
    // Once this returns the handler is not running and is not called again,
    // unless this is called from a handler.
    void Unsubscribe(int subscription);
    void Raise();
    // Returns once every round raised so far has run.
    void WaitIdle() { lane.WaitIdle(); }

  private:
    void Notify();

    std::mutex mutex;
    std::condition_variable roundEnded;
    std::map<int, Handler> subscribers;
    int nextSubscription = 1;
    bool notifying = false;  // a round runs now
    BusLane lane;            // last: stops before what it uses goes
};

}  // namespace updater::midi
