/*
 * Times validating and linting one map of at least 500 flags, built once before the timed loop
 * from the flag catalog, its known-ignored flags and generated names. Each iteration runs
 * validate_flags and then lint_flags on the same unchanged map, passing both results to
 * DoNotOptimize so neither call is dropped.
 */
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "flags/catalog.h"
#include "flags/validation.h"

namespace {

using corvyn::flags::FlagMap;

// 500 flags: every offered and ignored catalog flag (with values that draw range, choice,
// conflict and requirement findings) plus generated flags of every kind, some with white space
// to trim.
FlagMap five_hundred_flags() {
    const auto& catalog = corvyn::flags::flag_catalog();
    FlagMap flags;
    for (const auto& info : catalog.flags) {
        // A name holding "Flag" is taken as a toggle and gets a padded boolean; any other name
        // gets the number 30.
        bool toggle = info.name.find("Flag") != std::string::npos;
        flags[info.name] = toggle ? " true " : "30";
    }
    for (const auto& ignored : catalog.known_ignored)
        flags[ignored.name] = ignored.name.find("Flag") != std::string::npos ? "True" : "240";
    static const char* kinds[] = {"FFlag", "DFFlag", "FInt", "DFInt", "FLog", "FString", "DFString", "SFInt"};
    // Cycles through the eight kinds until the map holds 500 names; each name carries i, so
    // generated names never repeat. For i = 3 the kind is DFInt and the value is " -3889 ".
    for (int i = 0; flags.size() < 500; ++i) {
        std::string kind = kinds[i % 8];
        std::string value = kind.ends_with("Flag") ? "False"
                            : kind.ends_with("String") ? fmt::format("text value {}", i)
                                                       : fmt::format(" {} ", i * 37 - 4000);
        flags[fmt::format("{}BenchmarkSetting{}", kind, i)] = value;
    }
    return flags;
}

void BM_ValidateAndLint500Flags(benchmark::State& state) {
    const FlagMap flags = five_hundred_flags();
    for (auto _ : state) {
        auto validated = corvyn::flags::validate_flags(flags);
        benchmark::DoNotOptimize(validated);
        auto issues = corvyn::flags::lint_flags(flags);
        benchmark::DoNotOptimize(issues);
    }
    state.counters["flags"] = static_cast<double>(flags.size());
}

}  // namespace

BENCHMARK(BM_ValidateAndLint500Flags)->Unit(benchmark::kMicrosecond);
