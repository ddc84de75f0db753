/*
 * Tests the Linux readers behind the performance figures: parsing /proc/stat and /proc/meminfo
 * text, parsing DRM fdinfo text, and the GPU counters built on that. ProcFixture builds a fake
 * /proc tree whose fd entries are links and whose fdinfo entries are text files, beside a fake DRM
 * folder. open_drm_gpu_counters takes a first reading at open using the injected clock. collect
 * then reports each engine's busy share since that reading and each process's video memory.
 */
#include "platform/linux/linux_perf.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "support/temp_dir.h"

namespace corvyn::platform {
namespace {

namespace fs = std::filesystem;

// The second argument is clock ticks per second; at 100, one tick is 100'000 units of 100 ns.
TEST(LinuxPerf, ProcStatCpuLine) {
    // user nice system idle iowait irq softirq steal guest guest_nice
    const char* stat = "cpu  100 20 30 400 50 6 7 8 9 10\ncpu0 1 2 3 4 5 6 7 8 9 10\nintr 1\n";
    auto t = proc_stat_system_times(stat, 100);
    ASSERT_TRUE(t);
    // idle is idle + iowait, kernel adds system, irq, softirq and steal to that idle time, and
    // user is user + nice; the guest fields are not added.
    EXPECT_EQ(t->idle, (400u + 50u) * 100'000u);
    EXPECT_EQ(t->kernel, (30u + 6u + 7u + 8u + 400u + 50u) * 100'000u);
    EXPECT_EQ(t->user, (100u + 20u) * 100'000u);
    // An older kernel with only four fields.
    EXPECT_EQ(proc_stat_system_times("cpu 1 1 1 1\n", 100)->idle, 100'000u);
    // Only the aggregate cpu line counts, and fewer than four numbers or a non-number is refused.
    EXPECT_FALSE(proc_stat_system_times("cpu0 1 2 3 4\n", 100));
    EXPECT_FALSE(proc_stat_system_times("cpu 1 2 x 4\n", 100));
    EXPECT_FALSE(proc_stat_system_times("cpu 1 2\n", 100));
}

TEST(LinuxPerf, MeminfoTotalAndAvailable) {
    auto m = meminfo_status("MemTotal:       16303428 kB\nMemFree:  1 kB\nMemAvailable:    9000000 kB\n");
    ASSERT_TRUE(m);
    // kB values are multiplied by 1024, and both MemTotal and MemAvailable must be present in kB.
    EXPECT_EQ(m->total, 16303428ull * 1024);
    EXPECT_EQ(m->available, 9000000ull * 1024);
    EXPECT_FALSE(meminfo_status("MemTotal: 5 kB\n"));
    EXPECT_FALSE(meminfo_status("MemTotal: 5 pages\nMemAvailable: 1 kB\n"));
}

// A /proc tree whose processes hold DRM descriptors.
struct ProcFixture {
    testing::TempDir dir;
    fs::path proc() const { return dir / "proc"; }
    fs::path drm() const { return dir / "drm"; }

    // Makes fd/<fd> a link to target and, when text is given, writes fdinfo/<fd> with it; without
    // text the descriptor's details can't be read.
    void descriptor(int pid, int fd, std::string_view target, std::optional<std::string> fdinfo) const {
        fs::path base = proc() / std::to_string(pid);
        fs::create_directories(base / "fd");
        fs::create_directories(base / "fdinfo");
        fs::create_symlink(std::string(target), base / "fd" / std::to_string(fd));
        if (fdinfo) testing::write_text(base / "fdinfo" / std::to_string(fd), *fdinfo);
    }
};

std::string client(int id, std::uint64_t render_ns, std::optional<std::uint64_t> vram_kib = std::nullopt,
                   std::string extra = "") {
    // Every client shares one driver and PCI device, so the counters name their entries by that
    // device address.
    std::string text = "pos:\t0\nflags:\t02100002\ndrm-driver:\ti915\ndrm-pdev:\t0000:00:02.0\n"
                       "drm-client-id:\t" + std::to_string(id) + "\ndrm-engine-render:\t" +
                       std::to_string(render_ns) + " ns\n" + extra;
    if (vram_kib) text += "drm-total-vram:\t" + std::to_string(*vram_kib) + " KiB\n";
    return text;
}

TEST(LinuxPerf, FdinfoFields) {
    auto usage = parse_drm_fdinfo(client(7, 123, 64, "drm-engine-capacity-video:\t2\ndrm-engine-video:\t5 ns\n"
                                                       "drm-memory-vram:\t1 MiB\n"));
    ASSERT_TRUE(usage);
    // The client id is kept as text.
    EXPECT_EQ(usage->client_id, "7");
    EXPECT_EQ(usage->pdev, "0000:00:02.0");
    EXPECT_EQ(usage->engine_ns, (std::map<std::string, std::uint64_t>{{"render", 123}, {"video", 5}}));
    EXPECT_EQ(usage->capacity, (std::map<std::string, std::uint64_t>{{"video", 2}}));
    EXPECT_EQ(usage->vram_bytes, 64u * 1024);  // drm-total-vram before drm-memory-vram
    // MiB is shifted left by 20 to give bytes.
    EXPECT_EQ(parse_drm_fdinfo("drm-client-id: 1\ndrm-memory-vram: 2 MiB\n")->vram_bytes, 2u << 20);
    EXPECT_FALSE(parse_drm_fdinfo("pos:\t0\nflags:\t0\n"));  // not a DRM descriptor
}

TEST(LinuxPerf, DrmCountersFromFdinfo) {
    ProcFixture f;
    fs::create_directories(f.drm() / "card0");
    // pid 100: two descriptors of one client (counted once) and one of another device node
    // without fdinfo (skipped); pid 200: its own client; pid 300: a file, not a DRM node.
    f.descriptor(100, 3, "/dev/dri/renderD128", client(1, 1'000'000'000, 2048));
    f.descriptor(100, 4, "/dev/dri/card0", client(1, 1'000'000'000, 2048));
    f.descriptor(100, 5, "/dev/dri/renderD129", std::nullopt);
    f.descriptor(200, 3, "/dev/dri/renderD128",
                 client(2, 0, std::nullopt, "drm-engine-capacity-render:\t2\n"));
    f.descriptor(300, 3, "/tmp/other", client(3, 0, 1));

    // The clock is in nanoseconds, and collect divides engine time by how far it advanced.
    std::int64_t now = 1'000'000'000;
    auto counters = open_drm_gpu_counters(f.drm(), f.proc(), [&] { return now; });
    ASSERT_TRUE(counters);

    // One second later: 500 ms of render time, and 1 s over pid 200's two render engines.
    testing::write_text(f.proc() / "100" / "fdinfo" / "3", client(1, 1'500'000'000, 2048));
    testing::write_text(f.proc() / "100" / "fdinfo" / "4", client(1, 1'500'000'000, 2048));
    testing::write_text(f.proc() / "200" / "fdinfo" / "3",
                        client(2, 1'000'000'000, std::nullopt, "drm-engine-capacity-render:\t2\n"));
    now += 1'000'000'000;
    // For pid 100, +500'000'000 ns in 1'000'000'000 ns is 50. For pid 200, +1'000'000'000 ns
    // spread over its capacity of 2 render engines is also 50.
    auto reading = (*counters)->collect();
    ASSERT_TRUE(reading);
    std::map<std::string, double> engines;
    for (const auto& e : reading->engines) engines[e.name] = e.value;
    // Names join pid, device and engine. Descriptors 3 and 4 of pid 100 share client 1 and add
    // only once.
    EXPECT_EQ(engines, (std::map<std::string, double>{{"pid_100_luid_0000:00:02.0_engtype_render", 50.0},
                                                      {"pid_200_luid_0000:00:02.0_engtype_render", 50.0}}));
    // pid 200 reports no video memory and pid 300's link is not a DRM node, so only pid 100 has a
    // memory entry: 2048 KiB in bytes.
    ASSERT_EQ(reading->memory.size(), 1u);
    EXPECT_EQ(reading->memory[0], (GpuCounterEntry{"pid_100_luid_0000:00:02.0", 2048.0 * 1024}));
}

TEST(LinuxPerf, NoCardMeansNoCounters) {
    ProcFixture f;
    auto missing = open_drm_gpu_counters(f.drm(), f.proc(), [] { return 0; });
    ASSERT_FALSE(missing);
    // A missing DRM folder fails with ENOENT.
    EXPECT_EQ(missing.error().status, static_cast<std::uint32_t>(ENOENT));
    fs::create_directories(f.drm() / "version");
    auto empty = open_drm_gpu_counters(f.drm(), f.proc(), [] { return 0; });
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().status, static_cast<std::uint32_t>(ENOENT));
    // A folder whose only entry is named version still fails, at the engine counter stage.
    EXPECT_EQ(empty.error().stage, GpuCountersRefused::Stage::EngineCounter);
}

// Which descriptors are DRM ones is kept, but a process that starts later is looked at, and a
// DRM descriptor reused for another file counts no more.
TEST(LinuxPerf, DrmCountersFollowNewProcessesAndReusedDescriptors) {
    ProcFixture f;
    fs::create_directories(f.drm() / "card0");
    f.descriptor(100, 3, "/dev/dri/renderD128", client(1, 0));
    std::int64_t now = 1'000'000'000;
    auto counters = open_drm_gpu_counters(f.drm(), f.proc(), [&] { return now; });
    ASSERT_TRUE(counters);

    // A process that appears after open, holding a DRM descriptor, is picked up at the next
    // collect.
    f.descriptor(200, 7, "/dev/dri/card0", client(2, 0, 64));
    // pid 100's descriptor no longer has DRM fields, so it drops out of both lists.
    testing::write_text(f.proc() / "100" / "fdinfo" / "3", "pos:\t0\nflags:\t0\n");  // now a plain file
    now += 1'000'000'000;
    auto reading = (*counters)->collect();
    ASSERT_TRUE(reading);
    // Only the new client remains; its value is not checked here.
    ASSERT_EQ(reading->engines.size(), 1u);
    EXPECT_EQ(reading->engines[0].name, "pid_200_luid_0000:00:02.0_engtype_render");
    ASSERT_EQ(reading->memory.size(), 1u);
    EXPECT_EQ(reading->memory[0], (GpuCounterEntry{"pid_200_luid_0000:00:02.0", 64.0 * 1024}));
}

}  // namespace
}  // namespace corvyn::platform
