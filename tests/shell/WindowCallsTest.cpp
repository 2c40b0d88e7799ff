/*
 * Checks how WindowCalls hands functions from other threads to the window's thread, and what
 * becomes of them once it is closed. The test's own thread plays the window's thread: it creates
 * the WindowCalls and runs the fake view's loop, while a worker thread blocks in Call. Call
 * returns true when the function ran to its end and false when closing cut the wait short or came
 * first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "FakeDialogView.h"
#include "shell/WindowCalls.h"

namespace updater::shell {
namespace {

using namespace std::chrono_literals;
using testing::FakeDialogView;

TEST(WindowCalls, ACallFromAnotherThreadRunsOnTheWindowThreadBeforeItReturns) {
    FakeDialogView view;
    WindowCalls calls(view);
    std::thread::id ranOn;
    std::atomic<bool> returned{false};
    bool result = false;
    std::thread worker([&] {
        result = calls.Call([&] { ranOn = std::this_thread::get_id(); });
        returned = true;
    });
    EXPECT_TRUE(view.loop.Run([&] { return returned.load(); }, 5s));
    // Joining orders the worker's write to result before the read below.
    worker.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(WindowCalls, ClosingReleasesACallerWhoseBoxIsStillOpen) {
    FakeDialogView view;
    view.keepErrorBoxesOpen = true;
    WindowCalls calls(view);
    std::atomic<bool> returned{false};
    bool result = true;
    std::thread worker([&] {
        result = calls.Call([&view] { view.ShowErrorBox("Transfer error occurred."); });
        returned = true;
    });
    // The box opens and runs the loop; close the window from inside it.
    std::function<void()> closeOnceOpen = [&] {
        if (!view.errorBoxOpen) {
            view.loop.PostDelayed(1ms, closeOnceOpen);
            return;
        }
        // The function given to Call is still inside ShowErrorBox here, so Close has to release
        // the worker without waiting for that function to finish.
        calls.Close();
        worker.join();  // the window's thread waits for the worker: no deadlock
        view.WindowClosing();
    };
    view.loop.Post(closeOnceOpen);
    EXPECT_TRUE(view.loop.Run([&] { return returned.load() && !view.errorBoxOpen; }, 5s));
    EXPECT_FALSE(result);
    EXPECT_EQ(view.errorBoxes.size(), 1u);
}

TEST(WindowCalls, AfterCloseNothingRunsAndCallsReturnAtOnce) {
    FakeDialogView view;
    WindowCalls calls(view);
    int ran = 0;
    calls.Post([&] { ++ran; });  // queued before the close, still dropped
    calls.Close();
    calls.Post([&] { ++ran; });
    calls.PostDelayed(1ms, [&] { ++ran; });
    bool result = true;
    std::thread worker([&] { result = calls.Call([&] { ++ran; }); });
    // The loop is not running, so this join ends only if Call returns without the window's thread.
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(calls.Call([&] { ++ran; }));  // on the window's thread too
    // Running for 20 ms outlasts the 1 ms delay, so a function wrongly kept would be counted.
    view.loop.Run({}, 20ms);
    EXPECT_EQ(ran, 0);
}

TEST(WindowCalls, OnTheWindowThreadACallRunsDirectly) {
    FakeDialogView view;
    WindowCalls calls(view);
    int ran = 0;
    // Nothing runs the loop here, so a call that queued its function and waited would hang.
    EXPECT_TRUE(calls.Call([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace updater::shell
