/*
 * Feeds timed progress reports to the time-left estimate and checks the percentage, the seconds
 * left and their wording. Each case starts a fresh estimate and adds its reports in order against
 * a total of 100,000 bytes; the results are read after the last one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "session/TimeLeft.h"

namespace updater::session {
namespace {

using namespace std::chrono_literals;
using Clock = TimeLeft::Clock;

// The rate runs from the first report above zero. In the rounded-up case 30,000 bytes take one
// second, so the 69,000 left need 2.3 s, given as 3. A fall in the done count discards the earlier
// measurement.
TEST(TimeLeft, MeasuresTheRateFromTheFirstAcknowledgedBytes) {
    const Clock::time_point t0{};
    const struct {
        const char* what;
        std::vector<std::pair<std::chrono::milliseconds, std::uint64_t>> reports;  // time, done
        int percent;
        std::optional<std::int64_t> secondsLeft;
    } cases[] = {
        {"nothing acknowledged yet", {{0ms, 0}}, 0, std::nullopt},
        {"less than a second measured", {{0ms, 0}, {100ms, 1000}, {900ms, 9000}}, 9, std::nullopt},
        // 10,000 bytes/s measured from 1 s on: 90,000 left take 9 s; the
        // erases before the first block do not count against the rate.
        {"steady rate", {{0ms, 0}, {5000ms, 0}, {6000ms, 1000}, {7000ms, 11000}}, 11, 9},
        {"rounded up", {{0ms, 1000}, {1000ms, 31000}}, 31, 3},
        {"all done", {{0ms, 1000}, {2000ms, 100000}}, 100, 0},
        {"a new run starts again", {{0ms, 1000}, {2000ms, 50000}, {3000ms, 500}}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        TimeLeft timeLeft;
        for (const auto& [at, done] : c.reports) {
            timeLeft.Add(t0 + at, done, 100000);
        }
        EXPECT_EQ(timeLeft.Percent(), c.percent) << c.what;
        EXPECT_EQ(timeLeft.SecondsLeft(), c.secondsLeft) << c.what;
    }
}

TEST(TimeLeft, TextSaysSecondsThenMinutes) {
    EXPECT_EQ(TimeLeftText(std::nullopt), "");
    EXPECT_EQ(TimeLeftText(8), "about 8 s left");
    EXPECT_EQ(TimeLeftText(59), "about 59 s left");
    // Minutes round up: 61 s is more than one, so it says two.
    EXPECT_EQ(TimeLeftText(61), "about 2 min left");
}

}  // namespace
}  // namespace updater::session
