// The WinMM backend against the emulated device of the tests' own
// winmm.dll: WinMM's order of calls, a port another opener holds, the input
// buffers handed back after every message and every error, long input joined
// from the buffers' fillings, send completion, sends given up on, and a
// device that goes away.
#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "midi/MidiInPort.h"
#include "midi/MidiOutPort.h"
#include "midi/winmm/DeviceChangeWindow.h"
#include "midi/winmm/WinmmMidiPlatform.h"
#include "tests/midi/MidiPrinters.h"
#include "tests/midi/winmm/RecordingSink.h"
#include "tests/midi/winmm/TestDeviceControl.h"

namespace updater::midi::winmm {
namespace {

using namespace std::chrono_literals;
constexpr const char* kDeviceName = "KIVU RX Tandem Series";

class WinmmDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(WinmmLibrary::System().Loaded());
        ASSERT_TRUE(RestoreTestDeviceDefaults())
            << "winmm.dll is not the tests' own: is the override set for this program?";
        // A case that unplugged the device leaves it plugged for the next.
        if (backend.InputNames().empty()) {
            ASSERT_EQ(TestDeviceControl("plug"), 0);
        }
        ASSERT_EQ(backend.InputNames().size(), 1u);
    }
    void TearDown() override {
        RestoreTestDeviceDefaults();
        if (backend.InputNames().empty()) TestDeviceControl("plug");
    }

    WinmmMidiPlatform backend;
};

TEST_F(WinmmDeviceTest, ListsOneDeviceEachWayUnderItsNameInUtf8) {
    EXPECT_EQ(backend.InputNames(), std::vector<std::string>{kDeviceName});
    EXPECT_EQ(backend.OutputNames(), std::vector<std::string>{kDeviceName});
    ASSERT_EQ(TestDeviceControl("unplug"), 0);
    EXPECT_TRUE(backend.InputNames().empty());
    EXPECT_TRUE(backend.OutputNames().empty());
}

// The driver refuses a second client and a close in the wrong order (a
// buffer still added, a header still pending): an input or output that
// opens again after its connection is gone was closed in WinMM's order.
TEST_F(WinmmDeviceTest, ConnectionsCloseInWinmmOrderSoTheDeviceOpensAgain) {
    RecordingSink sink;
    for (int round = 0; round < 2; ++round) {
        auto input = backend.OpenInput(0, sink);
        ASSERT_NE(input, nullptr) << "round " << round;
        EXPECT_EQ(backend.OpenInput(0, sink), nullptr) << "a second client";
        auto output = backend.OpenOutput(0);
        ASSERT_NE(output, nullptr) << "round " << round;
        EXPECT_EQ(backend.OpenOutput(0), nullptr) << "a second client";
        EXPECT_EQ(output->Send(kIdentityRequest, SendClock::now() + 5s), SendResult::sent);
        ASSERT_TRUE(WaitFor([&] { return sink.MessageCount() == std::size_t(round + 1); }));
    }
    EXPECT_EQ(backend.OpenInput(-1, sink), nullptr);
    EXPECT_EQ(backend.OpenOutput(1), nullptr);
    EXPECT_FALSE(sink.calledOnOpeningThread.load()) << "the sink runs on the input's thread";
}

// A port another program holds (its handle opened straight through WinMM)
// is refused as in use, which the dialog tells apart from a plain refusal,
// such as that of a port that is not there.
TEST_F(WinmmDeviceTest, PortHeldByAnotherOpenerIsRefusedAsInUse) {
    const WinmmLibrary& winmm = WinmmLibrary::System();
    RecordingSink sink;
    struct Port {
        const char* label;
        std::function<bool()> holdElsewhere;
        std::function<void()> release;
        std::function<bool(int index, OpenRefusal& why)> open;
    };
    HMIDIIN heldIn = nullptr;
    HMIDIOUT heldOut = nullptr;
    const Port ports[] = {
        {"input",
         [&] { return winmm.midiInOpen(&heldIn, 0, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR; },
         [&] { winmm.midiInClose(heldIn); },
         [&](int index, OpenRefusal& why) {
             return backend.OpenInput(index, sink, why) != nullptr;
         }},
        {"output",
         [&] { return winmm.midiOutOpen(&heldOut, 0, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR; },
         [&] { winmm.midiOutClose(heldOut); },
         [&](int index, OpenRefusal& why) { return backend.OpenOutput(index, why) != nullptr; }},
    };
    for (const Port& port : ports) {
        SCOPED_TRACE(port.label);
        ASSERT_TRUE(port.holdElsewhere());
        OpenRefusal why = OpenRefusal::refused;
        EXPECT_FALSE(port.open(0, why));
        EXPECT_EQ(why, OpenRefusal::inUse);
        why = OpenRefusal::inUse;
        EXPECT_FALSE(port.open(1, why)) << "a port that is not there";
        EXPECT_EQ(why, OpenRefusal::refused);
        port.release();
        EXPECT_TRUE(port.open(0, why)) << "free again";
    }
}

// Messages keep coming while the input closes: none reaches the sink once
// the connection is destroyed.
TEST_F(WinmmDeviceTest, NothingReachesTheSinkAfterTheInputIsClosed) {
    RecordingSink sink;
    auto input = backend.OpenInput(0, sink);
    ASSERT_NE(input, nullptr);
    ASSERT_EQ(TestDeviceControl("link-rate 100000"), 0);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(TestDeviceControl("send-sysex 1000"), 0);
    ASSERT_TRUE(WaitFor([&] { return sink.MessageCount() >= 2; }));
    input.reset();
    sink.closed = true;
    const std::size_t atClose = sink.MessageCount();
    std::this_thread::sleep_for(100ms);  // the rest would have arrived by now
    EXPECT_EQ(sink.MessageCount(), atClose);
    EXPECT_FALSE(sink.calledAfterClose.load());
}

// The done flag comes from the driver's header once the bytes have left,
// not when the send is accepted.
TEST_F(WinmmDeviceTest, SendIsDoneOnlyOnceTheLinkHasCarriedIt) {
    ASSERT_EQ(TestDeviceControl("link-rate 10000"), 0);
    auto output = backend.OpenOutput(0);
    ASSERT_NE(output, nullptr);
    const auto start = SendClock::now();
    EXPECT_EQ(output->Send(DeviceSysEx(2000), start + 5s), SendResult::sent);  // 200 ms here
    EXPECT_GE(SendClock::now() - start, 150ms);
}

// A send given up on returns soon, however long the link would take, and
// the connection sends the next message normally.
TEST_F(WinmmDeviceTest, SendGivesUpOnAbortOrDeadline) {
    RecordingSink sink;
    auto input = backend.OpenInput(0, sink);
    ASSERT_NE(input, nullptr);
    struct GiveUp {
        const char* label;
        bool abort;
        SendResult expected;
    };
    for (const GiveUp& c : {GiveUp{"deadline", false, SendResult::timedOut},
                            GiveUp{"abort", true, SendResult::aborted}}) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(TestDeviceControl("link-rate 1000"), 0);
        auto output = backend.OpenOutput(0);
        ASSERT_NE(output, nullptr);
        const auto start = SendClock::now();
        auto send = std::async(std::launch::async, [&] {
            return output->Send(DeviceSysEx(5000), start + (c.abort ? 30s : 100ms));  // 5 s on the link
        });
        if (c.abort) {
            std::this_thread::sleep_for(50ms);
            output->Abort();
        }
        ASSERT_EQ(send.wait_for(2s), std::future_status::ready);
        EXPECT_EQ(send.get(), c.expected);
        if (c.abort) {
            EXPECT_EQ(output->Send(kIdentityRequest, SendClock::now() + 5s), SendResult::aborted)
                << "a send after Abort";
        } else {
            ASSERT_EQ(TestDeviceControl("link-rate 0"), 0);
            EXPECT_EQ(output->Send(kIdentityRequest, SendClock::now() + 5s), SendResult::sent);
        }
    }
    ASSERT_TRUE(WaitFor([&] { return sink.MessageCount() == 1; })) << "the identity request went out";
}

// Through the ports, as the program uses them: the reply to each request
// arrives, so the input's buffers went back after every message.
TEST_F(WinmmDeviceTest, PortsSendAndReceiveWithTheBuffersHandedBackAfterEveryMessage) {
    MidiInPort in(backend);
    MidiOutPort out(backend);
    in.deviceId = 0;
    ASSERT_EQ(in.Open(), 1);
    ASSERT_EQ(out.Open(0), 1);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(out.SendLong(kIdentityRequest), 1) << "round " << round;
        ASSERT_TRUE(WaitFor([&] { return in.Front().has_value(); })) << "round " << round;
        const auto reply = *in.Front();
        ASSERT_GE(reply.size(), 5u);
        EXPECT_EQ(reply[0], 0xF0);
        EXPECT_EQ(reply[3], 0x06);
        EXPECT_EQ(reply[4], 0x02) << "an Identity Reply";
        EXPECT_EQ(reply.back(), 0xF7);
        in.PopFront();
    }
    in.Close();
    EXPECT_EQ(out.Close(), 1);
}

// The buffers go back after each filling: the longest message is joined
// from several, one longer is dropped whole, and the message after it still
// arrives.
TEST_F(WinmmDeviceTest, LongestMessageIsJoinedFromTheBuffersFillingsAndALongerOneDropped) {
    RecordingSink sink;
    auto input = backend.OpenInput(0, sink);
    ASSERT_NE(input, nullptr);
    ASSERT_EQ(TestDeviceControl("send-sysex " + std::to_string(kLongestMessage)), 0);
    ASSERT_EQ(TestDeviceControl("send-sysex 20000"), 0);
    ASSERT_EQ(TestDeviceControl("send-sysex 100"), 0);
    ASSERT_TRUE(WaitFor([&] { return sink.MessageCount() == 2; }));
    const std::vector<Bytes> messages = sink.Messages();
    EXPECT_TRUE(messages[0] == DeviceSysEx(kLongestMessage)) << "joined wrongly";
    EXPECT_EQ(messages[1], DeviceSysEx(100));
    EXPECT_EQ(sink.dropped.load(), 1) << "the 20,000-byte message";
}

// MIM_LONGERROR hands the buffer back with a broken message in it: the
// message is counted lost and the buffer goes back to the driver, so the
// messages after it arrive.
TEST_F(WinmmDeviceTest, BufferComesBackAfterALongErrorAndTheBrokenMessageCountsAsDropped) {
    RecordingSink sink;
    auto input = backend.OpenInput(0, sink);
    ASSERT_NE(input, nullptr);
    ASSERT_EQ(TestDeviceControl("long-error-after 1"), 0);
    for (const int length : {100, 200, 300}) {
        ASSERT_EQ(TestDeviceControl("send-sysex " + std::to_string(length)), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return sink.MessageCount() == 3; }))
        << sink.MessageCount() << " messages arrived";
    EXPECT_EQ(sink.Messages(), (std::vector<Bytes>{DeviceSysEx(100), DeviceSysEx(200),
                                                   DeviceSysEx(300)}));
    EXPECT_EQ(sink.dropped.load(), 1);
}

// Unplugged in the middle of a send: the send ends, later ones fail like
// those on a removed device, both ports close, and the device can be opened
// again once it is back.
TEST_F(WinmmDeviceTest, DeviceThatVanishesDuringASendLeavesNothingHeld) {
    MidiInPort in(backend);
    MidiOutPort out(backend);
    in.deviceId = 0;
    ASSERT_EQ(in.Open(), 1);
    ASSERT_EQ(out.Open(0), 1);
    ASSERT_EQ(TestDeviceControl("link-rate 20000"), 0);
    ASSERT_EQ(TestDeviceControl("unplug-after-bytes 1000"), 0);  // 50 ms into a 200 ms send

    auto send = std::async(std::launch::async, [&] { return out.SendLong(DeviceSysEx(4000)); });
    ASSERT_EQ(send.wait_for(5s), std::future_status::ready) << "the send never ended";
    (void)send.get();  // the driver hands the cut send back as done, as WinMM does
    EXPECT_TRUE(backend.InputNames().empty());
    EXPECT_TRUE(backend.OutputNames().empty());
    EXPECT_EQ(out.SendLong(DeviceSysEx(10)), 0) << "sent to a removed device";
    EXPECT_TRUE(out.DeviceGone()) << "told apart from a refusal";

    in.Close();
    EXPECT_EQ(out.Close(), 1);
    EXPECT_EQ(in.Open(), 0) << "opened a device that is not there";
    EXPECT_EQ(out.Open(0), 0);

    ASSERT_EQ(TestDeviceControl("plug"), 0);
    ASSERT_EQ(TestDeviceControl("link-rate 0"), 0);
    ASSERT_EQ(in.Open(), 1) << "the close left the port stuck";
    ASSERT_EQ(out.Open(0), 1);
    EXPECT_EQ(out.SendLong(kIdentityRequest), 1);
    EXPECT_TRUE(WaitFor([&] { return in.Front().has_value(); }));
    in.Close();
    out.Close();
}

// The driver's answers to calls out of order, as WinMM gives them: the
// backend relies on these codes' meaning, not on their values.
TEST_F(WinmmDeviceTest, DriverAnswersCallsOutOfOrderWithWinmmsCodes) {
    const WinmmLibrary& winmm = WinmmLibrary::System();
    HMIDIIN in = nullptr;
    EXPECT_EQ(winmm.midiInOpen(&in, 1, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    HMIDIOUT out = nullptr;
    EXPECT_EQ(winmm.midiOutOpen(&out, 7, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    MIDIOUTCAPSW caps{};
    EXPECT_EQ(winmm.midiOutGetDevCapsW(1, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(winmm.midiInStart(reinterpret_cast<HMIDIIN>(0x1234)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(winmm.midiOutClose(reinterpret_cast<HMIDIOUT>(0x1234)), MMSYSERR_INVALHANDLE);

    ASSERT_EQ(winmm.midiInOpen(&in, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    HMIDIIN second = nullptr;
    EXPECT_EQ(winmm.midiInOpen(&second, 0, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    char bytes[64] = {};
    MIDIHDR header{};
    header.lpData = bytes;
    header.dwBufferLength = sizeof bytes;
    EXPECT_EQ(winmm.midiInAddBuffer(in, &header, sizeof header), MIDIERR_UNPREPARED);
    ASSERT_EQ(winmm.midiInPrepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_NE(header.dwFlags & MHDR_PREPARED, 0u);
    ASSERT_EQ(winmm.midiInAddBuffer(in, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(header.dwFlags & (MHDR_INQUEUE | MHDR_DONE), DWORD{MHDR_INQUEUE});
    EXPECT_EQ(winmm.midiInAddBuffer(in, &header, sizeof header), MIDIERR_STILLPLAYING);
    EXPECT_EQ(winmm.midiInUnprepareHeader(in, &header, sizeof header), MIDIERR_STILLPLAYING);
    EXPECT_EQ(winmm.midiInClose(in), MIDIERR_STILLPLAYING);
    ASSERT_EQ(winmm.midiInReset(in), MMSYSERR_NOERROR);
    EXPECT_EQ(header.dwFlags & (MHDR_INQUEUE | MHDR_DONE), DWORD{MHDR_DONE});
    EXPECT_EQ(winmm.midiInUnprepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(header.dwFlags & MHDR_PREPARED, 0u);
    EXPECT_EQ(winmm.midiInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(winmm.midiInClose(in), MMSYSERR_INVALHANDLE) << "closed twice";

    // A removed device's handle refuses the driver's work but still closes.
    ASSERT_EQ(winmm.midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(winmm.midiOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(TestDeviceControl("unplug"), 0);
    EXPECT_EQ(winmm.midiOutGetNumDevs(), 0u);
    EXPECT_EQ(winmm.midiOutLongMsg(out, &header, sizeof header), MMSYSERR_NODRIVER);
    EXPECT_EQ(winmm.midiOutReset(out), MMSYSERR_NODRIVER);
    EXPECT_EQ(winmm.midiOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(winmm.midiOutClose(out), MMSYSERR_NOERROR);
}

// Windows tells of a device that comes or goes with WM_DEVICECHANGE to every
// top-level window, which the window hands to NotifyDeviceChange.
TEST_F(WinmmDeviceTest, UnplugPostsDeviceChangeToTopLevelWindows) {
    HWND window = CreateWindowExW(0, L"STATIC", L"device change test", WS_OVERLAPPED, 0, 0, 10,
                                  10, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(TestDeviceControl("unplug"), 0);
    bool seen = false;
    ASSERT_TRUE(WaitFor([&] {
        MSG message;
        while (PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
            if (message.message == WM_DEVICECHANGE && message.wParam == DBT_DEVNODES_CHANGED) {
                seen = true;
            }
        }
        return seen;
    }));
    DestroyWindow(window);
}

// A program without a window hears of it through the backend's own.
TEST_F(WinmmDeviceTest, DeviceChangeWindowPassesUnplugAndReturnToSubscribers) {
    DeviceChangeWindow listener(backend);
    ASSERT_TRUE(listener.Listening());
    std::atomic<int> changes{0};
    const int subscription = backend.SubscribeDeviceChange([&] { changes.fetch_add(1); });
    ASSERT_EQ(TestDeviceControl("unplug"), 0);
    EXPECT_TRUE(WaitFor([&] { return changes.load() >= 1; }));
    ASSERT_EQ(TestDeviceControl("plug"), 0);
    EXPECT_TRUE(WaitFor([&] { return changes.load() >= 2; }));
    backend.UnsubscribeDeviceChange(subscription);
}

TEST_F(WinmmDeviceTest, NotifyDeviceChangeRunsEachSubscriberUntilItUnsubscribes) {
    int first = 0;
    int second = 0;
    const int a = backend.SubscribeDeviceChange([&] { ++first; });
    const int b = backend.SubscribeDeviceChange([&] { ++second; });
    backend.NotifyDeviceChange();
    backend.UnsubscribeDeviceChange(a);
    backend.NotifyDeviceChange();
    backend.UnsubscribeDeviceChange(b);
    backend.NotifyDeviceChange();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

}  // namespace
}  // namespace updater::midi::winmm
