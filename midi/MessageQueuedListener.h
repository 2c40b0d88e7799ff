// Told by the input port, on the platform's input thread, right after a
// message has been queued; e.g. to have the dispatcher's timer tick at once.
#pragma once

namespace updater::midi {

class MessageQueuedListener {
  public:
    virtual void OnMessageQueued() = 0;

  protected:
    ~MessageQueuedListener() = default;
};

}  // namespace updater::midi
