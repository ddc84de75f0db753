// Status record and apply benchmarks: see mods_bench.cpp for the picture work.
// The customisation status record as mods_get builds it on the main thread, against a generated
// Roblox version folder: cold (the default sky strip composed) and with the strip cached; and a
// repeated apply, which finds every file in place and writes nothing.

#include <benchmark/benchmark.h>

#include "app/app_state.h"
#include "app/customisations.h"
#include "mods/mods_state.h"
#include "support/mods_fixture.h"
#include "support/state_fixture.h"

namespace {

using namespace corvyn;

void BM_ModsStateCold(benchmark::State& bench) {
    testing::StateFixture f;
    testing::write_mods_version_fixture(f.add_roblox_version());
    f.redetect();
    for (auto _ : bench) {
        f.state->mods.sky_cache.reset();
        benchmark::DoNotOptimize(mods::build_mods_state(*f.state, false));
    }
}
BENCHMARK(BM_ModsStateCold)->Unit(benchmark::kMillisecond);

void BM_ModsStateSkyCached(benchmark::State& bench) {
    testing::StateFixture f;
    testing::write_mods_version_fixture(f.add_roblox_version());
    f.redetect();
    (void)mods::build_mods_state(*f.state, false);
    for (auto _ : bench) benchmark::DoNotOptimize(mods::build_mods_state(*f.state, false));
}
BENCHMARK(BM_ModsStateSkyCached)->Unit(benchmark::kMillisecond);

void BM_RepeatedApply(benchmark::State& bench) {
    testing::StateFixture f;
    const auto version = f.add_roblox_version();
    testing::write_mods_version_fixture(version);
    f.redetect();
    testing::write_text(f.state->mods.paths.mods / "custom/extra/new.txt", "new");
    f.state->mods.config.custom_files = true;
    (void)app::reapply_customisations(*f.state, version);
    for (auto _ : bench) {
        auto report = app::reapply_customisations(*f.state, version);
        if (!report || report->written != 0) bench.SkipWithError("a repeated apply wrote a file");
    }
}
BENCHMARK(BM_RepeatedApply)->Unit(benchmark::kMillisecond);

}  // namespace
