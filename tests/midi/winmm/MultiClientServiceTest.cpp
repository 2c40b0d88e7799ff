// The tests' own winmm.dll as a multi-client MIDI service presents a device:
// a port shared by several openers, and a device whose ports are listed
// only a while after the notice that it is back. Nothing of the program
// relies on these yet; here they are shown to do what they say.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "midi/winmm/DeviceChangeWindow.h"
#include "midi/winmm/WinmmMidiPlatform.h"
#include "tests/midi/winmm/RecordingSink.h"
#include "tests/midi/winmm/TestDeviceControl.h"

namespace updater::midi::winmm {
namespace {

using namespace std::chrono_literals;

class MultiClientServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(RestoreTestDeviceDefaults())
            << "winmm.dll is not the tests' own: is the override set for this program?";
        if (backend.InputNames().empty()) {
            ASSERT_EQ(TestDeviceControl("plug"), 0);
        }
    }
    void TearDown() override {
        RestoreTestDeviceDefaults();
        if (backend.InputNames().empty()) TestDeviceControl("plug");
    }

    WinmmMidiPlatform backend;
};

// Two openers of each port: what either output sends reaches the device,
// and each reply reaches both inputs.
TEST_F(MultiClientServiceTest, SharedPortsSendFromEachOpenerAndDeliverToEvery) {
    ASSERT_EQ(TestDeviceControl("multi-client on"), 0);
    RecordingSink first;
    RecordingSink second;
    auto firstIn = backend.OpenInput(0, first);
    auto secondIn = backend.OpenInput(0, second);
    ASSERT_NE(firstIn, nullptr);
    ASSERT_NE(secondIn, nullptr);
    auto firstOut = backend.OpenOutput(0);
    auto secondOut = backend.OpenOutput(0);
    ASSERT_NE(firstOut, nullptr);
    ASSERT_NE(secondOut, nullptr);

    EXPECT_EQ(firstOut->Send(kIdentityRequest, SendClock::now() + 5s), SendResult::sent);
    EXPECT_EQ(secondOut->Send(kIdentityRequest, SendClock::now() + 5s), SendResult::sent);
    for (RecordingSink* sink : {&first, &second}) {
        ASSERT_TRUE(WaitFor([&] { return sink->MessageCount() == 2; }))
            << sink->MessageCount() << " replies reached an input";
        const std::vector<Bytes> replies = sink->Messages();
        EXPECT_EQ(replies[0], replies[1]);
        EXPECT_EQ(replies[0][4], 0x02) << "an Identity Reply";
    }
}

// The device comes back: the notice comes at once, the ports only later,
// and no second notice tells of them.
TEST_F(MultiClientServiceTest, LatePortsAreListedWellAfterTheOneNoticeOfTheReturn) {
    constexpr auto kLate = 600ms;
    ASSERT_EQ(TestDeviceControl("restart-late-ports " + std::to_string(kLate.count())), 0);
    DeviceChangeWindow listener(backend);
    ASSERT_TRUE(listener.Listening());
    std::atomic<int> notices{0};
    std::atomic<bool> listedAtNotice{true};
    const int subscription = backend.SubscribeDeviceChange([&] {
        listedAtNotice = !backend.InputNames().empty() || !backend.OutputNames().empty();
        notices.fetch_add(1);
    });
    ASSERT_EQ(TestDeviceControl("unplug"), 0);
    ASSERT_TRUE(WaitFor([&] { return notices.load() == 1; }));

    const auto back = std::chrono::steady_clock::now();
    ASSERT_EQ(TestDeviceControl("plug"), 0);
    ASSERT_TRUE(WaitFor([&] { return notices.load() == 2; }));
    EXPECT_FALSE(listedAtNotice.load()) << "the ports were there at the notice";
    HMIDIIN handle = nullptr;
    EXPECT_EQ(WinmmLibrary::System().midiInOpen(&handle, 0, 0, 0, CALLBACK_NULL),
              MMSYSERR_BADDEVICEID)
        << "opened before it was listed";

    ASSERT_TRUE(WaitFor([&] { return backend.InputNames().size() == 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - back, kLate - 50ms);
    EXPECT_EQ(backend.OutputNames().size(), 1u);
    EXPECT_FALSE(WaitFor([&] { return notices.load() > 2; }, 300ms)) << "a second notice came";
    backend.UnsubscribeDeviceChange(subscription);
}

}  // namespace
}  // namespace updater::midi::winmm
