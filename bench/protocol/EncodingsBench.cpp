// Throughput of the block encodings and the cost of building one WriteBlock.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "protocol/BlockCrc.h"
#include "protocol/HostMessages.h"
#include "protocol/Pack7in8.h"

namespace updater {
namespace {

// Not a multiple of seven: 4,096 = 585 * 7 + 1, so 7-in-8 packing ends in a one-byte group and
// takes 585 * 8 + 2 = 4,682 bytes.
constexpr std::size_t blockSize = 4096;

// The fixed seed gives the same bytes in every run, which keeps results comparable; the cast keeps
// the low eight bits of each number drawn.
std::vector<std::uint8_t> RandomBlock() {
    std::mt19937 gen(42);
    std::vector<std::uint8_t> data(blockSize);
    for (auto& b : data) b = static_cast<std::uint8_t>(gen());
    return data;
}

void BM_BlockCrc(benchmark::State& state) {
    const auto data = RandomBlock();
    for (auto _ : state) benchmark::DoNotOptimize(BlockCrc(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blockSize));
}
BENCHMARK(BM_BlockCrc);

void BM_Pack7in8(benchmark::State& state) {
    const auto data = RandomBlock();
    std::vector<std::uint8_t> out(PackedLength(blockSize));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Pack7in8(out.data(), data.data(), data.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blockSize));
}
BENCHMARK(BM_Pack7in8);

void BM_Unpack7in8(benchmark::State& state) {
    const auto data = RandomBlock();
    std::vector<std::uint8_t> packed(PackedLength(blockSize));
    // Packed once before the loop, so only the decoding is timed, and on well-formed input.
    Pack7in8(packed.data(), data.data(), data.size());
    std::vector<std::uint8_t> out(blockSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Unpack7in8(out.data(), packed.data(), packed.size()));
        benchmark::ClobberMemory();
    }
    // Counts the 4,096 decoded bytes, not the packed ones read, so the rate compares directly with
    // BM_Pack7in8.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blockSize));
}
BENCHMARK(BM_Unpack7in8);

// Goal: one 4,096-byte WriteBlock built in at most 10 us.
void BM_BuildWriteBlock(benchmark::State& state) {
    // Reports time per message rather than a rate, to be held against the goal; 4,096 bytes in 10
    // us equals about 410 MB/s.
    const auto data = RandomBlock();
    std::vector<std::uint8_t> out(WriteBlockLength(blockSize));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            BuildWriteBlock(out.data(), 0x2C, data.data(), 0x68000, blockSize));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildWriteBlock);

}  // namespace
}  // namespace updater
