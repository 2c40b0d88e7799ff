/*
 * Builds faults and decides which of them strike a given message. The factories fix the kind and
 * action, and Times, At and Always return copies with a window of occurrences. FaultPlan counts
 * messages per kind, and Take matches that count against each entry's window, measured from when
 * the entry was added.
 */
#include "emulator/FaultPlan.h"

#include <algorithm>
#include <utility>

namespace updater::emulator {
namespace {

Fault Make(MessageKind kind, FaultAction action) {
    Fault f;
    f.kind = kind;
    f.action = action;
    return f;
}

}  // namespace

Fault Fault::Drop(MessageKind kind) {
    return Make(kind, FaultAction::drop);
}

Fault Fault::LoseReply(MessageKind kind) {
    return Make(kind, FaultAction::loseReply);
}

Fault Fault::DelayReply(MessageKind kind, std::chrono::nanoseconds delay) {
    Fault f = Make(kind, FaultAction::delayReply);
    f.delay = delay;
    return f;
}

Fault Fault::Refuse(MessageKind kind, std::uint8_t status) {
    Fault f = Make(kind, FaultAction::refuse);
    f.status = status;
    return f;
}

Fault Fault::CorruptReply(MessageKind kind, std::size_t byteIndex, std::uint8_t xorMask) {
    Fault f = Make(kind, FaultAction::corruptReply);
    f.byteIndex = byteIndex;
    f.xorMask = xorMask;
    return f;
}

Fault Fault::CorruptReceived(MessageKind kind, std::size_t byteIndex, std::uint8_t xorMask) {
    Fault f = Make(kind, FaultAction::corruptReceived);
    f.byteIndex = byteIndex;
    f.xorMask = xorMask;
    return f;
}

Fault Fault::Detach(MessageKind kind, std::optional<std::chrono::nanoseconds> comeBackAfter) {
    Fault f = Make(kind, FaultAction::detach);
    f.comeBackAfter = comeBackAfter;
    return f;
}

Fault Fault::Interject(MessageKind kind, std::vector<std::uint8_t> message) {
    Fault f = Make(kind, FaultAction::interject);
    f.message = std::move(message);
    return f;
}

Fault Fault::Times(std::uint32_t n) const {
    Fault f = *this;
    f.first = 1;
    f.count = n;
    return f;
}

Fault Fault::At(std::uint32_t k) const {
    Fault f = *this;
    f.first = k;
    f.count = 1;
    return f;
}

Fault Fault::Always() const {
    // The largest 32-bit count stands for no limit.
    Fault f = *this;
    f.first = 1;
    f.count = std::numeric_limits<std::uint32_t>::max();
    return f;
}

void FaultPlan::Add(const Fault& fault) {
    // Storing the current count makes the window relative: if five of this kind were seen before,
    // At(2) strikes the seventh.
    entries_.push_back({fault, seen_[static_cast<std::size_t>(fault.kind)]});
}

void FaultPlan::Clear() {
    // The counts in seen_ stay, since entries added later measure from them.
    entries_.clear();
}

// Each call counts as one message of the kind, so it must be made exactly once per message.
// Several faults can strike together, in the order they were added.
std::vector<Fault> FaultPlan::Take(MessageKind kind) {
    const std::uint64_t seen = ++seen_[static_cast<std::size_t>(kind)];
    std::vector<Fault> hits;
    for (const Entry& e : entries_) {
        if (e.fault.kind != kind) {
            continue;
        }
        const std::uint64_t occurrence = seen - e.seenBefore;
        // Inclusive end of the window: At(4) gives 4 + 1 - 1 = 4, and Times(0) gives 0, which no
        // occurrence meets. It is computed in 64 bits because first plus count can exceed 32, as
        // with Always.
        const std::uint64_t last = std::uint64_t{e.fault.first} + e.fault.count - 1;
        if (occurrence >= e.fault.first && occurrence <= last) {
            hits.push_back(e.fault);
        }
    }
    // Spent entries can never match again.
    std::erase_if(entries_, [&](const Entry& e) {
        const std::uint64_t seenOfKind = seen_[static_cast<std::size_t>(e.fault.kind)];
        return seenOfKind - e.seenBefore >= std::uint64_t{e.fault.first} + e.fault.count - 1;
    });
    return hits;
}

}  // namespace updater::emulator
