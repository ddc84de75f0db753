/*
 * Builds a plain Fast Flags file of exactly profiles::kMaxImportBytes, writes it to the temporary
 * folder and times importing it into a profile store. Between imports the store is put back to its
 * default copy outside the timing, so each import starts from the same state. The counters report
 * how many flags the last import kept and the file's size.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "flags/catalog.h"
#include "profiles/profile_file.h"
#include "profiles/store.h"
#include "util/time.h"

namespace {

namespace fs = std::filesystem;
using namespace corvyn;

// A plain Fast Flags file of exactly the import limit: every offered catalog flag, then generated
// flags of every kind with valid values (booleans, numbers, texts), padded with white space. Every
// flag passes the rules, so the whole import runs.
std::string largest_flags_file() {
    std::string text = "{";
    auto add = [&](const std::string& member) {
        // Separators go only between members, so the first member follows "{" directly.
        if (text.size() > 1) text += ",\n";
        text += member;
    };
    for (const auto& info : flags::flag_catalog().flags)
        add(fmt::format("\"{}\": {}", info.name, info.name.find("Flag") != std::string::npos ? "true" : "30"));
    static const char* kinds[] = {"FFlag", "DFFlag", "FInt", "DFInt", "FLog", "FString", "DFString", "SFInt"};
    for (int i = 0;; ++i) {
        std::string kind = kinds[i % 8];
        // Kinds ending in "Flag" get false, those ending in "String" get a quoted text, and the
        // rest get a number: i = 2 gives FInt with 2 × 37 − 4000 = −3926.
        std::string value = kind.ends_with("Flag")     ? "false"
                            : kind.ends_with("String") ? fmt::format("\"text value {}\"", i)
                                                       : fmt::format("{}", i * 37 - 4000);
        std::string member = fmt::format("\"{}BenchmarkSetting{}\": {}", kind, i, value);
        // The 4 spare bytes cover the ",\n" before the member, the closing "}" and at least one
        // byte of padding, so the padding count below can't go negative.
        if (text.size() + member.size() + 4 > profiles::kMaxImportBytes) break;
        add(member);
    }
    // Spaces fill up to one byte short of the limit, and the "}" makes the length exactly
    // kMaxImportBytes.
    text.append(profiles::kMaxImportBytes - text.size() - 1, ' ');
    return text + "}";
}

void BM_ImportLargestPlainFlagsFile(benchmark::State& state) {
    // The process id in the name keeps runs that happen at the same time from sharing one file.
    const fs::path path = fs::temp_directory_path() / fmt::format("corvyn-bench-import-{}.json", getpid());
    std::ofstream(path, std::ios::binary) << largest_flags_file();
    const auto clock = util::system_clock();
    const profiles::ProfileStore fresh = profiles::default_profile_store(*clock);
    profiles::LockedProfiles store(fresh);
    size_t flag_count = 0;
    for (auto _ : state) {
        auto imported = profiles::import_profile(store, flags::flag_catalog(), path, 8, *clock);
        if (!imported) {
            state.SkipWithError(imported.error().what.c_str());
            break;
        }
        flag_count = imported->profile.flags.size();
        benchmark::DoNotOptimize(imported);
        state.PauseTiming();
        store.replace(fresh);
        state.ResumeTiming();
    }
    state.counters["flags"] = static_cast<double>(flag_count);
    state.counters["bytes"] = static_cast<double>(fs::file_size(path));
    fs::remove(path);
}

}  // namespace

BENCHMARK(BM_ImportLargestPlainFlagsFile)->Unit(benchmark::kMillisecond);
