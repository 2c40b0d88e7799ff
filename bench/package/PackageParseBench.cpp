// Validating the embedded package, as every update run does before it
// touches flash; and a package file named by KIVU_BENCH_PACKAGE (e.g. one that
// fills the image buffer, made with package-tool build).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "FirmwarePackage.h"
#include "PackageResource.h"
#include "UpdatePlan.h"

namespace {

using namespace updater;

// Parser and expectations are made once, outside the loop, so the figure covers parse() alone, run
// again and again on the same object.
void ParseEmbeddedPackage(benchmark::State& state) {
    const auto package = FindPackageResource();
    const auto parser = std::make_unique<FirmwarePackage>();
    const PackageExpectations expectations = MakePackageExpectations({});
    for (auto _ : state) {
        const std::int32_t result = parser->parse(package.data(), package.size(), expectations);
        benchmark::DoNotOptimize(result);
        if (result != packageValid) state.SkipWithError("embedded package is not valid");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.size()));
}
BENCHMARK(ParseEmbeddedPackage)->Unit(benchmark::kMicrosecond);

void ParsePackageFile(benchmark::State& state) {
    const char* path = std::getenv("KIVU_BENCH_PACKAGE");
    // getenv returns null for an unset variable, and a null path must not reach the stream's
    // constructor. A stream that failed to open yields an empty vector, which the size test below
    // turns into a skipped benchmark.
    std::ifstream file(path != nullptr ? path : "", std::ios::binary);
    // The stream buffer iterators read raw bytes without skipping whitespace; the empty braces are
    // the end-of-stream iterator.
    const std::vector<std::uint8_t> package{std::istreambuf_iterator<char>(file), {}};
    // The bound is inclusive: a file of exactly imageBufferSize bytes is still measured.
    if (package.empty() || package.size() > imageBufferSize) {
        state.SkipWithError("KIVU_BENCH_PACKAGE names no package file that fits the image buffer");
        return;
    }
    const auto parser = std::make_unique<FirmwarePackage>();
    const PackageExpectations expectations = MakePackageExpectations({});
    for (auto _ : state) {
        const std::int32_t result = parser->parse(package.data(), package.size(), expectations);
        benchmark::DoNotOptimize(result);
        if (result != packageValid) state.SkipWithError("the package file is not valid");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.size()));
}
BENCHMARK(ParsePackageFile)->Unit(benchmark::kMillisecond);

// Parsing happens once as setup and must succeed, since the plan is built from the parser's
// sections; the parser therefore stays alive through the loop. One plan object is reused, so its
// construction is not timed.
void BuildPlanOfEmbeddedPackage(benchmark::State& state) {
    const auto package = FindPackageResource();
    const auto parser = std::make_unique<FirmwarePackage>();
    if (parser->parse(package.data(), package.size(), MakePackageExpectations({})) !=
        packageValid) {
        state.SkipWithError("embedded package is not valid");
        return;
    }
    UpdatePlan plan;
    for (auto _ : state) {
        benchmark::DoNotOptimize(buildUpdatePlan(parser->getSections(), plan));
        // Makes the compiler treat memory as read here, so writes into the plan count as used.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BuildPlanOfEmbeddedPackage);

}  // namespace
