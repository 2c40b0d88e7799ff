#include "session/TimeLeft.h"

#include <algorithm>
#include <cmath>

namespace updater::session {
namespace {

// Less than this measured says little about the rate.
constexpr std::chrono::milliseconds minimumMeasured{1'000};

}  // namespace

void TimeLeft::Add(Clock::time_point now, std::uint64_t done, std::uint64_t total) {
    // Fewer bytes done than before, or another total: a new run began.
    if (done < done_ || total != total_) {
        Reset();
    }
    total_ = total;
    done_ = std::min(done, total);
    lastAt_ = now;
    // The rate is measured from the first acknowledged bytes on, so the
    // pauses and erases before them do not count against it.
    if (!firstAt_ && done_ > 0) {
        firstAt_ = now;
        firstDone_ = done_;
    }
}

int TimeLeft::Percent() const {
    return total_ == 0 ? 0 : static_cast<int>(done_ * 100 / total_);
}

double TimeLeft::Fraction() const {
    return total_ == 0 ? 0.0 : static_cast<double>(done_) / static_cast<double>(total_);
}

std::optional<std::int64_t> TimeLeft::SecondsLeft() const {
    if (!firstAt_ || total_ == 0) {
        return std::nullopt;
    }
    if (done_ >= total_) {
        return 0;
    }
    const auto measured = lastAt_ - *firstAt_;
    if (measured < minimumMeasured || done_ <= firstDone_) {
        return std::nullopt;
    }
    const double seconds = std::chrono::duration<double>(measured).count();
    const double rate = static_cast<double>(done_ - firstDone_) / seconds;
    return static_cast<std::int64_t>(std::ceil(static_cast<double>(total_ - done_) / rate));
}

std::string TimeLeftText(std::optional<std::int64_t> seconds) {
    if (!seconds) {
        return {};
    }
    if (*seconds < 60) {
        return "about " + std::to_string(*seconds) + " s left";
    }
    return "about " + std::to_string((*seconds + 59) / 60) + " min left";
}

}  // namespace updater::session
