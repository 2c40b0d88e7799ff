// The virtual bus's lane: order, due times, and a thread's claim on it.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "midi/virtual/BusLane.h"

namespace updater::midi {
namespace {

using Clock = BusLane::Clock;
using namespace std::chrono_literals;

// Jobs add from whichever thread runs them while the test's thread reads, so both go through the
// mutex. Values returns a copy made under the lock.
class Order {
  public:
    void Add(int value) {
        std::lock_guard lock(mutex);
        values.push_back(value);
    }
    std::vector<int> Values() {
        std::lock_guard lock(mutex);
        return values;
    }

  private:
    std::mutex mutex;
    std::vector<int> values;
};

TEST(BusLane, RunsJobsInPostingOrderAndNotBeforeTheirDueTime) {
    BusLane lane;
    Order order;
    const Clock::time_point start = Clock::now();
    Clock::time_point ranAt{};
    lane.Post(start + 3ms, [&] {
        ranAt = Clock::now();
        order.Add(1);
    });
    lane.Post(start, [&] { order.Add(2); });  // due earlier, posted later: still second
    lane.WaitIdle();
    EXPECT_EQ(order.Values(), (std::vector<int>{1, 2}));
    // ranAt is written by the job without a lock, so it is read only after WaitIdle has returned.
    EXPECT_GE(ranAt, start + 3ms);
}

TEST(BusLane, AClaimRunsOnTheClaimingThreadAndHoldsBackLaterJobs) {
    BusLane lane;
    Order order;
    // From here until RunClaimed has run its job, this thread counts as the lane's own.
    ASSERT_TRUE(lane.TryClaim());
    EXPECT_TRUE(lane.IsLaneThread());
    EXPECT_FALSE(lane.TryClaim()) << "one claim at a time";

    std::promise<void> posted;
    std::thread other([&] {
        EXPECT_FALSE(lane.IsLaneThread());
        lane.Post(Clock::now(), [&] { order.Add(2); });
        posted.set_value();
    });
    // Job 2 must be in the lane before the claimed job runs, or the order 1, 2 would prove nothing
    // about holding back.
    posted.get_future().wait();
    std::this_thread::sleep_for(2ms);  // room for the lane to run it early, were it free
    std::thread::id ranOn;
    // Due 50 us from now and so later than job 2, yet it runs first because the claim came first.
    lane.RunClaimed(Clock::now() + 50us, [&] {
        ranOn = std::this_thread::get_id();
        order.Add(1);
    });
    other.join();
    lane.WaitIdle();
    EXPECT_EQ(order.Values(), (std::vector<int>{1, 2}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_FALSE(lane.IsLaneThread()) << "the claim ended";
}

TEST(BusLane, NoClaimWhileAJobWaits) {
    BusLane lane;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    lane.Post(Clock::now(), [released] { released.wait(); });  // running
    lane.Post(Clock::now(), [] {});                            // waiting
    // The first job blocks until release is set, so the second is still waiting here however the
    // threads are scheduled.
    EXPECT_FALSE(lane.TryClaim());
    release.set_value();
    lane.WaitIdle();
    EXPECT_TRUE(lane.TryClaim()) << "idle again";
    // Uses up the claim just taken, so the lane is not destroyed with one outstanding.
    lane.RunClaimed(Clock::now(), [] {});
}

}  // namespace
}  // namespace updater::midi
