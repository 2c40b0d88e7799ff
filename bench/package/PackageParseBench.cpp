// Validating the embedded package, as every update run does before it
// touches flash.
#include <benchmark/benchmark.h>

#include <memory>

#include "FirmwarePackage.h"
#include "PackageResource.h"
#include "UpdatePlan.h"

namespace {

using namespace updater;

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
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BuildPlanOfEmbeddedPackage);

}  // namespace
