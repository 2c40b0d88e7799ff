// The program's operator new and delete for the test program: plain malloc
// and free, except that while a ReleasedMemory tracks, a released block is
// recorded and kept instead of freed.
#include "tests/midi/winmm/ReleasedMemory.h"

#include <windows.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace updater::midi::winmm {

namespace {

// Replaces the global allocation operators so that releases can be traced. Each form of new shown
// here ends in Allocate and each form of delete in Release, which frees the block or, while
// tracking is on, fills it and notes its address range and release time. ReleasedMemory switches
// tracking and searches those notes; its state is global, so only one may be alive at a time.
struct Released {
    std::uintptr_t begin;
    std::uintptr_t end;
    long long counter;
};

// Fixed static storage, so noting a release never calls new or delete itself.
constexpr std::size_t kRecords = 1 << 16;
std::array<Released, kRecords> records;
std::atomic<std::size_t> recorded{0};
std::atomic<bool> tracking{false};

void* Allocate(std::size_t size) {
    // malloc(0) may return null, which operator new would take for exhausted memory.
    return std::malloc(size == 0 ? 1 : size);
}

void Release(void* block) noexcept {
    if (block == nullptr) return;
    if (!tracking.load()) {
        std::free(block);
        return;
    }
    // Asked of the heap, because not every form of delete is told the size.
    const std::size_t size = _msize(block);
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    std::memset(block, 0xDD, size);
    // Counts on past the table's end: release 65537 gets slot 65536, is not stored, and makes
    // Complete() false.
    const std::size_t slot = recorded.fetch_add(1);
    if (slot < kRecords) {
        const auto begin = reinterpret_cast<std::uintptr_t>(block);
        records[slot] = {begin, begin + size, counter.QuadPart};
    }
    // Never freed: the block can then be nobody else's.
}

}  // namespace

ReleasedMemory::ReleasedMemory() {
    recorded.store(0);
    tracking.store(true);
}

ReleasedMemory::~ReleasedMemory() {
    tracking.store(false);
}

bool ReleasedMemory::ReleasedBefore(const void* address, long long counter) const {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    // The count can exceed the table, so the search is capped.
    const std::size_t count = std::min(recorded.load(), kRecords);
    for (std::size_t i = 0; i < count; ++i) {
        // The end is exclusive: a 16-byte block at 0x1000 covers 0x1000 to 0x100F.
        if (at >= records[i].begin && at < records[i].end && records[i].counter < counter) {
            return true;
        }
    }
    return false;
}

bool ReleasedMemory::Complete() const {
    return recorded.load() <= kRecords;
}

}  // namespace updater::midi::winmm

void* operator new(std::size_t size) {
    if (void* block = updater::midi::winmm::Allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return updater::midi::winmm::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return updater::midi::winmm::Allocate(size);
}
void operator delete(void* block) noexcept {
    updater::midi::winmm::Release(block);
}
void operator delete[](void* block) noexcept {
    updater::midi::winmm::Release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    updater::midi::winmm::Release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    updater::midi::winmm::Release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    updater::midi::winmm::Release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    updater::midi::winmm::Release(block);
}
