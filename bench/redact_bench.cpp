/*
 * Measures core::redact on an 8 MiB text built from repeating player-log lines. It runs once with
 * no secret lines and once with a cookie line and a user-folder path mixed in, and reports
 * throughput in input bytes per second.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "core/redact.h"

namespace {

// Lines shaped like the Roblox player's log, without any private data.
std::string player_log_text(size_t bytes, bool with_secrets) {
    // The five plain lines repeat in order, and i % 5 picks the next one.
    static const char* lines[] = {
        "2025-03-01T13:05:09.123Z,0.512345,6f4c,6 [FLog::Output] Settings Date header was Sat, 01 Mar 2025 13:05:09 GMT\n",
        "2025-03-01T13:05:09.223Z,0.612345,6f4c,6 [FLog::Network] Connection accepted from 128.116.45.12|53640\n",
        "2025-03-01T13:05:09.323Z,0.712345,6f4c,6 [FLog::Output] ! Joining game 'a1b2c3d4-e5f6-7890-abcd-ef1234567890' place 920587237 at 10.0.0.4\n",
        "2025-03-01T13:05:09.423Z,0.812345,6f4c,6 [DFLog::HttpTraceError] HttpResponse(#42 0x1f2e3d4c) time:43.1ms status:200 OK\n",
        "2025-03-01T13:05:09.523Z,0.912345,6f4c,6 [FLog::Graphics] Frame time spike: 24.6ms, render 11.2ms, physics 3.4ms\n",
    };
    static const char* secrets[] = {
        "2025-03-01T13:05:09.623Z,1.0,6f4c,6 [FLog::Output] Cookie: .ROBLOSECURITY=_|WARNING:-DO-NOT-SHARE-THIS.--x|_ABC123; a=b\n",
        "2025-03-01T13:05:09.723Z,1.1,6f4c,6 [FLog::Output] Loading C:\\Users\\Player One\\AppData\\Local\\Roblox\\x\n",
    };
    std::string out;
    size_t i = 0;
    // Whole lines are appended until the size reaches `bytes`, so the text can run past it by up
    // to one line and one secret line.
    while (out.size() < bytes) {
        out += lines[i % 5];
        // Only with secrets, every seventh line index also gets a secret line, alternating between
        // the two: i = 0 gives secrets[0], i = 7 gives secrets[1] and i = 14 gives secrets[0]
        // again.
        if (with_secrets && i % 7 == 0) out += secrets[(i / 7) % 2];
        ++i;
    }
    return out;
}

void run(benchmark::State& state, bool with_secrets) {
    // The text is 8 MiB (8u << 20) and is built once, outside the timed loop, so only redact is
    // measured.
    const std::string text = player_log_text(8u << 20, with_secrets);
    for (auto _ : state) benchmark::DoNotOptimize(corvyn::core::redact(text));
    // Iterations times text size makes the reported rate the input bytes redacted per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_RedactSecretFreePlayerLog(benchmark::State& state) { run(state, false); }
void BM_RedactPlayerLogWithSecrets(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_RedactSecretFreePlayerLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedactPlayerLogWithSecrets)->Unit(benchmark::kMillisecond);
