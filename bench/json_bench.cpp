#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "shell/page_bridge.h"
#include "util/json.h"
#include "util/json_writer.h"

namespace {

// Pretty printed as the program writes its files: an object of 10,000 Fast Flags per MiB
// (switches, integers and texts) and a log tail of 4,000 lines per MiB, each line `padding` bytes
// longer than its plain text.
std::string flags_and_log_tail(int mebibytes, size_t padding) {
    const int flags = 10'000 * mebibytes;
    const int lines = 4'000 * mebibytes;
    corvyn::json::Writer w(corvyn::json::Writer::Style::Pretty);
    w.begin_object().key("applied").begin_object();
    for (int i = 0; i < flags; ++i) {
        switch (i % 4) {
            case 0: w.key(fmt::format("FFlagBenchmarkSwitch{}", i)).string(i % 3 ? "True" : "False"); break;
            case 1: w.key(fmt::format("DFIntBenchmarkLimit{}", i)).integer(i * 37 - 4000); break;
            case 2: w.key(fmt::format("FLogBenchmarkChannel{}", i)).unsigned_integer(i % 8); break;
            default: w.key(fmt::format("FStringBenchmarkText{}", i)).string(fmt::format("text value {}", i));
        }
    }
    w.end_object().key("logs_tail").begin_array();
    for (int i = 0; i < lines; ++i)
        w.string(fmt::format("2025-03-0{}T12:{:02}:{:02}.{:03}Z INFO session::launch Launch {}: "
                             "waiting for the \"Roblox\" window, pid {}, {} ms in, caf\u00e9 \\ "
                             "tab\t{}",
                             1 + i % 9, i % 60, (i / 60) % 60, i % 1000, i, 4000 + i, i * 13,
                             std::string(padding, '.')));
    w.end_array().end_object();
    return w.take();
}

// Exactly `mebibytes` MiB: the log lines are lengthened to come close, white space does the rest.
std::string sample_document(int mebibytes) {
    const size_t size = static_cast<size_t>(mebibytes) << 20;
    std::string text = flags_and_log_tail(mebibytes, 0);
    if (text.size() < size)
        text = flags_and_log_tail(mebibytes, (size - text.size()) / (4'000 * mebibytes));
    if (text.size() < size) text.insert(text.size() - 1, size - text.size(), ' ');
    return text;
}

// Reads the sample document of state.range(0) MiB with `parse` again and again.
template <typename Parse>
void parse_sample(benchmark::State& state, Parse parse) {
    const std::string text = sample_document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto value = parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_JsonParseOurs(benchmark::State& state) {
    parse_sample(state, [](const std::string& text) {
        auto value = corvyn::json::parse(text);
        if (!value) std::abort();  // the sample is always valid
        return value;
    });
}

void BM_JsonParseNlohmann(benchmark::State& state) {
    parse_sample(state, [](const std::string& text) { return nlohmann::json::parse(text); });
}

// What the window's main thread pays to hand a reply of that size to the page.
void BM_JsonReplyScript(benchmark::State& state) {
    const std::string text = sample_document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto script = corvyn::shell::reply_script(1, true, text);
        benchmark::DoNotOptimize(script);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_JsonParseOurs)->ArgName("MiB")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParseNlohmann)->ArgName("MiB")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonReplyScript)->ArgName("MiB")->Arg(1)->Unit(benchmark::kMillisecond);
