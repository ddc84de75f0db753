#include <benchmark/benchmark.h>

#include <span>
#include <string>

#include "platform/pe_version.h"
#include "support/pe_fixture.h"

namespace {

// The player's executable is read on the main thread: a file as wide as its header fields allow
// (most sections and directory entries a 1 MB file can hold) must answer in milliseconds.
void BM_PeVersionOfAWideHostileFile(benchmark::State& state) {
    const std::string file = corvyn::testing::build_wide_pe(20000, 0xFFFF);
    const std::span bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    for (auto _ : state) benchmark::DoNotOptimize(corvyn::platform::read_version_info(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}

void BM_PeVersionOfAPlayerLikeFile(benchmark::State& state) {
    corvyn::testing::PeOptions options;
    options.version = corvyn::testing::simple_version_resource(u"0, 650, 0, 870", std::array<uint16_t, 4>{0, 650, 0, 870});
    const std::string file = corvyn::testing::build_pe(options);
    const std::span bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    for (auto _ : state) benchmark::DoNotOptimize(corvyn::platform::read_version_info(bytes));
}

}  // namespace

BENCHMARK(BM_PeVersionOfAWideHostileFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeVersionOfAPlayerLikeFile)->Unit(benchmark::kMicrosecond);
