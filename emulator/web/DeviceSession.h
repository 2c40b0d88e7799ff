// The emulated device without threads: one session, driven by whoever says
// what time it is. The host's messages go in with Receive; everything the
// host can see (a message reaching it, the ports going away, the ports coming
// back) comes out of TakeDue once its time has come, in order.
//
// It behaves as EmulatedDevice on the virtual bus at the same settings: each
// direction of the cable carries one message after another at the link's
// rate, then adds the latency; the device carries a message out when it has
// arrived; flash time, injected faults and the restart after StartUpdate
// answered 11 work as there. A message still on the cable when the ports go
// away is lost, in either direction, even if they are back before it would
// have arrived: the ports that come back are a new attachment.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "emulator/DeviceModel.h"
#include "emulator/FaultPlan.h"
#include "emulator/FlashTiming.h"
#include "emulator/RestartTiming.h"
#include "midi/virtual/CableTiming.h"
#include "midi/virtual/VirtualBusDeviceSide.h"

namespace updater::emulator {

// The session's own clock: time since the session began, as its driver tells it.
struct SessionClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<SessionClock>;
    static constexpr bool is_steady = true;
};
using SessionTime = SessionClock::time_point;

struct SessionSettings {
    midi::LinkModel link;  // none: no link time at all
    FlashTiming flash;
    DeviceMode startMode = DeviceMode::normal;
    RestartTiming restart;
    std::vector<Fault> faults;  // aimed from the device's first message on
};

struct SessionEvent {
    enum class Type {
        message,  // `bytes` reach the host
        away,     // the ports are gone
        back,     // the ports are there again
    };
    Type type = Type::message;
    SessionTime at;
    Bytes bytes;                            // message
    PlugReason reason = PlugReason::owner;  // away, back
};

class DeviceSession {
  public:
    // Plugged in at time 0, its flash holding the old firmware.
    explicit DeviceSession(const SessionSettings& settings);

    // The host hands the cable a whole message at `now`. False when the ports
    // are away: the send fails and nothing is taken.
    bool Receive(std::span<const std::uint8_t> message, SessionTime now);

    // When the next event is due, or none while nothing is under way.
    std::optional<SessionTime> NextDue() const;
    // Every event due by `now`, in order, each with the time it was due.
    std::vector<SessionEvent> TakeDue(SessionTime now);

    // The owner unplugs the device (also ending a pending restart or
    // come-back) or plugs it in again; false when it already was.
    bool Unplug(SessionTime now);
    bool Plug(SessionTime now);

    bool Plugged() const { return plugged_; }
    DeviceMode Mode() const { return model_.Mode(); }
    // Whole messages the device received.
    std::size_t ReceivedCount() const { return received_; }
    const FlashMemory& Flash() const { return model_.Flash(); }

  private:
    struct Action {
        enum class Type {
            arrive,   // a host message reaches the device
            send,     // the device hands a message to the cable
            deliver,  // a message reaches the host
            detach,   // the restart's detach
            attach,   // the restart's or an injected detach's come-back
        } type;
        Bytes bytes;                  // arrive, send, deliver
        std::uint64_t attachment = 0; // arrive, deliver: lost unless the ports are still these
        bool restart = false;         // send: the restart follows; attach: part of it
        std::uint64_t plugGeneration = 0;  // restart, come-back: void after the owner's Unplug
    };

    // Carries out every action due by `now`, each at its own time.
    void Advance(SessionTime now);
    void Execute(Action action, SessionTime at);
    void Arrive(Bytes message, SessionTime at);
    void Schedule(SessionTime at, Action action);
    void GoAway(SessionTime at, PlugReason reason);
    void ComeBack(SessionTime at, PlugReason reason);

    DeviceModel model_;
    FaultPlan faults_;
    midi::LinkModel link_;
    RestartTiming restartTiming_;
    midi::CableTiming<SessionTime> toDevice_;
    midi::CableTiming<SessionTime> toHost_;

    std::multimap<SessionTime, Action> schedule_;  // equal times keep their order
    std::vector<SessionEvent> due_;                // events whose time has come
    SessionTime advancedTo_{};
    SessionTime busyUntil_{};
    bool plugged_ = true;
    std::uint64_t attachment_ = 1;      // one more on every attach
    std::uint64_t plugGeneration_ = 0;  // one more on every Unplug
    bool restartPending_ = false;
    std::size_t received_ = 0;
};

}  // namespace updater::emulator
