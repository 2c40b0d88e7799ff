/*
 * Drives the coalescer and the watcher with times worked out from a starting point, so no test
 * sleeps and each limit can be checked to the millisecond. The first tests feed the coalescer
 * directly: Note records a change, and TakeDue hands out at most one notification for the burst.
 * IsDeviceAnnouncement is then checked alone as the filter by event type and client. The last
 * tests send whole events through AnnounceWatcher, where OnAnnouncement takes an event in and a
 * later Service call runs the subscribed callback.
 */
#include <gtest/gtest.h>

#include "midi/alsa/AnnounceWatcher.h"
#include "midi/alsa/DeviceChangeCoalescer.h"

namespace updater::midi::alsa {
namespace {

using namespace std::chrono_literals;
using Clock = DeviceChangeCoalescer::Clock;

// Each note restarts the 50 ms of quiet, so the last one at 20 ms makes the burst due at 70 ms: at
// 60 ms there are 10 ms left. TakeDue also clears the burst, which is why 200 ms finds nothing due
// and no time to wait for.
TEST(DeviceChangeCoalescer, BurstBecomesOneNotificationOnceQuiet) {
    DeviceChangeCoalescer coalescer(50ms, 500ms);
    const Clock::time_point t0{};
    EXPECT_FALSE(coalescer.TimeUntilDue(t0));
    coalescer.Note(t0);
    coalescer.Note(t0 + 5ms);
    coalescer.Note(t0 + 20ms);
    EXPECT_FALSE(coalescer.TakeDue(t0 + 60ms));
    EXPECT_EQ(*coalescer.TimeUntilDue(t0 + 60ms), 10ms);
    EXPECT_TRUE(coalescer.TakeDue(t0 + 70ms));
    EXPECT_FALSE(coalescer.TakeDue(t0 + 200ms));
    EXPECT_FALSE(coalescer.TimeUntilDue(t0 + 200ms));
}

TEST(DeviceChangeCoalescer, SteadyStreamIsStillNotifiedAfterTheLongestDelay) {
    DeviceChangeCoalescer coalescer(50ms, 500ms);
    const Clock::time_point t0{};
    int notified = 0;
    // Each note comes just before TakeDue at the same instant, so the quiet time is still 50 ms
    // away at every check and only the longest delay can fire. The end must be included, as the
    // second notification falls on 1,010 ms itself.
    for (auto t = 0ms; t <= 1010ms; t += 10ms) {
        coalescer.Note(t0 + t);
        if (coalescer.TakeDue(t0 + t)) ++notified;
    }
    EXPECT_EQ(notified, 2);  // at 500 ms, and 500 ms after the next note (1,010 ms)
}

TEST(DeviceChangeCoalescer, NextBurstAfterANotificationIsNotifiedAgain) {
    DeviceChangeCoalescer coalescer(50ms, 500ms);
    const Clock::time_point t0{};
    coalescer.Note(t0);
    EXPECT_TRUE(coalescer.TakeDue(t0 + 50ms));
    coalescer.Note(t0 + 2s);
    EXPECT_TRUE(coalescer.TakeDue(t0 + 2s + 50ms));
}

// An event counts only if both its type and its client pass. The row for our own port uses a type
// that counts from client 20, so there the client number alone decides.
TEST(DeviceAnnouncement, OnlyClientsAndPortsOfOthersComingGoingOrChanging) {
    constexpr int own = 129;
    struct Case {
        const char* what;
        snd_seq_event_type_t type;
        int client;
        bool change;
    };
    const Case cases[] = {
        {"client start", SND_SEQ_EVENT_CLIENT_START, 20, true},
        {"client exit", SND_SEQ_EVENT_CLIENT_EXIT, 20, true},
        {"client renamed", SND_SEQ_EVENT_CLIENT_CHANGE, 20, true},
        {"port start", SND_SEQ_EVENT_PORT_START, 20, true},
        {"port exit", SND_SEQ_EVENT_PORT_EXIT, 20, true},
        {"port change", SND_SEQ_EVENT_PORT_CHANGE, 20, true},
        {"subscription", SND_SEQ_EVENT_PORT_SUBSCRIBED, 20, false},
        {"unsubscription", SND_SEQ_EVENT_PORT_UNSUBSCRIBED, 20, false},
        {"our own port", SND_SEQ_EVENT_PORT_START, own, false},
        {"a note", SND_SEQ_EVENT_NOTEON, 20, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsDeviceAnnouncement(c.type, c.client, own), c.change) << c.what;
    }
}

// The source is who sent the event, while data.addr names the client it tells about. The watcher's
// tests vary the first and keep the second at 20.
snd_seq_event_t PortStart(snd_seq_addr_t from, int newClient) {
    snd_seq_event_t event{};
    event.type = SND_SEQ_EVENT_PORT_START;
    event.source = from;
    event.data.addr.client = static_cast<unsigned char>(newClient);
    return event;
}

// Any client may write to our announce port; only the System client's
// announce port speaks for the devices.
TEST(AnnounceWatcher, CountsOnlyWhatTheSystemAnnouncePortSends) {
    constexpr int own = 129;
    const struct {
        const char* what;
        snd_seq_addr_t from;
        int notifications;
    } cases[] = {
        {"System announce port", {SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE}, 1},
        {"another program", {130, 0}, 0},
        {"System timer port", {SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_TIMER}, 0},
    };
    for (const auto& c : cases) {
        AnnounceWatcher watcher;
        int notified = 0;
        watcher.Subscribe([&] { ++notified; });
        const Clock::time_point t0 = Clock::now();
        // One second is past both the 50 ms and the 500 ms limit, so a count of 0 means the event
        // was ignored, not that it is still waiting.
        watcher.OnAnnouncement(PortStart(c.from, 20), own, t0);
        (void)watcher.Service(t0 + 1s);
        EXPECT_EQ(notified, c.notifications) << c.what;
    }
}

// The watcher's own timing: a burst is told 50 ms after its last
// announcement, and a stream that never pauses is told 500 ms after it
// began. A USB device brings its ports within a few milliseconds, and the
// dialog then waits for it to settle; much longer would delay every restart.
TEST(AnnounceWatcher, TellsABurstAfter50msQuietAndAStreamAfter500ms) {
    constexpr int own = 129;
    const snd_seq_addr_t system{SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE};
    {
        AnnounceWatcher watcher;
        int notified = 0;
        watcher.Subscribe([&] { ++notified; });
        const Clock::time_point t0 = Clock::now();
        watcher.OnAnnouncement(PortStart(system, 20), own, t0);
        // Moves the due time from 50 ms to 60 ms, which the checks at 59 ms and 60 ms enclose.
        watcher.OnAnnouncement(PortStart(system, 20), own, t0 + 10ms);
        (void)watcher.Service(t0 + 59ms);
        EXPECT_EQ(notified, 0) << "told before 50 ms of quiet";
        (void)watcher.Service(t0 + 60ms);
        EXPECT_EQ(notified, 1) << "not told after 50 ms of quiet";
    }
    {
        AnnounceWatcher watcher;
        int notified = 0;
        watcher.Subscribe([&] { ++notified; });
        const Clock::time_point t0 = Clock::now();
        int toldAt = -1;
        // Stops at the first notification. Running on to 600 ms lets a late one show its time in
        // the failure, while -1 means that none came.
        for (int t = 0; t <= 600 && toldAt < 0; t += 10) {
            watcher.OnAnnouncement(PortStart(system, 20), own, t0 + std::chrono::milliseconds(t));
            (void)watcher.Service(t0 + std::chrono::milliseconds(t));
            if (notified > 0) toldAt = t;
        }
        EXPECT_EQ(toldAt, 500) << "a stream of announcements every 10 ms";
    }
}

}  // namespace
}  // namespace updater::midi::alsa
