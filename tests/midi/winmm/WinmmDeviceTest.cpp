// The WinMM backend against the emulated device of the tests' own
// winmm.dll: WinMM's order of calls, buffers handed back and forth, long
// input split over buffers, send completion, and a device that goes away.
#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "midi/MidiInPort.h"
#include "midi/MidiOutPort.h"
#include "midi/winmm/DeviceChangeWindow.h"
#include "midi/winmm/WinmmMidiPlatform.h"
#include "tests/midi/winmm/TestDeviceControl.h"

namespace updater::midi::winmm {
namespace {

constexpr const char* kDeviceName = "KIVU RX Tandem Series";
// The standard Identity Request, which the device answers with its identity.
const std::vector<std::uint8_t> kIdentityRequest{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

// What the device sends for "send-sysex N": F0, i % 0x80 for byte i, F7.
std::vector<std::uint8_t> DeviceSysEx(std::size_t length) {
    std::vector<std::uint8_t> message(length);
    for (std::size_t i = 1; i + 1 < length; ++i) message[i] = static_cast<std::uint8_t>(i % 0x80);
    message.front() = 0xF0;
    message.back() = 0xF7;
    return message;
}

// Records what the input callback delivers, as the driver's thread hands it.
struct InputRecorder {
    std::mutex mutex;
    std::vector<MidiInEvent> events;
    std::vector<std::vector<std::uint8_t>> pieces;  // bytes of each buffer handed back
    std::vector<MidiHeader*> returned;
    std::atomic<int> longData{0};
    std::atomic<bool> calledOnOpeningThread{false};
    DWORD openingThread = GetCurrentThreadId();

    static void Callback(MidiInHandle, MidiInEvent event, std::uintptr_t instance,
                         std::uintptr_t param1, std::uintptr_t) {
        auto* self = reinterpret_cast<InputRecorder*>(instance);
        if (GetCurrentThreadId() == self->openingThread) self->calledOnOpeningThread = true;
        std::lock_guard lock(self->mutex);
        self->events.push_back(event);
        if (event == MidiInEvent::longData) {
            auto* header = reinterpret_cast<MidiHeader*>(param1);
            self->returned.push_back(header);
            self->pieces.emplace_back(header->data, header->data + header->bytesRecorded);
            self->longData.fetch_add(1);
        }
    }
};

class WinmmDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(WinmmLibrary::System().Loaded());
        ASSERT_EQ(TestDeviceControl("link-rate 0"), 0)
            << "winmm.dll is not the tests' own: is the override set for this program?";
        // A case that unplugged the device leaves it plugged for the next.
        if (platform.InputDeviceCount() == 0) {
            ASSERT_EQ(TestDeviceControl("plug"), 0);
        }
        ASSERT_EQ(platform.InputDeviceCount(), 1);
    }
    void TearDown() override {
        TestDeviceControl("link-rate 0");
        if (platform.InputDeviceCount() == 0) TestDeviceControl("plug");
    }

    // A header over `bytes`, as the ports make them.
    static MidiHeader HeaderOver(std::vector<std::uint8_t>& bytes) {
        return MidiHeader{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    }

    WinmmMidiPlatform platform;
};

TEST_F(WinmmDeviceTest, ListsOneDeviceEachWayUnderItsNameInUtf8) {
    ASSERT_EQ(platform.InputDeviceCount(), 1);
    ASSERT_EQ(platform.OutputDeviceCount(), 1);
    PlatformDeviceName in{};
    PlatformDeviceName out{};
    ASSERT_TRUE(platform.InputDeviceName(0, in));
    ASSERT_TRUE(platform.OutputDeviceName(0, out));
    EXPECT_STREQ(in.data(), kDeviceName);
    EXPECT_STREQ(out.data(), kDeviceName);
    PlatformDeviceName untouched{};
    untouched[0] = 'x';
    EXPECT_FALSE(platform.InputDeviceName(1, untouched));
    EXPECT_FALSE(platform.OutputDeviceName(-1, untouched));
    EXPECT_EQ(untouched[0], 'x');
}

// WinMM's own order: an added buffer must come back through a reset before
// it can be unprepared or the device closed.
TEST_F(WinmmDeviceTest, InputKeepsWinmmOrderOfPrepareAddResetUnprepareClose) {
    InputRecorder recorder;
    MidiInHandle handle{};
    ASSERT_TRUE(platform.OpenInput(0, &InputRecorder::Callback,
                                   reinterpret_cast<std::uintptr_t>(&recorder), handle));
    std::vector<std::uint8_t> bytes(256);
    MidiHeader header = HeaderOver(bytes);

    EXPECT_FALSE(platform.AddInputBuffer(handle, header)) << "added before it was prepared";
    ASSERT_TRUE(platform.PrepareInputBuffer(handle, header));
    EXPECT_NE(header.flags.load() & kMidiHeaderPrepared, 0u);
    ASSERT_TRUE(platform.AddInputBuffer(handle, header));
    EXPECT_NE(header.flags.load() & kMidiHeaderQueued, 0u);
    EXPECT_FALSE(platform.UnprepareInputBuffer(handle, header)) << "unprepared while added";
    EXPECT_FALSE(platform.CloseInput(handle)) << "closed while a buffer was added";

    ASSERT_TRUE(platform.ResetInput(handle));
    // The reset handed the buffer back, done and empty, before it returned.
    EXPECT_TRUE(header.IsDone());
    EXPECT_EQ(header.flags.load() & kMidiHeaderQueued, 0u);
    EXPECT_EQ(header.bytesRecorded, 0u);
    EXPECT_EQ(recorder.longData.load(), 1);
    ASSERT_TRUE(platform.UnprepareInputBuffer(handle, header));
    EXPECT_EQ(header.platformData, nullptr);
    ASSERT_TRUE(platform.CloseInput(handle));
    EXPECT_FALSE(platform.CloseInput(handle)) << "closed twice";

    std::lock_guard lock(recorder.mutex);
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.front(), MidiInEvent::opened);
    EXPECT_EQ(recorder.events.back(), MidiInEvent::closed);
    EXPECT_FALSE(recorder.calledOnOpeningThread.load()) << "callbacks come from the driver's thread";
}

TEST_F(WinmmDeviceTest, OutputRefusesToSendAnUnpreparedHeaderAndToUnprepareOneInFlight) {
    ASSERT_EQ(TestDeviceControl("link-rate 10000"), 0);
    MidiOutHandle handle{};
    ASSERT_TRUE(platform.OpenOutput(0, handle));
    std::vector<std::uint8_t> bytes = DeviceSysEx(1000);  // 100 ms on this link
    MidiHeader header = HeaderOver(bytes);
    EXPECT_FALSE(platform.SendLongMessage(handle, header));
    ASSERT_TRUE(platform.PrepareOutputBuffer(handle, header));
    ASSERT_TRUE(platform.SendLongMessage(handle, header));
    EXPECT_FALSE(platform.UnprepareOutputBuffer(handle, header));
    EXPECT_FALSE(platform.CloseOutput(handle)) << "closed with a send in flight";
    ASSERT_TRUE(platform.ResetOutput(handle));
    EXPECT_TRUE(header.IsDone()) << "a reset hands every pending send back as done";
    EXPECT_TRUE(platform.UnprepareOutputBuffer(handle, header));
    EXPECT_TRUE(platform.CloseOutput(handle));
}

// The done flag comes from the driver's header once the bytes have left,
// not when the send is accepted.
TEST_F(WinmmDeviceTest, SendIsDoneOnlyOnceTheLinkHasCarriedIt) {
    ASSERT_EQ(TestDeviceControl("link-rate 10000"), 0);
    MidiOutHandle handle{};
    ASSERT_TRUE(platform.OpenOutput(0, handle));
    std::vector<std::uint8_t> bytes = DeviceSysEx(2000);  // 200 ms on this link
    MidiHeader header = HeaderOver(bytes);
    ASSERT_TRUE(platform.PrepareOutputBuffer(handle, header));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(platform.SendLongMessage(handle, header));
    EXPECT_FALSE(header.IsDone());
    ASSERT_TRUE(WaitFor([&] { return header.IsDone(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(150));
    EXPECT_TRUE(platform.UnprepareOutputBuffer(handle, header));
    EXPECT_TRUE(platform.CloseOutput(handle));
}

// Through the ports, as the program uses them: the reply to each request
// arrives, so the one input buffer went back after every message.
TEST_F(WinmmDeviceTest, PortsSendAndReceiveWithTheBufferHandedBackAfterEveryMessage) {
    MidiInPort in(platform);
    MidiOutPort out(platform);
    in.deviceId = 0;
    ASSERT_EQ(in.Open(), 1);
    ASSERT_EQ(out.Open(0), 1);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::uint8_t> request = kIdentityRequest;
        MidiHeader header = HeaderOver(request);
        ASSERT_EQ(out.SendLong(header), 1) << "round " << round;
        EXPECT_EQ(header.platformData, nullptr) << "the port unprepared it";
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

TEST_F(WinmmDeviceTest, LongSysExArrivesSplitOverTheAddedBuffers) {
    InputRecorder recorder;
    MidiInHandle handle{};
    ASSERT_TRUE(platform.OpenInput(0, &InputRecorder::Callback,
                                   reinterpret_cast<std::uintptr_t>(&recorder), handle));
    std::vector<std::vector<std::uint8_t>> storage(3, std::vector<std::uint8_t>(8192));
    std::vector<MidiHeader> headers(3);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        headers[i].data = storage[i].data();
        headers[i].bufferLength = 8192;
        ASSERT_TRUE(platform.PrepareInputBuffer(handle, headers[i]));
        ASSERT_TRUE(platform.AddInputBuffer(handle, headers[i]));
    }
    ASSERT_TRUE(platform.StartInput(handle));
    ASSERT_EQ(TestDeviceControl("send-sysex 20000"), 0);
    ASSERT_TRUE(WaitFor([&] { return recorder.longData.load() == 3; }));
    {
        std::lock_guard lock(recorder.mutex);
        ASSERT_EQ(recorder.pieces.size(), 3u);
        EXPECT_EQ(recorder.pieces[0].size(), 8192u);
        EXPECT_EQ(recorder.pieces[1].size(), 8192u);
        EXPECT_EQ(recorder.pieces[2].size(), 20000u - 2 * 8192u);
        EXPECT_EQ(recorder.returned, (std::vector<MidiHeader*>{&headers[0], &headers[1], &headers[2]}))
            << "handed back in the order they were added";
        std::vector<std::uint8_t> joined;
        for (const auto& piece : recorder.pieces) joined.insert(joined.end(), piece.begin(), piece.end());
        EXPECT_EQ(joined, DeviceSysEx(20000));
    }
    for (MidiHeader& header : headers) {
        EXPECT_TRUE(header.IsDone());
        EXPECT_TRUE(platform.UnprepareInputBuffer(handle, header));
    }
    EXPECT_TRUE(platform.StopInput(handle));
    EXPECT_TRUE(platform.ResetInput(handle));
    EXPECT_TRUE(platform.CloseInput(handle));
}

// The port's one 8,192-byte buffer goes back after each piece: the port
// joins the pieces of a long message, drops one beyond its longest whole,
// and still receives the message after it.
TEST_F(WinmmDeviceTest, PortJoinsLongSysExFromItsOneBufferAndDropsTooLongOnes) {
    MidiInPort in(platform);
    in.deviceId = 0;
    ASSERT_EQ(in.Open(), 1);
    const std::size_t longest = MidiInPort::kLongestMessage;
    ASSERT_EQ(TestDeviceControl("send-sysex " + std::to_string(longest)), 0);
    ASSERT_EQ(TestDeviceControl("send-sysex 20000"), 0);
    ASSERT_EQ(TestDeviceControl("send-sysex 100"), 0);
    ASSERT_TRUE(WaitFor([&] { return in.Front().has_value(); }));
    const auto joined = *in.Front();
    const std::vector<std::uint8_t> expected = DeviceSysEx(longest);
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), expected.begin(), expected.end()));
    in.PopFront();
    ASSERT_TRUE(WaitFor([&] { return in.Front().has_value(); }));
    EXPECT_EQ(in.Front()->size(), 100u) << "the 20,000-byte message was not dropped whole";
    EXPECT_EQ(in.DroppedMessages(), 1u);
    in.Close();
}

// Unplugged in the middle of a send: the send ends, its header comes back,
// later calls fail like those on a removed device, both ports close, and
// the device can be opened again once it is back.
TEST_F(WinmmDeviceTest, DeviceThatVanishesDuringASendLeavesNothingHeld) {
    MidiInPort in(platform);
    MidiOutPort out(platform);
    in.deviceId = 0;
    ASSERT_EQ(in.Open(), 1);
    ASSERT_EQ(out.Open(0), 1);
    ASSERT_EQ(TestDeviceControl("link-rate 20000"), 0);
    ASSERT_EQ(TestDeviceControl("unplug-after-bytes 1000"), 0);  // 50 ms into a 200 ms send

    std::vector<std::uint8_t> bytes = DeviceSysEx(4000);
    MidiHeader header = HeaderOver(bytes);
    auto send = std::async(std::launch::async, [&] { return out.SendLong(header); });
    ASSERT_EQ(send.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the send never ended";
    (void)send.get();  // the driver hands the cut send back as done, as WinMM does
    EXPECT_EQ(header.platformData, nullptr) << "the header is still bound";
    EXPECT_EQ(platform.InputDeviceCount(), 0);
    EXPECT_EQ(platform.OutputDeviceCount(), 0);

    std::vector<std::uint8_t> more = DeviceSysEx(10);
    MidiHeader next = HeaderOver(more);
    EXPECT_EQ(out.SendLong(next), 0) << "sent to a removed device";
    EXPECT_EQ(next.platformData, nullptr);

    in.Close();
    EXPECT_EQ(out.Close(), 1);
    EXPECT_EQ(in.Open(), 0) << "opened a device that is not there";
    EXPECT_EQ(out.Open(0), 0);

    ASSERT_EQ(TestDeviceControl("plug"), 0);
    ASSERT_EQ(TestDeviceControl("link-rate 0"), 0);
    ASSERT_EQ(in.Open(), 1) << "the close left the port stuck";
    ASSERT_EQ(out.Open(0), 1);
    std::vector<std::uint8_t> request = kIdentityRequest;
    MidiHeader again = HeaderOver(request);
    EXPECT_EQ(out.SendLong(again), 1);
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

// A program without a window hears of it through the platform's own.
TEST_F(WinmmDeviceTest, DeviceChangeWindowPassesUnplugAndReturnToSubscribers) {
    DeviceChangeWindow listener(platform);
    ASSERT_TRUE(listener.Listening());
    std::atomic<int> changes{0};
    const int subscription = platform.SubscribeDeviceChange([&] { changes.fetch_add(1); });
    ASSERT_EQ(TestDeviceControl("unplug"), 0);
    EXPECT_TRUE(WaitFor([&] { return changes.load() >= 1; }));
    ASSERT_EQ(TestDeviceControl("plug"), 0);
    EXPECT_TRUE(WaitFor([&] { return changes.load() >= 2; }));
    platform.UnsubscribeDeviceChange(subscription);
}

TEST_F(WinmmDeviceTest, NotifyDeviceChangeRunsEachSubscriberUntilItUnsubscribes) {
    int first = 0;
    int second = 0;
    const int a = platform.SubscribeDeviceChange([&] { ++first; });
    const int b = platform.SubscribeDeviceChange([&] { ++second; });
    platform.NotifyDeviceChange();
    platform.UnsubscribeDeviceChange(a);
    platform.NotifyDeviceChange();
    platform.UnsubscribeDeviceChange(b);
    platform.NotifyDeviceChange();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

}  // namespace
}  // namespace updater::midi::winmm
