// vm-alsa-backend-tests: our ALSA sequencer backend against the real
// sequencer, inside the test VM. The port lists and their names are checked
// with sequencer clients this program makes itself (same-named clients,
// a client with several ports of one direction, one that goes away); input
// joining, closing an input, bounded output events, sends from two threads
// and an aborted send go through the kernel's USB-MIDI driver to the
// gadget, whose raw MIDI device plays the device.
//
// usage: vm-alsa-backend-tests [gtest options] --device /dev/snd/midiC<c>D<d>
//          --name CLIENT_NAME [--count N]
//   --device  the gadget's raw MIDI device (its firmware end)
//   --name    the sequencer client name of the gadget's USB-MIDI device
//   --count   messages per size in the gadget tests (default 200)
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "GadgetEnd.h"
#include "midi/MidiInPort.h"
#include "midi/MidiOutPort.h"
#include "midi/alsa/AlsaMidiPlatform.h"
#include "midi/alsa/SysExEventPieces.h"

namespace {

using updater::midi::MidiInPort;
using updater::midi::MidiOutPort;
using updater::midi::alsa::AlsaMidiPlatform;
using updater::midi::alsa::PortDirection;
using vmtest::Bytes;
using Clock = std::chrono::steady_clock;

struct Settings {
    std::string device;
    std::string deviceName;
    std::size_t count = 200;
};
Settings settings;

constexpr const char* kOurClientName = "vmtest backend";
// No progress for this long ends a transfer as failed.
constexpr auto kStallLimit = std::chrono::seconds(10);
// How long a message between two local clients may take to arrive.
constexpr auto kLocalDelivery = std::chrono::seconds(2);

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits until `done` holds, polling; false after `limit`.
bool WaitFor(const std::function<bool()>& done, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<std::string> ListNames(AlsaMidiPlatform& platform, PortDirection direction) {
    return direction == PortDirection::input ? platform.InputNames() : platform.OutputNames();
}

// The names that begin with `prefix`, in list order.
std::vector<std::string> NamesStartingWith(const std::vector<std::string>& names,
                                           const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& name : names) {
        if (name.rfind(prefix, 0) == 0) found.push_back(name);
    }
    return found;
}

int IndexOf(const std::vector<std::string>& names, const std::string& name) {
    const auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

// A sequencer client of this process, standing in for a device: named as
// given, with the ports given, each readable (a host input) and/or
// writable (a host output).
class TestClient {
  public:
    struct Port {
        std::string name;
        bool readable;
        bool writable;
    };

    TestClient(const std::string& name, const std::vector<Port>& ports) {
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
            seq = nullptr;
            return;
        }
        snd_seq_set_client_name(seq, name.c_str());
        for (const Port& port : ports) {
            unsigned caps = 0;
            if (port.readable) caps |= SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
            if (port.writable) caps |= SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
            portIds.push_back(snd_seq_create_simple_port(
                seq, port.name.c_str(), caps,
                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION));
        }
    }
    ~TestClient() { Close(); }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool Ok() const {
        return seq != nullptr &&
               std::all_of(portIds.begin(), portIds.end(), [](int id) { return id >= 0; });
    }
    int Id() const { return seq == nullptr ? -1 : snd_seq_client_id(seq); }
    void Close() {
        if (seq != nullptr) snd_seq_close(seq);
        seq = nullptr;
    }

    // Subscribes port `index` to the port of the client named `source`, as a
    // program that listens to a device does: the kernel then opens the
    // device's raw MIDI input for the sequencer.
    bool ListenTo(std::size_t index, const std::string& source) {
        snd_seq_addr_t address{};
        return snd_seq_parse_address(seq, &address, source.c_str()) >= 0 &&
               snd_seq_connect_from(seq, portIds.at(index), address.client, address.port) >= 0;
    }

    // One short SysEx event from port `index` to whoever subscribed to it.
    bool Send(std::size_t index, const Bytes& message) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        snd_seq_ev_set_source(&event, portIds.at(index));
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        snd_seq_ev_set_sysex(&event, message.size(), const_cast<std::uint8_t*>(message.data()));
        return snd_seq_event_output(seq, &event) >= 0 && snd_seq_drain_output(seq) >= 0;
    }

  private:
    snd_seq_t* seq = nullptr;
    std::vector<int> portIds;
};

// The next queued message of `port`, waiting at most `limit`.
std::optional<Bytes> NextMessage(MidiInPort& port, Clock::duration limit) {
    if (!WaitFor([&] { return port.Front().has_value(); }, limit)) return std::nullopt;
    const std::span<const std::uint8_t> front = *port.Front();
    Bytes message(front.begin(), front.end());
    port.PopFront();
    return message;
}

// Which of `senders` input `index` hears: each sends its own message, and
// the one that arrives names the sender. -1 when none or more than one.
int SenderHeardAt(AlsaMidiPlatform& platform, int index, std::vector<TestClient*> senders,
                  std::size_t senderPort = 0) {
    MidiInPort port(platform);
    port.deviceId = index;
    if (port.Open() != 1) return -1;
    for (std::size_t s = 0; s < senders.size(); ++s) {
        if (!senders[s]->Send(senderPort, vmtest::TestMessage(32, 0x30, s))) return -1;
    }
    const std::optional<Bytes> first = NextMessage(port, kLocalDelivery);
    if (!first) return -1;
    // Nothing else follows: the input is bound to one port only.
    if (NextMessage(port, std::chrono::milliseconds(200))) return -1;
    for (std::size_t s = 0; s < senders.size(); ++s) {
        if (*first == vmtest::TestMessage(32, 0x30, s)) return static_cast<int>(s);
    }
    return -1;
}

// ------------------------------------------------------------------ names

TEST(AlsaPortNames, SameNamedClientsGetNumbersInClientOrderAndOpenTheirOwnPort) {
    AlsaMidiPlatform platform(kOurClientName);
    ASSERT_TRUE(platform.SequencerAvailable());
    TestClient first("vmtest Twin", {{"Twin port", true, true}});
    TestClient second("vmtest Twin", {{"Twin port", true, true}});
    TestClient third("vmtest Twin", {{"Twin port", true, true}});
    ASSERT_TRUE(first.Ok() && second.Ok() && third.Ok());

    const std::vector<std::string> expected = {"vmtest Twin", "vmtest Twin (2)", "vmtest Twin (3)"};
    const std::vector<std::string> inputs = ListNames(platform, PortDirection::input);
    const std::vector<std::string> outputs = ListNames(platform, PortDirection::output);
    EXPECT_EQ(NamesStartingWith(inputs, "vmtest Twin"), expected);
    EXPECT_EQ(NamesStartingWith(outputs, "vmtest Twin"), expected);

    // Instance n is the client with the n-th lowest number.
    std::vector<TestClient*> byNumber = {&first, &second, &third};
    std::sort(byNumber.begin(), byNumber.end(),
              [](const TestClient* a, const TestClient* b) { return a->Id() < b->Id(); });
    for (std::size_t n = 0; n < expected.size(); ++n) {
        SCOPED_TRACE(expected[n]);
        const int heard = SenderHeardAt(platform, IndexOf(inputs, expected[n]), byNumber);
        EXPECT_EQ(heard, static_cast<int>(n));
    }
}

TEST(AlsaPortNames, AClientOfTheDevicesNameAfterTheDeviceIsTheSecondInstance) {
    // The USB device's client has a card's number, below every program's.
    AlsaMidiPlatform platform(kOurClientName);
    ASSERT_TRUE(platform.SequencerAvailable());
    TestClient lookalike(settings.deviceName, {{"lookalike port", true, true}});
    ASSERT_TRUE(lookalike.Ok());
    const std::string second = settings.deviceName + " (2)";
    for (const PortDirection direction : {PortDirection::input, PortDirection::output}) {
        EXPECT_EQ(NamesStartingWith(ListNames(platform, direction), settings.deviceName),
                  (std::vector<std::string>{settings.deviceName, second}));
    }
    EXPECT_EQ(SenderHeardAt(platform, IndexOf(ListNames(platform, PortDirection::input), second),
                            {&lookalike}),
              0);
}

TEST(AlsaPortNames, AClientWithSeveralPortsOfADirectionListsEachByItsOwnName) {
    AlsaMidiPlatform platform(kOurClientName);
    ASSERT_TRUE(platform.SequencerAvailable());
    // Two ports to read from, one to write to.
    TestClient multi("vmtest Multi", {{"Multi 1", true, true}, {"Multi 2", true, false}});
    ASSERT_TRUE(multi.Ok());

    const std::vector<std::string> inputs = ListNames(platform, PortDirection::input);
    const std::vector<std::string> outputs = ListNames(platform, PortDirection::output);
    EXPECT_EQ(NamesStartingWith(inputs, "Multi "),
              (std::vector<std::string>{"Multi 1", "Multi 2"}));
    EXPECT_EQ(NamesStartingWith(inputs, "vmtest Multi"), std::vector<std::string>{});
    EXPECT_EQ(NamesStartingWith(outputs, "vmtest Multi"), std::vector<std::string>{"vmtest Multi"});
    EXPECT_EQ(NamesStartingWith(outputs, "Multi "), std::vector<std::string>{});
    // The System client and our own are never devices.
    for (const auto* list : {&inputs, &outputs}) {
        EXPECT_EQ(NamesStartingWith(*list, kOurClientName), std::vector<std::string>{});
        EXPECT_EQ(IndexOf(*list, "System"), -1);
        EXPECT_EQ(IndexOf(*list, "Announce"), -1);
        EXPECT_EQ(IndexOf(*list, "Timer"), -1);
    }
    // Each input opens its own port.
    EXPECT_EQ(SenderHeardAt(platform, IndexOf(inputs, "Multi 2"), {&multi}, 1), 0);
    EXPECT_EQ(SenderHeardAt(platform, IndexOf(inputs, "Multi 1"), {&multi}, 0), 0);
    EXPECT_EQ(SenderHeardAt(platform, IndexOf(inputs, "Multi 1"), {&multi}, 1), -1);
}

TEST(AlsaPortNames, AListedPortThatWentAwayFailsToOpenAndTheOthersKeepTheirs) {
    AlsaMidiPlatform platform(kOurClientName);
    ASSERT_TRUE(platform.SequencerAvailable());
    TestClient gone("vmtest Gone", {{"Gone port", true, true}});
    TestClient stays("vmtest Stays", {{"Stays port", true, true}});
    ASSERT_TRUE(gone.Ok() && stays.Ok());
    ASSERT_LT(gone.Id(), stays.Id());  // so that the list shifts when it goes
    const std::vector<std::string> inputs = ListNames(platform, PortDirection::input);
    const std::vector<std::string> outputs = ListNames(platform, PortDirection::output);
    gone.Close();

    // Opened by the indexes of the list read while it was there.
    MidiInPort in(platform);
    in.deviceId = IndexOf(inputs, "vmtest Gone");
    ASSERT_GE(in.deviceId, 0);
    EXPECT_EQ(in.Open(), 0);
    MidiOutPort out(platform);
    ASSERT_GE(IndexOf(outputs, "vmtest Gone"), 0);
    EXPECT_EQ(out.Open(IndexOf(outputs, "vmtest Gone")), 0);
    EXPECT_EQ(SenderHeardAt(platform, IndexOf(inputs, "vmtest Stays"), {&stays}), 0);
}

TEST(AlsaDeviceChange, AClientComingAndGoingIsNotifiedOnceABurst) {
    AlsaMidiPlatform platform(kOurClientName);
    std::atomic<int> notified{0};
    const int subscription = platform.SubscribeDeviceChange([&] { notified.fetch_add(1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // settle earlier clients' news
    notified = 0;
    {
        // A client start, its name, three ports: five announcements.
        TestClient device("vmtest Arrives",
                          {{"A", true, true}, {"B", true, false}, {"C", false, true}});
        ASSERT_TRUE(device.Ok());
        EXPECT_TRUE(WaitFor([&] { return notified.load() >= 1; }, kLocalDelivery));
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_LT(notified.load(), 5);
        notified = 0;
    }
    EXPECT_TRUE(WaitFor([&] { return notified.load() >= 1; }, kLocalDelivery));
    platform.UnsubscribeDeviceChange(subscription);
}

// ------------------------------------------------------------------ through the USB-MIDI gadget

struct TransferCase {
    const char* name;
    std::size_t size;
};

std::string CaseName(const testing::TestParamInfo<TransferCase>& info) {
    return info.param.name;
}

void PrintTo(const TransferCase& transfer, std::ostream* os) {
    *os << transfer.name;
}

class GadgetFixture : public testing::Test {
  protected:
    void SetUp() override {
        if (settings.device.empty()) GTEST_SKIP() << "no --device given";
        ASSERT_TRUE(device.Open(settings.device));
        ASSERT_TRUE(platform.SequencerAvailable());
    }

    int DeviceIndex(PortDirection direction) {
        return IndexOf(ListNames(platform, direction), settings.deviceName);
    }

    vmtest::GadgetEnd device;
    AlsaMidiPlatform platform{kOurClientName};
};

class GadgetTest : public GadgetFixture, public testing::WithParamInterface<TransferCase> {};

// Device to host: SysEx arrives in events of up to 256 bytes and leaves our
// input port as one queue entry per message, up to the longest message.
class AlsaInputJoining : public GadgetTest {};

TEST_P(AlsaInputJoining, DeviceMessagesArriveAsWholeQueueEntries) {
    const std::size_t size = GetParam().size;
    MidiInPort port(platform);
    port.deviceId = DeviceIndex(PortDirection::input);
    ASSERT_GE(port.deviceId, 0) << "no input named " << settings.deviceName;
    ASSERT_EQ(port.Open(), 1);
    // The subscription settles before the first byte.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const std::uint8_t tag = static_cast<std::uint8_t>(size & 0x7F);
    bool written = true;
    std::thread writer([&] {
        // 256 bytes each 250 us: at most about a full-speed device's rate.
        for (std::size_t i = 0; i < settings.count && written; ++i) {
            written =
                device.Write(vmtest::TestMessage(size, tag, i), std::chrono::microseconds(250));
        }
    });
    const auto start = Clock::now();
    std::size_t arrived = 0;
    std::size_t wrong = 0;
    while (arrived < settings.count) {
        const std::optional<Bytes> message = NextMessage(port, kStallLimit);
        if (!message) break;
        if (*message != vmtest::TestMessage(size, tag, arrived) && wrong++ == 0) {
            ADD_FAILURE() << "message " << arrived << " differs: " << message->size()
                          << " bytes arrived, " << size << " sent";
        }
        ++arrived;
    }
    const double seconds = SecondsSince(start);
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(arrived, settings.count);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(port.DroppedMessages(), 0u);
    EXPECT_EQ(platform.InputOverruns(), 0u);
    std::printf("  %zu of %zu messages of %zu bytes in %.2f s\n", arrived, settings.count, size,
                seconds);
}

// Closing an input while the device goes on sending: once Close has
// returned nothing more is queued, and the input opens again.
class AlsaInputClose : public GadgetFixture {};

TEST_F(AlsaInputClose, NothingIsQueuedOnceClosedWhileTheDeviceGoesOnSending) {
    MidiInPort port(platform);
    port.deviceId = DeviceIndex(PortDirection::input);
    ASSERT_GE(port.deviceId, 0) << "no input named " << settings.deviceName;
    ASSERT_EQ(port.Open(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::atomic<bool> stop{false};
    std::atomic<bool> written{true};
    std::thread writer([&] {
        for (std::size_t i = 0; !stop.load() && written.load(); ++i) {
            written =
                device.Write(vmtest::TestMessage(4'700, 0x21, i), std::chrono::microseconds(250));
        }
    });
    const bool heard = WaitFor([&] { return port.Front().has_value(); }, kStallLimit);
    port.Close();  // most likely in the middle of a message
    // The device finishes the message under way. It cannot go on for long:
    // with no reader on the host the kernel stops taking its input, and a
    // write then blocks until the gadget gives up.
    stop = true;
    while (port.Front()) port.PopFront();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const bool queuedAfterClose = port.Front().has_value();
    writer.join();
    EXPECT_TRUE(heard);
    EXPECT_FALSE(queuedAfterClose);
    EXPECT_TRUE(written.load());

    ASSERT_EQ(port.Open(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Bytes next = vmtest::TestMessage(32, 0x22, 0);
    ASSERT_TRUE(device.Write(next, std::chrono::microseconds(0)));
    // A write the device had under way at the close may still arrive, whole.
    std::optional<Bytes> heardNext = NextMessage(port, kStallLimit);
    while (heardNext && heardNext->size() == 4'700 && (*heardNext)[2] == 0x21) {
        heardNext = NextMessage(port, kStallLimit);
    }
    EXPECT_EQ(heardNext, std::optional<Bytes>(next));
}

// A message the device sends the moment the input has opened is heard: the
// kernel takes a raw device's input only once it has been read from, which
// the open waits for.
TEST_F(AlsaInputClose, AMessageRightAfterTheOpenIsHeard) {
    MidiInPort port(platform);
    port.deviceId = DeviceIndex(PortDirection::input);
    ASSERT_GE(port.deviceId, 0) << "no input named " << settings.deviceName;
    for (std::size_t i = 0; i < 20; ++i) {
        ASSERT_EQ(port.Open(), 1);
        const Bytes message = vmtest::TestMessage(32, 0x23, i);
        ASSERT_TRUE(device.Write(message, std::chrono::microseconds(0)));
        ASSERT_EQ(NextMessage(port, kStallLimit), std::optional<Bytes>(message)) << "open " << i;
        port.Close();
    }
}

// One program at a time: while another opener, or another program's
// sequencer subscription, holds the device, an open fails and says why;
// once it lets go, the open succeeds.
TEST_F(AlsaInputClose, AnOpenFailsAsInUseWhileTheDeviceIsHeld) {
    struct IgnoringSink final : updater::midi::InputSink {
        void OnMessage(std::span<const std::uint8_t>) override {}
        void OnDropped() override {}
    } sink;
    const int in = DeviceIndex(PortDirection::input);
    const int out = DeviceIndex(PortDirection::output);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    const struct {
        const char* what;
        bool input;
        std::function<std::shared_ptr<void>()> hold;
    } cases[] = {
        {"input, another opener", true,
         [&]() -> std::shared_ptr<void> {
             auto other = std::make_shared<AlsaMidiPlatform>("other program");
             if (other->InputNames().empty()) return nullptr;
             auto held = other->OpenInput(in, sink);
             if (!held) return nullptr;
             return std::make_shared<std::pair<decltype(other), decltype(held)>>(other, std::move(held));
         }},
        {"output, another opener", false,
         [&]() -> std::shared_ptr<void> {
             auto other = std::make_shared<AlsaMidiPlatform>("other program");
             if (other->OutputNames().empty()) return nullptr;
             auto held = other->OpenOutput(out);
             if (!held) return nullptr;
             return std::make_shared<std::pair<decltype(other), decltype(held)>>(other, std::move(held));
         }},
        {"input, a program listening on the sequencer", true,
         [&]() -> std::shared_ptr<void> {
             auto listener = std::make_shared<TestClient>(
                 "listener", std::vector<TestClient::Port>{{"in", false, true}});
             if (!listener->Ok() || !listener->ListenTo(0, settings.deviceName)) return nullptr;
             return listener;
         }},
    };
    for (const auto& c : cases) {
        std::shared_ptr<void> holder = c.hold();
        ASSERT_TRUE(holder) << c.what << ": the holder could not take the device";
        updater::midi::OpenRefusal why = updater::midi::OpenRefusal::refused;
        const bool opened = c.input ? platform.OpenInput(in, sink, why) != nullptr
                                    : platform.OpenOutput(out, why) != nullptr;
        EXPECT_FALSE(opened) << c.what;
        EXPECT_EQ(why, updater::midi::OpenRefusal::inUse) << c.what;
        holder.reset();
        const bool openedAfter = c.input ? platform.OpenInput(in, sink, why) != nullptr
                                         : platform.OpenOutput(out, why) != nullptr;
        EXPECT_TRUE(openedAfter) << c.what << ": once let go";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, AlsaInputJoining,
                         testing::Values(TransferCase{"OneEvent256", 256},
                                         TransferCase{"WriteBlockSized4700", 4'700},
                                         TransferCase{"EightKilobytes8192", 8'192},
                                         TransferCase{"LongestMessage18742", 18'742}),
                         CaseName);

// Host to device: a message leaves in bounded events, paced past the first
// 3.5 KB so the USB-MIDI port's page never overflows; with one message in
// flight, as in an update, every one arrives whole.
class AlsaOutputEvents : public GadgetTest {};

TEST_P(AlsaOutputEvents, HostMessagesArriveWholeAtTheDevice) {
    const std::size_t size = GetParam().size;
    MidiOutPort port(platform);
    const int index = DeviceIndex(PortDirection::output);
    ASSERT_GE(index, 0) << "no output named " << settings.deviceName;
    ASSERT_EQ(port.Open(index), 1);

    const std::uint8_t tag = static_cast<std::uint8_t>(size & 0x7F);
    std::vector<Bytes> sent;
    double slowestSend = 0;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < settings.count; ++i) {
        sent.push_back(vmtest::TestMessage(size, tag, i));
        const auto sendStart = Clock::now();
        ASSERT_EQ(port.SendLong(sent.back()), 1) << "message " << i;
        slowestSend = std::max(slowestSend, SecondsSince(sendStart));
        if (!WaitFor([&] { return device.Received() > i; }, kStallLimit)) {
            // What did arrive tells a cut message from a lost one.
            sent.resize(i + 1);
            vmtest::Compare("host to device", sent, device.Take());
            FAIL() << "message " << i << " did not arrive whole within "
                   << std::chrono::duration_cast<std::chrono::seconds>(kStallLimit).count()
                   << " s; input overruns " << platform.InputOverruns();
        }
    }
    const double seconds = SecondsSince(start);
    EXPECT_TRUE(vmtest::Compare("host to device", sent, device.Take()));
    std::printf("  %zu messages of %zu bytes in %.2f s (%.1f ms each, slowest send %.1f ms)\n",
                settings.count, size, seconds, seconds * 1000 / static_cast<double>(settings.count),
                slowestSend * 1000);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AlsaOutputEvents,
                         testing::Values(TransferCase{"WriteBlockSized4700", 4'700},
                                         TransferCase{"LongestMessage18742", 18'742}),
                         CaseName);

class AlsaOutputSends : public GadgetFixture {
  protected:
    void SetUp() override {
        GadgetFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        index = DeviceIndex(PortDirection::output);
        ASSERT_GE(index, 0) << "no output named " << settings.deviceName;
        ASSERT_EQ(port.Open(index), 1);
    }

    MidiOutPort port{platform};
    int index = -1;
};

// The client's one output buffer is shared: two threads sending at once on
// one port send one message after the other, never their events mixed.
TEST_F(AlsaOutputSends, TwoThreadsSendingAtOnceEachMessageArrivesWhole) {
    // Three events each; both together stay within the first burst.
    constexpr std::size_t size = 700;
    const std::size_t rounds = std::min<std::size_t>(settings.count, 100);
    for (std::size_t r = 0; r < rounds; ++r) {
        const Bytes first = vmtest::TestMessage(size, 0x41, r);
        const Bytes second = vmtest::TestMessage(size, 0x42, r);
        int otherResult = -1;
        std::thread other([&] { otherResult = port.SendLong(second); });
        const int result = port.SendLong(first);
        other.join();
        ASSERT_EQ(result, 1) << "round " << r;
        ASSERT_EQ(otherResult, 1) << "round " << r;
        ASSERT_TRUE(WaitFor([&] { return device.Received() >= 2 * (r + 1); }, kStallLimit))
            << "round " << r << " did not arrive whole";
    }
    const vmtest::Joiner got = device.Take();
    EXPECT_EQ(got.cutMessages, 0u);
    EXPECT_EQ(got.strayBytes, 0u);
    ASSERT_EQ(got.messages.size(), 2 * rounds);
    for (std::size_t r = 0; r < rounds; ++r) {
        std::vector<Bytes> pair = {got.messages[2 * r], got.messages[2 * r + 1]};
        std::vector<Bytes> expected = {vmtest::TestMessage(size, 0x41, r),
                                       vmtest::TestMessage(size, 0x42, r)};
        std::sort(pair.begin(), pair.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(pair, expected) << "round " << r;
    }
}

// Closing the port while sends go on ends the one under way, and whatever
// of it the kernel still held is dropped: after the port is opened again,
// the next message arrives whole, with no half message in front of it.
// (Through the raw device a message leaves in milliseconds, so the close
// may find a send under way or none; a device that takes its bytes slowly
// is the slow-device step's.)
TEST_F(AlsaOutputSends, ClosingDuringSendsLeavesNoHalfMessageBeforeTheNext) {
    const Bytes longest = vmtest::TestMessage(18'742, 0x51, 0);
    std::atomic<bool> stop{false};
    int sent = 0;
    std::thread sender([&] {
        while (!stop.load() && port.SendLong(longest) == 1) ++sent;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    port.Close();
    stop.store(true);
    sender.join();
    std::printf("  %d whole sends before the close\n", sent);

    ASSERT_EQ(port.Open(index), 1);
    const Bytes next = vmtest::TestMessage(4'700, 0x52, 1);
    ASSERT_EQ(port.SendLong(next), 1);
    std::vector<Bytes> got;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (Bytes& message : device.Take().messages) got.push_back(std::move(message));
            return !got.empty() && got.back() == next;
        },
        kStallLimit))
        << got.size() << " messages arrived, the last not the one sent after the close";
    // Bytes the device took before the close may end in a cut message, which
    // its joiner drops; every whole one is a whole send.
    for (std::size_t i = 0; i + 1 < got.size(); ++i) {
        EXPECT_EQ(got[i], longest) << "message " << i << " is not a whole send";
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "vm-alsa-backend-tests: %s needs a value\n", option.c_str());
            return 2;
        }
        const std::string value = argv[i + 1];
        if (option == "--device") {
            settings.device = value;
        } else if (option == "--name") {
            settings.deviceName = value;
        } else if (option == "--count") {
            settings.count = std::strtoul(value.c_str(), nullptr, 10);
        } else {
            std::fprintf(stderr, "vm-alsa-backend-tests: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (settings.deviceName.empty() || settings.count == 0 || settings.count > 10'000) {
        std::fprintf(stderr,
                     "usage: vm-alsa-backend-tests [gtest options] --device /dev/snd/midiC<c>D<d>"
                     " --name CLIENT_NAME [--count N]\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
