// Status record and apply benchmarks: see mods_bench.cpp for the picture work.
// The customisation status record as mods_get builds it on the main thread, against a generated
// Roblox version folder: cold (the default sky strip composed) and with the strip cached; a
// repeated apply, which finds every file in place and writes nothing; and a first apply of 300
// custom files of 256 KiB, 200 of them over Roblox's own files.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/mods_wiring.h"
#include "mods/customisations.h"
#include "mods/mods_state.h"
#include "support/mods_fixture.h"
#include "support/state_fixture.h"

namespace {

using namespace corvyn;

void BM_ModsStateCold(benchmark::State& bench) {
    testing::StateFixture f;
    testing::write_mods_version_fixture(f.add_roblox_version());
    f.redetect();
    mods::ModsContext ctx = app::mods_context(*f.state);
    for (auto _ : bench) {
        f.state->mods.sky_cache.reset();
        benchmark::DoNotOptimize(mods::build_mods_state(ctx, false));
    }
}
BENCHMARK(BM_ModsStateCold)->Unit(benchmark::kMillisecond);

void BM_ModsStateSkyCached(benchmark::State& bench) {
    testing::StateFixture f;
    testing::write_mods_version_fixture(f.add_roblox_version());
    f.redetect();
    mods::ModsContext ctx = app::mods_context(*f.state);
    (void)mods::build_mods_state(ctx, false);
    for (auto _ : bench) benchmark::DoNotOptimize(mods::build_mods_state(ctx, false));
}
BENCHMARK(BM_ModsStateSkyCached)->Unit(benchmark::kMillisecond);

void BM_RepeatedApply(benchmark::State& bench) {
    testing::StateFixture f;
    const auto version = f.add_roblox_version();
    testing::write_mods_version_fixture(version);
    f.redetect();
    testing::write_text(f.state->mods.paths.mods / "custom/extra/new.txt", "new");
    f.state->mods.config.custom_files = true;
    (void)mods::reapply_customisations(f.state->mods, version);
    for (auto _ : bench) {
        auto report = mods::reapply_customisations(f.state->mods, version);
        if (!report || report->written != 0) bench.SkipWithError("a repeated apply wrote a file");
    }
}
BENCHMARK(BM_RepeatedApply)->Unit(benchmark::kMillisecond);

// Every file is written, and 200 of Roblox's copies are kept first: the apply's worst case.
void BM_FirstApplyOf300CustomFiles(benchmark::State& bench) {
    for (auto _ : bench) {
        bench.PauseTiming();
        auto f = std::make_unique<testing::StateFixture>();
        const auto version = f->add_roblox_version();
        f->redetect();
        const std::string roblox(256 << 10, 'r'), custom(256 << 10, 'c');
        for (int i = 0; i < 300; ++i) {
            const std::string rel = fmt::format("content/textures/pack{}/file{:03}.png", i % 10, i);
            if (i < 200) testing::write_text(version / rel, roblox);
            testing::write_text(f->state->mods.paths.mods / "custom" / rel, custom);
        }
        f->state->mods.config.custom_files = true;
        bench.ResumeTiming();
        auto report = mods::reapply_customisations(f->state->mods, version);
        if (!report || report->written != 300) bench.SkipWithError("the apply didn't write every file");
        bench.PauseTiming();
        f.reset();
        bench.ResumeTiming();
    }
}
BENCHMARK(BM_FirstApplyOf300CustomFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
