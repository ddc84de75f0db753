// Unpacking a Roblox package: Corvyn's own unpacker against the unzip tool, each into an empty
// folder, on one generated archive of about 100 MB (deflated entries of mixed sizes, some of
// them barely compressible, as Roblox's packages are).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "roblox/build_install.h"
#include "support/fake_build_web.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Package {
    corvyn::testing::TempDir dir;
    fs::path file;
};

std::string bytes_of(size_t size, bool compressible, uint64_t seed) {
    std::string out(size, '\0');
    uint64_t x = seed * 2654435761u + 1;
    static const char words[] = "local function update(dt) return part.Position + velocity * dt end\n";
    for (size_t i = 0; i < size; ++i) {
        if (compressible) {
            out[i] = words[(i + seed) % (sizeof words - 1)];
        } else {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            out[i] = static_cast<char>(x);
        }
    }
    return out;
}

const Package& package() {
    static Package* p = [] {
        auto* made = new Package;
        std::vector<corvyn::testing::ZipEntry> entries;
        size_t total = 0;
        for (uint64_t i = 0; total < (100u << 20); ++i) {
            // Sizes from a few kilobytes to several megabytes; every third entry barely compresses.
            size_t size = (i % 7 == 0) ? (6u << 20) : (i % 3 == 0) ? (700u << 10) : (4u << 10) + (i % 11) * 9000;
            entries.push_back({"content/part" + std::to_string(i) + ".bin", bytes_of(size, i % 3 != 0, i), true});
            total += size;
        }
        made->file = made->dir / "package.zip";
        std::string zip = corvyn::testing::build_zip(entries);
        corvyn::testing::write_text(made->file, zip);
        return made;
    }();
    return *p;
}

// Times one run into a fresh empty folder; making and removing the folder aren't counted.
template <typename Unpack>
void time_runs(benchmark::State& state, Unpack unpack) {
    const Package& p = package();
    for (auto _ : state) {
        corvyn::testing::TempDir out;
        auto started = std::chrono::steady_clock::now();
        if (!unpack(p.file, out.path())) state.SkipWithError("unpacking failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(p.file)));
}

void BM_UnpackPackageCorvyn(benchmark::State& state) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    time_runs(state, [&](const fs::path& file, const fs::path& out) {
        return corvyn::roblox::unpack_package(file, out, {"pkg"}, cancel).has_value();
    });
}

void BM_UnpackPackageUnzipTool(benchmark::State& state) {
    time_runs(state, [](const fs::path& file, const fs::path& out) {
        const std::string command = "unzip -qo '" + file.string() + "' -d '" + (out / "pkg").string() + "'";
        return std::system(command.c_str()) == 0;
    });
}

}  // namespace

BENCHMARK(BM_UnpackPackageCorvyn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_UnpackPackageUnzipTool)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)
    ->ReportAggregatesOnly(true);
