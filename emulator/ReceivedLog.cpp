/*
 * Stores messages behind one mutex that every method takes. Snapshot returns a copy, so its caller
 * can read on without the lock while Add continues.
 */
#include "emulator/ReceivedLog.h"

#include <algorithm>

namespace updater::emulator {

void ReceivedLog::Add(std::span<const std::uint8_t> bytes,
                      std::chrono::steady_clock::time_point time) {
    {
        std::lock_guard lock(mutex_);
        messages_.push_back({{bytes.begin(), bytes.end()}, time, ClassifyHostMessage(bytes)});
    }
    // Wakes all waiters, since each may wait for a different count; the lock is already released,
    // so they can take it.
    grown_.notify_all();
}

std::vector<ReceivedMessage> ReceivedLog::Snapshot() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::size_t ReceivedLog::Size() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

std::size_t ReceivedLog::CountOf(MessageKind kind) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(messages_.begin(), messages_.end(),
                                                  [&](const auto& m) { return m.kind == kind; }));
}

void ReceivedLog::Clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
}

bool ReceivedLog::WaitForSize(std::size_t count, std::chrono::nanoseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so a count already reached returns at once.
    return grown_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
}

}  // namespace updater::emulator
