// Feeds any bytes to the dispatcher's rules as one device message, with the
// run between two commands as it may be: a reply of some kinds expected, or
// none, and the read-back store empty or nearly full. Whatever the message,
// it may not write outside the read-back area or over what is stored there,
// and it may not signal a reply that nobody waits for.
//
// Input: byte 0 the kinds expected (low four bits, 0: none); bytes 1 and 2
// where the store stands (top two bits of byte 1 clear: empty; otherwise the
// room left behind it, 14 bits); the rest is the message.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "protocol/HostMessages.h"
#include "update/DeviceMessageRules.h"
#include "update/ReplyEvent.h"

namespace {

using namespace updater;

constexpr std::uint8_t kPaint = 0xA5;
constexpr std::size_t kWindow = 64;
constexpr int kUnwritten = 1000;  // no message byte can make this status

// The store with a guard right behind it: a write past the area's end lands
// on the store's own count or on the guard.
struct GuardedStore {
    ReadBackStore store;
    std::array<std::uint8_t, 256> guard;
};

void Require(bool holds) {
    if (!holds) std::abort();
}

bool Painted(const std::uint8_t* begin, const std::uint8_t* end) {
    return std::all_of(begin, end, [](std::uint8_t b) { return b == kPaint; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    static GuardedStore* const guarded = new GuardedStore;
    ReadBackStore& readBack = guarded->store;
    const std::size_t areaSize = readBack.area.size();

    const unsigned expected = data[0] & 0x0Fu;
    const std::size_t room = (std::size_t{data[1] & 0x3Fu} << 8) | data[2];
    const std::size_t start = (data[1] >> 6) == 0 ? 0 : areaSize - room;
    const std::span<const std::uint8_t> message(data + 3, size - 3);

    // Paint what a message may not touch, and the most it may: one block of
    // data right behind what is stored.
    std::uint8_t* const area = readBack.area.data();
    const std::size_t paintFrom = start >= kWindow ? start - kWindow : 0;
    const std::size_t mayReach = std::min(areaSize, start + maxWriteBlockData);
    const std::size_t paintTo = std::min(areaSize, mayReach + kWindow);
    std::memset(area + paintFrom, kPaint, paintTo - paintFrom);
    guarded->guard.fill(kPaint);
    readBack.total = start;

    static std::atomic<int> replyStatus{kUnwritten};
    static ReplyEvent replyEvent(replyStatus);
    replyStatus = kUnwritten;
    replyEvent.Reset();
    if (expected != 0) replyEvent.Expect(expected);

    const DeviceMessageAction action = ApplyDeviceMessageRules(message, readBack);

    // The store: grown by at most one block, never past the area, and
    // nothing written before what was stored or past what a block reaches.
    Require(readBack.total >= start && readBack.total <= areaSize);
    const std::size_t grown = readBack.total - start;
    Require(grown <= maxWriteBlockData);
    Require(Painted(guarded->guard.begin(), guarded->guard.end()));
    Require(Painted(area + paintFrom, area + start));
    Require(Painted(area + mayReach, area + paintTo));
    if (grown > 0) {
        // Stored data ends the store's growth: nothing behind it is touched.
        Require(Painted(area + start + grown, area + mayReach));
        Require(action.replyKind == replyKind::readBack && action.status == 0);
    }

    // One known kind or none; a status only ever comes with a signal.
    const unsigned kind = action.replyKind;
    Require(kind == 0 || (std::has_single_bit(kind) && kind <= replyKind::readBack));
    Require(!action.status.has_value() || kind != 0);
    if (kind == 0) return 0;

    // The hand-over, as the dispatcher makes it: taken only when awaited.
    bool storeRan = false;
    const bool taken = replyEvent.Deliver(kind, action.status, [&] { storeRan = true; });
    const bool awaited = (expected & kind) != 0;
    Require(taken == awaited && storeRan == awaited);
    const WaitResult result = replyEvent.Wait(std::chrono::milliseconds(0));
    Require(result == (awaited ? WaitResult::reply : WaitResult::timeOut));
    Require(replyStatus == (awaited && action.status ? *action.status : kUnwritten));
    return 0;
}
