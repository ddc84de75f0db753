// Corvyn's own update: checking a 64 MiB prehashed package's minisign signature, and the whole
// download, check and replace of such a package from a loopback server with its progress events.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/updater.h"
#include "net/http_client.h"
#include "support/fake_update_feed.h"
#include "support/minisign_tool.h"
#include "support/temp_dir.h"
#include "util/minisign.h"

namespace {

namespace fs = std::filesystem;

// Holds a 64 MiB package, its signature and the tool that signed it, whose public key both
// benchmarks verify against.
struct Signed {
    corvyn::testing::MinisignTool tool;
    std::string package;
    std::string signature;  // the file's text
};

// Made once on the first call and shared by both benchmarks. The fixed xorshift seed gives the
// same barely compressible bytes on every run.
const Signed& signed_package() {
    static Signed* s = [] {
        auto* made = new Signed;
        made->package.resize(64u << 20);
        uint64_t x = 88172645463325252ull;
        for (char& c : made->package) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x);
        }
        // The signature's comment names version 0.4.0, the same version the found update below
        // carries.
        made->signature = made->tool.sign(made->package, corvyn::testing::package_comment("0.4.0"));
        return made;
    }();
    return *s;
}

void BM_VerifyPrehashedPackage(benchmark::State& state) {
    const Signed& s = signed_package();
    // Key and signature are parsed once, outside the loop, so only the verification is timed.
    auto key = corvyn::util::parse_minisign_key(s.tool.public_key_text());
    auto signature = corvyn::util::parse_minisign_signature(s.signature);
    if (!key || !signature) {
        state.SkipWithError("no key or signature");
        return;
    }
    for (auto _ : state) {
        // A fresh verifier is made each iteration and fed the package in 1 MiB slices (64 updates)
        // before finish.
        corvyn::util::MinisignVerifier verifier(*key, *signature);
        for (size_t at = 0; at < s.package.size(); at += 1u << 20)
            verifier.update(std::string_view(s.package).substr(at, 1u << 20));
        if (!verifier.finish()) state.SkipWithError("the signature didn't hold");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.package.size()));
}

void BM_DownloadVerifyReplace(benchmark::State& state) {
    const Signed& s = signed_package();
    corvyn::testing::FakeUpdateFeed feed;
    feed.set_package(s.package);
    // The update carries the signature as Base64 of the signature file's text.
    corvyn::app::FoundUpdate update{"0.4.0", std::nullopt, std::nullopt, std::string(corvyn::testing::kPackageUrl),
                                    corvyn::testing::base64_of(s.signature)};
    auto client = corvyn::net::make_http_client(corvyn::app::update_download_client_config());
    uint64_t events = 0;
    for (auto _ : state) {
        // Each iteration gets a fresh folder holding an "old" bin/corvyn for the install to
        // replace.
        corvyn::testing::TempDir dir;
        corvyn::app::InstallSetup setup{s.tool.public_key_base64(), dir.write("bin/corvyn", "old"), dir / "cache",
                                        feed.base_url()};
        corvyn::app::InstallProgress progress;
        // Events are counted over all iterations, and kAvgIterations divides the total by the
        // iteration count.
        progress.on_chunk = [&](uint64_t, std::optional<uint64_t>) { ++events; };
        progress.on_downloaded = [&] { ++events; };
        // Only download_and_install is timed; the folder setup is left out.
        auto started = std::chrono::steady_clock::now();
        if (!corvyn::app::download_and_install(*client, update, setup, progress)) state.SkipWithError("the install failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.package.size()));
    state.counters["events"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_VerifyPrehashedPackage)->Unit(benchmark::kMillisecond);
// Uses manual time, one iteration per repetition and five repetitions, reporting only their
// aggregates.
BENCHMARK(BM_DownloadVerifyReplace)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)
    ->ReportAggregatesOnly(true);
