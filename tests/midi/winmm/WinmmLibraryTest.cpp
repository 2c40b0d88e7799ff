// A winmm.dll without every function we use counts as not loaded, and the
// platforms on it then offer nothing rather than crash.
#include <gtest/gtest.h>

#include <windows.h>

#include "midi/winmm/SystemLibrary.h"
#include "midi/winmm/WinmmMidiPlatform.h"
#include "midi/winmm/WinmmTimerPlatform.h"

namespace updater::midi::winmm {
namespace {

struct IgnoreInput final : InputSink {
    void OnMessage(std::span<const std::uint8_t>) override {}
    void OnDropped() override {}
};
void IgnoreTick(void*) {}

TEST(WinmmLibraryTest, SystemLibraryHasEveryFunction) {
    const WinmmLibrary& library = WinmmLibrary::System();
    ASSERT_TRUE(library.Loaded());
    EXPECT_NE(library.timeSetEvent, nullptr);
    EXPECT_NE(library.midiOutLongMsg, nullptr);
    // This program runs on the system's own WinMM, not on the tests' device.
    int(WINAPI * testControl)(const char*) = nullptr;
    EXPECT_FALSE(ResolveFunction(library.Module(), "kivuTestDevice", testControl));
}

// kernel32 stands in for a winmm.dll that lacks the functions.
TEST(WinmmLibraryTest, LibraryWithoutTheFunctionsOffersNoDevicesAndNoTimer) {
    const WinmmLibrary incomplete(GetModuleHandleW(L"kernel32.dll"));
    EXPECT_FALSE(incomplete.Loaded());

    WinmmMidiPlatform midi(incomplete);
    EXPECT_TRUE(midi.InputNames().empty());
    EXPECT_TRUE(midi.OutputNames().empty());
    IgnoreInput sink;
    EXPECT_EQ(midi.OpenInput(0, sink), nullptr);
    EXPECT_EQ(midi.OpenOutput(0), nullptr);

    WinmmTimerPlatform timer(incomplete);
    EXPECT_EQ(timer.CreatePeriodicEvent(1, &IgnoreTick, nullptr), 0u);
}

TEST(WinmmLibraryTest, NoModuleLoadsNothing) {
    EXPECT_FALSE(WinmmLibrary(nullptr).Loaded());
}

}  // namespace
}  // namespace updater::midi::winmm
