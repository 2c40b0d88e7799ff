/*
 * Drives the loop with real threads and short real delays. Run returns true when its condition or
 * a quit ends it, and false when the time limit does.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "shell/EventLoop.h"

namespace updater::shell {
namespace {

using namespace std::chrono_literals;

TEST(EventLoop, RunsPostedCallsInOrderAndDelayedOnesByDueTime) {
    EventLoop loop;
    std::string order;
    loop.PostDelayed(40ms, [&] { order += 'A'; });
    loop.PostDelayed(10ms, [&] { order += 'B'; });
    loop.Post([&] { order += 'C'; });
    std::thread other([&] { loop.Post([&] { order += 'D'; }); });
    // Joining before Run puts D in the queue behind C; B then falls due at 10 ms and A at 40 ms.
    other.join();
    EXPECT_TRUE(loop.Run([&] { return order.size() == 4; }, 5s));
    EXPECT_EQ(order, "CDBA");
}

TEST(EventLoop, QuitFromAnotherThreadEndsRun) {
    EventLoop loop;
    std::thread other([&] { loop.Quit(); });
    EXPECT_TRUE(loop.Run({}, 5s));
    other.join();
    EXPECT_FALSE(loop.Run({}, 1ms));  // the quit was used up
}

}  // namespace
}  // namespace updater::shell
