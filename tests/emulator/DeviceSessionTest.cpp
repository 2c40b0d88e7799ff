/*
 * Runs the device session on a clock that the tests move by hand, so link speed, latency, flash
 * time, restarts and faults can be checked to the nanosecond without waiting. Receive hands over a
 * host message with its time, NextDue tells when something next happens, and TakeDue carries out
 * what is due up to a time and returns the events the host would see. Longer exchanges go through
 * a scripted host that steps from one due time to the next. The others compute the expected times
 * from message sizes and compare them with the events.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "HostCommands.h"
#include "PackageFlash.h"
#include "emulator/DeviceStatusCodes.h"
#include "emulator/FlashMemory.h"
#include "emulator/OldFirmware.h"
#include "emulator/web/DeviceSession.h"
#include "emulator/web/SessionOptions.h"
#include "resources/PackageResource.h"

namespace updater::emulator {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Type = SessionEvent::Type;

// The tests' own copy of the default link figures. The expected times are built from these, so a
// change to the session's defaults has to be made here as well.
constexpr double demoRate = 75'000;
constexpr auto demoLatency = 1ms;

SessionTime At(std::chrono::nanoseconds since) {
    return SessionTime(since);
}

// A message's time on the demo's cable, bytes and latency.
std::chrono::nanoseconds OnDemoLink(std::size_t bytes) {
    // Six bytes take 80 us at this rate, 1.08 ms with the latency. The cast drops fractions of a
    // nanosecond, and since the tests compare for equality, the session must round the same way.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::duration<double>(bytes / demoRate)) +
           demoLatency;
}

SessionSettings DemoSettings() {
    SessionOptions options;  // the demo's defaults
    SessionSetup setup = MakeSessionSettings(options);
    // A refused default would otherwise surface only later as odd behaviour of the session.
    EXPECT_EQ(setup.error, "");
    return setup.settings;
}

// A host that sends a message and lets time run until the next event: the
// session never runs ahead of what the host has seen.
class ScriptedHost {
  public:
    // Keeps a reference, so the session must outlive the host.
    explicit ScriptedHost(DeviceSession& session) : session_(session) {}

    // The next event, with the clock moved to its time; none when nothing is due.
    std::optional<SessionEvent> Next() {
        // The device's own steps (a message arriving, a reply leaving) are
        // due too, but show the host nothing.
        while (pending_.empty()) {
            // One of the device's own steps can leave pending_ empty, so the loop asks again until
            // an event appears or nothing is due.
            const std::optional<SessionTime> due = session_.NextDue();
            if (!due) return std::nullopt;
            // Something may have fallen due before the host's present time; the maximum keeps the
            // clock from running backwards.
            now_ = std::max(now_, *due);
            // Several events may come at once. The rest stay queued for later calls, so now_ can
            // already be past the next one's time.
            pending_ = session_.TakeDue(now_);
        }
        SessionEvent event = std::move(pending_.front());
        pending_.erase(pending_.begin());
        return event;
    }

    // Sends `message` and returns the first message that reaches the host.
    std::optional<Bytes> Exchange(const Bytes& message) {
        // False means the ports are away: nothing was sent, so there is no reply to wait for.
        if (!session_.Receive(message, now_)) return std::nullopt;
        while (std::optional<SessionEvent> event = Next()) {
            // Events of other types on the way are dropped. A message left over from earlier
            // traffic would be returned as the answer, so earlier replies must have been taken
            // before the next call.
            if (event->type == Type::message) return event->bytes;
        }
        return std::nullopt;
    }

    SessionTime Now() const { return now_; }
    void Wait(std::chrono::nanoseconds time) { now_ += time; }

  private:
    DeviceSession& session_;
    SessionTime now_{};
    std::vector<SessionEvent> pending_;
};

// Plays the host's part of an update from start to end and then compares the flash with the
// package.
TEST(DeviceSessionTest, AWholeUpdateThroughTheRestartLeavesThePackageInTheFlash) {
    DeviceSession session(DemoSettings());
    ScriptedHost host(session);
    const Bytes ok = Status(deviceStatus::ok);

    const std::optional<Bytes> identity = host.Exchange(IdentityRequest());
    ASSERT_TRUE(identity);
    // Only the fixed head of the reply is compared; the identity and version bytes depend on the
    // settings.
    EXPECT_EQ((Bytes(identity->begin(), identity->begin() + 5)),
              (Bytes{0xF0, 0x7E, 0x00, 0x06, 0x02}));
    EXPECT_EQ(host.Exchange(StartUpdate()), Status(deviceStatus::restartRequired));
    // Exchange stopped at the reply, so the two events of the restart are still to come.
    const std::optional<SessionEvent> away = host.Next();
    const std::optional<SessionEvent> back = host.Next();
    ASSERT_TRUE(away && back);
    EXPECT_EQ(away->type, Type::away);
    EXPECT_EQ(back->type, Type::back);
    EXPECT_EQ(session.Mode(), DeviceMode::update);

    // The same command as before, now accepted because the device came back in update mode.
    EXPECT_EQ(host.Exchange(StartUpdate()), ok);
    const std::vector<updater::testing::FlashRange> expected =
        updater::testing::ExpectedFlash(FindPackageResource(),
                                       updater::testing::embeddedPackageLayout);
    for (const updater::testing::FlashRange& range : expected) {
        const auto length = static_cast<std::uint32_t>(range.bytes.size());
        // The range must be erased before its blocks are written, because writing can't set bits
        // over the old firmware.
        ASSERT_EQ(host.Exchange(EraseRange(range.address, length)), ok);
        for (std::uint32_t done = 0; done < length; done += 4096) {
            const auto from = range.bytes.begin() + done;
            // Blocks hold 4096 bytes and the last one what remains: a range of 10000 bytes is sent
            // as 4096, 4096 and 1808.
            const Bytes block(from, from + std::min<std::uint32_t>(4096, length - done));
            ASSERT_EQ(host.Exchange(WriteBlock(range.address + done, block)), ok)
                << "block at " << range.address + done;
        }
    }
    EXPECT_EQ(host.Exchange(FinishUpdate()), ok);
    EXPECT_EQ(session.Mode(), DeviceMode::normal);

    for (const updater::testing::FlashRange& range : expected) {
        EXPECT_EQ(session.Flash().Read(range.address, range.bytes.size()), range.bytes)
            << "range at " << range.address;
    }
    // What the package does not cover keeps the old firmware.
    const Bytes old = OldFirmwareImage();
    // Everything below 0x68000 must still match the old image, which would show an erase or write
    // that went too low.
    EXPECT_EQ(session.Flash().Read(0, 0x68000), Bytes(old.begin(), old.begin() + 0x68000));
    EXPECT_EQ(session.NextDue(), std::nullopt) << "nothing left under way";
    // The cable alone takes a second per 75,000 bytes: the session's time
    // shows the link was applied all along.
    EXPECT_GT(host.Now(), At(2500ms + 12s));
}

TEST(DeviceSessionTest, RestartsAfterTheReplyLeavesThenComesBackInUpdateMode) {
    DeviceSession session(DemoSettings());
    ASSERT_TRUE(session.Receive(StartUpdate(), At(10ms)));
    // The device answers StartUpdate as soon as it has arrived, so the reply leaves at the moment
    // of arrival.
    const auto replyLeaves = At(10ms) + OnDemoLink(StartUpdate().size());
    // Only the length of Status(0) matters here; another status code gives a message of the same
    // size.
    const auto replyArrives = replyLeaves + OnDemoLink(Status(0).size());
    // The 2 s run from the moment the reply leaves the device, not from its arrival at the host.
    const auto detached = replyLeaves + 2s;

    // Everything up to long after, taken at once, comes out in order with
    // the time each was due.
    const std::vector<SessionEvent> events = session.TakeDue(At(10s));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, Type::message);
    EXPECT_EQ(events[0].bytes, Status(deviceStatus::restartRequired));
    EXPECT_EQ(events[0].at, replyArrives);
    EXPECT_EQ(events[1].type, Type::away);
    EXPECT_EQ(events[1].reason, PlugReason::restart);
    EXPECT_EQ(events[1].at, detached);
    EXPECT_EQ(events[2].type, Type::back);
    EXPECT_EQ(events[2].reason, PlugReason::restart);
    EXPECT_EQ(events[2].at, detached + 500ms);
    EXPECT_EQ(session.Mode(), DeviceMode::update);
    EXPECT_TRUE(session.Plugged());
}

// Follows one StartUpdate step by step, checking before and after each due time.
TEST(DeviceSessionTest, EventsComeOutOnlyOnceDueAndNextDueSaysWhen) {
    DeviceSession session(DemoSettings());
    ASSERT_TRUE(session.Receive(StartUpdate(), At(0ms)));
    const auto replyLeaves = At(0ms) + OnDemoLink(StartUpdate().size());
    const auto replyArrives = replyLeaves + OnDemoLink(Status(0).size());

    EXPECT_EQ(session.NextDue(), replyLeaves) << "the device's part comes first";
    // One nanosecond early there is nothing for the host, but the call still carries out the
    // device's own step. That is why NextDue moves on to the reply's arrival.
    EXPECT_TRUE(session.TakeDue(replyArrives - 1ns).empty());
    EXPECT_EQ(session.NextDue(), replyArrives);
    EXPECT_EQ(session.TakeDue(replyArrives).size(), 1u);
    EXPECT_EQ(session.NextDue(), replyLeaves + 2s);
    EXPECT_TRUE(session.Plugged());
    EXPECT_EQ(session.TakeDue(replyLeaves + 2s).size(), 1u);
    EXPECT_FALSE(session.Plugged());
    // At the very instant of the detach the ports already count as gone.
    EXPECT_FALSE(session.Receive(IdentityRequest(), replyLeaves + 2s)) << "the ports are away";
    // Two seconds to the detach and 500 ms away, both counted from replyLeaves.
    EXPECT_EQ(session.NextDue(), replyLeaves + 2500ms);
}

TEST(DeviceSessionTest, TheCableCarriesOneMessageAfterAnotherAndFlashTimeDelaysReplies) {
    struct Case {
        std::string name;
        double rate;
        double flashUsPerByte;
        std::size_t blockBytes;
    };
    // A rate of 0 means no link at all, which also removes the latency. The other rows shift the
    // bottleneck: 4000 bytes need over 53 ms on the demo's cable but 4 ms of flash, while in the
    // last row the flash takes 5 ms and the cable some microseconds.
    const std::vector<Case> cases = {
        {"no link at all", 0, 0, 1000},
        {"the demo's cable", demoRate, 0, 1000},
        {"the demo's cable and flash", demoRate, 1, 4000},
        {"a slow flash on a fast cable", 10'000'000, 50, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionOptions options;
        // Starting in update mode lets StartUpdate succeed at once, without a restart in the
        // middle of the timing.
        options.startMode = DeviceMode::update;
        options.linkBytesPerSecond = c.rate;
        options.flashUsPerByte = c.flashUsPerByte;
        const SessionSetup setup = MakeSessionSettings(options);
        ASSERT_EQ(setup.error, "");
        DeviceSession session(setup.settings);
        ASSERT_TRUE(session.Receive(StartUpdate(), At(0ms)));
        ASSERT_TRUE(session.Receive(EraseRange(0, 0x2000), At(0ms)));
        // Takes both replies out, so that cable and flash are idle when the timed writes begin at
        // 1 s.
        ASSERT_EQ(session.TakeDue(At(1s)).size(), 2u);

        const auto cable = [&](std::size_t bytes) {
            if (c.rate == 0) return std::chrono::nanoseconds(0);
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::duration<double>(bytes / c.rate)) +
                   demoLatency;
        };
        // A message holds the cable only while its bytes pass. Latency delays its arrival but not
        // the start of the next message.
        const auto onWire = [&](std::size_t bytes) {
            return c.rate == 0 ? 0ns : cable(bytes) - demoLatency;
        };
        // Two writes handed over at once: the second waits for the first
        // to leave the cable, then each keeps the flash busy in turn.
        const Bytes first = WriteBlock(0, Bytes(c.blockBytes, 0x11));
        const Bytes second = WriteBlock(0x1000, Bytes(c.blockBytes, 0x22));
        const SessionTime sent = At(1s);
        ASSERT_TRUE(session.Receive(first, sent));
        ASSERT_TRUE(session.Receive(second, sent));
        // The data bytes times the time per byte: 100 * 50 us is 5 ms.
        const auto flash = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double, std::micro>(c.flashUsPerByte * c.blockBytes));
        const SessionTime firstArrives = sent + cable(first.size());
        // The first message's bytes must be off the cable before the second starts; the second's
        // own bytes and one latency come on top.
        const SessionTime secondArrives = sent + onWire(first.size()) + cable(second.size());
        const SessionTime firstLeaves = firstArrives + flash;
        // The second write begins when it has arrived and the flash is free, whichever is later.
        // In the slow flash row it arrives while the first is still being written, so the replies
        // leave a little over 6 ms and 11 ms after sending.
        const SessionTime secondLeaves = std::max(secondArrives, firstLeaves) + flash;
        const SessionTime firstReply = firstLeaves + cable(Status(0).size());
        // The second reply waits for its own write and for the first reply to clear the cable.
        // Traffic from the host does not delay it.
        const SessionTime secondReply =
            std::max(firstLeaves + onWire(Status(0).size()), secondLeaves) +
            cable(Status(0).size());

        const std::vector<SessionEvent> events = session.TakeDue(At(10s));
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].at, firstReply);
        EXPECT_EQ(events[1].at, secondReply);
        EXPECT_EQ(events[1].bytes, Status(deviceStatus::ok));
        // The first block stays below 0x1000, so this byte comes from the second write alone, onto
        // flash that the erase had set to 0xFF.
        EXPECT_EQ(session.Flash().Read(0x1000, 1), Bytes{0x22});
    }
}

// The fault is tied to the second identity request. A detach time of 300 brings the ports back
// after 300 ms, and 0 keeps them away for good.
TEST(DeviceSessionTest, ADetachFaultTakesThePortsAwayAndMayBringThemBack) {
    struct Case {
        std::string faults;
        std::optional<std::chrono::milliseconds> back;
    };
    for (const Case& c : {Case{"identity#2:detach=300", 300ms}, Case{"identity#2:detach=0", {}}}) {
        SCOPED_TRACE(c.faults);
        SessionOptions options;
        options.faults = c.faults;
        const SessionSetup setup = MakeSessionSettings(options);
        ASSERT_EQ(setup.error, "");
        DeviceSession session(setup.settings);
        ScriptedHost host(session);
        // Uses up the first identity request, which the fault leaves alone.
        ASSERT_TRUE(host.Exchange(IdentityRequest()));

        ASSERT_TRUE(session.Receive(IdentityRequest(), host.Now()));
        // The ports vanish when the request reaches the device, not when the host sends it.
        const SessionTime arrives = host.Now() + OnDemoLink(IdentityRequest().size());
        const std::optional<SessionEvent> away = host.Next();
        ASSERT_TRUE(away);
        EXPECT_EQ(away->type, Type::away) << "no answer, the ports vanish instead";
        EXPECT_EQ(away->reason, PlugReason::fault);
        EXPECT_EQ(away->at, arrives);
        EXPECT_FALSE(session.Receive(IdentityRequest(), arrives));

        // With nothing more due, Next returns no event, and that is how staying away shows.
        const std::optional<SessionEvent> back = host.Next();
        if (!c.back) {
            EXPECT_FALSE(back) << "stays away";
            EXPECT_FALSE(session.Plugged());
            continue;
        }
        ASSERT_TRUE(back);
        EXPECT_EQ(back->type, Type::back);
        EXPECT_EQ(back->reason, PlugReason::fault);
        EXPECT_EQ(back->at, arrives + *c.back);
        // The fault matched the second request only, so the third gets a normal answer.
        EXPECT_TRUE(host.Exchange(IdentityRequest())) << "answers again once back";
    }
}

TEST(DeviceSessionTest, MessagesOnTheCableWhenThePortsGoAwayAreLost) {
    SessionOptions options;
    options.linkBytesPerSecond = 1000;  // slow: a 100-byte message takes 0.1 s
    const SessionSetup setup = MakeSessionSettings(options);
    ASSERT_EQ(setup.error, "");

    // Towards the device: sent before the owner unplugs, due after it.
    {
        DeviceSession session(setup.settings);
        // The 80 bytes pack into 92, over 92 ms at this rate, so the message is still on the cable
        // when the ports go at 50 ms.
        const Bytes bulky = WriteBlock(0, Bytes(80, 0x00));
        ASSERT_TRUE(session.Receive(bulky, At(0ms)));
        ASSERT_TRUE(session.Unplug(At(50ms)));
        ASSERT_TRUE(session.Plug(At(60ms)));  // back before it would have arrived
        const std::vector<SessionEvent> events = session.TakeDue(At(5s));
        // Just the owner's two steps come out; a third event would be a reply to the lost message.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].type, Type::away);
        EXPECT_EQ(events[0].reason, PlugReason::owner);
        EXPECT_EQ(events[1].type, Type::back);
        EXPECT_EQ(session.ReceivedCount(), 0u) << "the ports that came back are new ones";
    }
    // Towards the host: the reply is on the cable when the ports go away.
    {
        DeviceSession session(setup.settings);
        ASSERT_TRUE(session.Receive(IdentityRequest(), At(0ms)));
        const auto replyLeaves = At(0ms) + 7ms;  // 6 bytes + 1 ms latency
        // The 15-byte reply needs 16 ms to arrive, so 1 ms after leaving it is still on its way.
        ASSERT_TRUE(session.Unplug(replyLeaves + 1ms));
        const std::vector<SessionEvent> events = session.TakeDue(At(5s));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, Type::away);
        // This request did reach the device and counts as received, although its reply was lost.
        EXPECT_EQ(session.ReceivedCount(), 1u);
        EXPECT_FALSE(session.Receive(IdentityRequest(), At(5s)));
        // A message refused at the port is not counted.
        EXPECT_EQ(session.ReceivedCount(), 1u);
    }
}

// The restart falls due about 2 s after the reply, so unplugging at 1 s comes before it.
TEST(DeviceSessionTest, UnpluggingCancelsAPendingRestart) {
    DeviceSession session(DemoSettings());
    ASSERT_TRUE(session.Receive(StartUpdate(), At(0ms)));
    ASSERT_EQ(session.TakeDue(At(1s)).size(), 1u);  // the 11
    ASSERT_TRUE(session.Unplug(At(1s)));
    ASSERT_TRUE(session.Plug(At(1100ms)));
    // Both events are the owner's: away at 1 s and back at 1.1 s.
    ASSERT_EQ(session.TakeDue(At(1100ms)).size(), 2u);
    EXPECT_EQ(session.NextDue(), std::nullopt);
    EXPECT_TRUE(session.TakeDue(At(10s)).empty());
    // The cancelled restart must not change the mode either; the device is still where it was
    // before StartUpdate.
    EXPECT_EQ(session.Mode(), DeviceMode::normal);
    EXPECT_FALSE(session.Plug(At(10s))) << "already plugged in";
}

// The texts are compared exactly, so rewording an error means changing it here too. Both upper
// limits are tried at the last accepted value and one above: 10,000,000 and 10,000,001 for the
// rate, 1000 and 1001 for the flash time. The 5000 characters are no valid fault either, yet the
// error is about their length.
TEST(DeviceSessionTest, FaultsAndRefusedOptionsComeFromTheParser) {
    struct Case {
        SessionOptions options;
        std::string error;  // empty: usable
    };
    const auto with = [](double rate, double flash, std::string faults) {
        SessionOptions o;
        o.linkBytesPerSecond = rate;
        o.flashUsPerByte = flash;
        o.faults = std::move(faults);
        return o;
    };
    const std::vector<Case> cases = {
        {with(0, 0, ""), ""},
        {with(10'000'000, 1000, "erase#1:refuse=5,write#3:corrupt-data"), ""},
        {with(10'000'001, 1, ""), "linkBytesPerSecond must be a whole number from 0 to 10000000"},
        {with(-1, 1, ""), "linkBytesPerSecond must be a whole number from 0 to 10000000"},
        {with(1.5, 1, ""), "linkBytesPerSecond must be a whole number from 0 to 10000000"},
        {with(75'000, 1001, ""), "flashUsPerByte must be a whole number from 0 to 1000"},
        {with(75'000, 1, "write#0:drop"), "--faults item 1 \"write#0:drop\": N must be from 1 to "
                                          "1000000"},
        {with(75'000, 1, std::string(5000, 'x')), "faults: longer than 4096 characters"},
    };
    for (const Case& c : cases) {
        // Cuts the trace to 40 characters, as one row's faults run to 5000.
        SCOPED_TRACE(c.options.faults.substr(0, 40));
        EXPECT_EQ(MakeSessionSettings(c.options).error, c.error);
    }
}

TEST(DeviceSessionTest, InjectedFaultsShapeTheAnswersAsOnTheBus) {
    SessionOptions options;
    // With no link time, the expected times below are just the sending times plus the fault's
    // delay.
    options.linkBytesPerSecond = 0;
    options.faults = "identity#1:drop,identity#2:delay=200,identity#3:refuse=9";
    const SessionSetup setup = MakeSessionSettings(options);
    ASSERT_EQ(setup.error, "");
    DeviceSession session(setup.settings);
    ASSERT_TRUE(session.Receive(IdentityRequest(), At(0ms)));   // dropped
    ASSERT_TRUE(session.Receive(IdentityRequest(), At(10ms)));  // delayed
    ASSERT_TRUE(session.Receive(IdentityRequest(), At(20ms)));  // refused
    const std::vector<SessionEvent> events = session.TakeDue(At(1s));
    // Three requests but two answers: the dropped one leaves no event.
    ASSERT_EQ(events.size(), 2u);
    // The refusal to the third request comes out first, at the moment it was sent. The delayed
    // reply follows at 10 ms + 200 ms, so answers need not keep the order of their requests.
    EXPECT_EQ(events[0].at, At(20ms));
    EXPECT_EQ(events[0].bytes, Status(9));
    EXPECT_EQ(events[1].at, At(210ms)) << "the delayed answer comes after the later one";
    // The second byte 0x7E marks a real identity reply; a status message has the maker's byte
    // there.
    EXPECT_EQ(events[1].bytes[1], 0x7E);
    // The dropped request counts as well, since it did reach the device.
    EXPECT_EQ(session.ReceivedCount(), 3u);
}

}  // namespace
}  // namespace updater::emulator
