// The performance monitor through corvyn-testhost: the real core sampling this machine, with a
// fake player (busy, drawing its window on a private X server) as Roblox.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "support/build_paths.h"
#include "support/fake_roblox.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/testhost_events.h"
#include "support/testhost_process.h"
#include "support/x_server.h"

namespace corvyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::Event;
using testing::EventStream;
using testing::ok_of;

std::vector<Event> samples(const EventStream& events) { return events.named("perf://sample"); }

std::vector<Event> samples_of(const std::vector<Event>& events) {
    std::vector<Event> out;
    for (const auto& e : events)
        if (e.name == "perf://sample") out.push_back(e);
    return out;
}

bool wait_samples(EventStream& events, size_t count, std::chrono::milliseconds timeout = 60s) {
    return events.wait_for(
        [&](const std::vector<Event>& all) {
            size_t n = 0;
            for (const auto& e : all) n += e.name == "perf://sample";
            return n >= count;
        },
        timeout);
}

int count_log(const testing::TestHostProcess& host, const std::string& message) {
    int n = 0;
    for (const auto& entry : ok_of(host.invoke("logs_tail", R"({"limit":400})"))) n += entry["msg"] == message;
    return n;
}

std::uint64_t mem_total_bytes() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    in >> key >> kib;
    EXPECT_EQ(key, "MemTotal:");
    return kib * 1024;
}

void watch(const testing::TestHostProcess& host, bool active) {
    EXPECT_EQ(ok_of(host.invoke("perf_watch", std::string(R"({"source":"home","active":)") +
                                                   (active ? "true" : "false") + "}")),
              Json());
}

// The host's clock and ours are the machine's: UTC milliseconds, as "at" is.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t at_of(const Event& sample) { return sample.data["at"].get<std::int64_t>(); }

// The stamps of the samples stamped at or after `from`, in the order they arrived.
std::vector<std::int64_t> stamps_since(const std::vector<Event>& all, std::int64_t from) {
    std::vector<std::int64_t> out;
    for (const auto& s : all)
        if (at_of(s) >= from) out.push_back(at_of(s));
    return out;
}

// A monitor started at `started` or later paces its passes at least `interval` apart, so its n-th
// sample can't be stamped before started + n * interval (a busy machine only makes it later).
// `stamps` are the monitor's samples from some n0 >= 0 on.
void expect_paced(const std::vector<std::int64_t>& stamps, std::int64_t started, std::int64_t interval) {
    for (size_t n = 0; n < stamps.size(); ++n) {
        EXPECT_GE(stamps[n], started + static_cast<std::int64_t>(n) * interval) << "sample " << n;
        if (n > 0) {
            EXPECT_GT(stamps[n], stamps[n - 1]) << "sample " << n;
        }
    }
}

struct Host {
    // Players are looked for under `players` (none by default).
    explicit Host(std::map<std::string, std::string> env = {}, fs::path players = {}) {
        testing::write_text(dir / "roaming" / "Corvyn" / "settings.json", R"({"advanced":{"logLevel":"debug"}})");
        env.emplace("CORVYN_TESTHOST_PROCESSES_UNDER", (players.empty() ? dir / "players" : players).string());
        host.emplace(corvyn::testing::testhost_program(), dir, env);
        events.emplace(*host);
    }
    testing::TempDir dir;
    std::optional<testing::TestHostProcess> host;
    std::optional<EventStream> events;
};

TEST(TestHostPerf, SamplesTheSystemWithoutRoblox) {
    Host h;
    const std::int64_t watched = now_ms();
    watch(*h.host, true);
    ASSERT_TRUE(wait_samples(*h.events, 3)) << h.events->describe();
    const auto all = samples(*h.events);
    const std::string gpu_error = "GPU engine counters are unavailable on this system (0x00000002)";
    bool cpu_number = false;
    for (const auto& s : all) {
        // Compact, keys in their order.
        const std::string& raw = s.raw;
        size_t at = 0;
        for (const char* key : {"\"at\":", "\"system\":{\"cpuPercent\":", "\"memoryUsed\":", "\"memoryTotal\":",
                                "\"gpuPercent\":", "\"roblox\":null", "\"gpuError\":", "\"fpsStatus\":"}) {
            size_t found = raw.find(key, at);
            ASSERT_NE(found, std::string::npos) << key << " in " << raw;
            at = found;
        }
        EXPECT_EQ(raw.find("\": "), std::string::npos) << raw;
        EXPECT_EQ(s.data["system"]["memoryTotal"], mem_total_bytes());
        EXPECT_LE(s.data["system"]["memoryUsed"].get<std::uint64_t>(), mem_total_bytes());
        if (s.data["system"]["cpuPercent"].is_number()) {
            cpu_number = true;
            EXPECT_GE(s.data["system"]["cpuPercent"].get<double>(), 0.0);
            EXPECT_LE(s.data["system"]["cpuPercent"].get<double>(), 100.0);
        }
        EXPECT_EQ(s.data["fpsStatus"], Json::parse(R"({"state":"unavailable","detail":"Couldn't open the frame trace"})"));
        if (!fs::exists("/sys/class/drm")) {
            EXPECT_EQ(s.data["gpuError"], gpu_error);
            EXPECT_EQ(s.data["system"]["gpuPercent"], nullptr);
        }
    }
    EXPECT_TRUE(cpu_number);
    expect_paced(stamps_since(all, watched), watched, 1000);
    EXPECT_EQ(count_log(*h.host, "Performance monitor started"), 1);
    if (!fs::exists("/sys/class/drm")) {
        EXPECT_EQ(count_log(*h.host, "GPU counters unavailable: " + gpu_error), 1);
    }
    EXPECT_EQ(count_log(*h.host, R"(Frame timing unavailable: Unavailable("Couldn't open the frame trace"))"), 1);

    // A new interval restarts the monitor. The old one's samples are all stamped before the
    // update returns; of the new one's, those stamped after it are its n-th on from some n0 >= 0,
    // so three of them at the old pace would come too soon.
    const std::int64_t updating = now_ms();
    ASSERT_FALSE(ok_of(h.host->invoke("settings_update", R"({"patch":{"performance":{"sampleMs":2000}}})")).is_null());
    const std::int64_t updated = now_ms();
    EXPECT_EQ(count_log(*h.host, "Performance monitor started"), 2);
    ASSERT_TRUE(h.events->wait_for(
        [&](const std::vector<Event>& events) { return stamps_since(samples_of(events), updated).size() >= 3; }, 60s))
        << h.events->describe();
    expect_paced(stamps_since(samples(*h.events), updated), updating, 2000);

    // Frame counting off.
    ASSERT_FALSE(ok_of(h.host->invoke("settings_update", R"({"patch":{"performance":{"fpsCounter":false}}})")).is_null());
    const std::int64_t off = now_ms();
    ASSERT_TRUE(h.events->wait_for(
        [&](const std::vector<Event>& events) { return !stamps_since(samples_of(events), off).empty(); }, 60s));
    for (const auto& s : samples(*h.events))
        if (at_of(s) >= off) {
            EXPECT_EQ(s.data["fpsStatus"], Json::parse(R"({"state":"off"})")) << s.raw;
        }

    // Monitoring off: stopped, and no more samples.
    ASSERT_FALSE(ok_of(h.host->invoke("settings_update", R"({"patch":{"performance":{"monitoring":false}}})")).is_null());
    EXPECT_EQ(count_log(*h.host, "Performance monitor stopped"), 1);
    // Samples of before the stop may still be on their way; none is stamped after it.
    const std::int64_t stopped_at = now_ms();
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(stamps_since(samples(*h.events), stopped_at + 1).empty());
    const size_t stopped = samples(*h.events).size();

    // On again, then the last watcher leaves.
    ASSERT_FALSE(ok_of(h.host->invoke("settings_update", R"({"patch":{"performance":{"monitoring":true}}})")).is_null());
    ASSERT_TRUE(wait_samples(*h.events, stopped + 1));
    watch(*h.host, false);
    EXPECT_EQ(count_log(*h.host, "Performance monitor stopped"), 2);
}

TEST(TestHostPerf, ABusyPlayerDrawingItsWindow) {
    testing::XServer server;
    if (!server.display()) GTEST_SKIP() << "no X server could be started";
    testing::FakeRoblox roblox;
    const fs::path folder = roblox.install_player("version-0123456789abcdef",
                                                  Json{{"windowHz", 60}, {"busy", true}, {"writeLog", false}});
    const fs::path player = folder / "RobloxPlayerBeta.exe";
    int pid = -1;
    {
        testing::ScopedEnv display("DISPLAY", server.name());
        pid = testing::FakeRoblox::spawn(player, {}, folder);
    }
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(roblox.wait_for_run(player));

    Host h({{"CORVYN_TESTHOST_DISPLAY", server.name()}}, roblox.local_app_data());

    watch(*h.host, true);
    // Four samples, the last with the window's frames: the window may come after the watch.
    ASSERT_TRUE(h.events->wait_for(
        [](const std::vector<Event>& events) {
            const auto got = samples_of(events);
            return got.size() >= 4 && got.back().data["roblox"]["frames"].is_object();
        },
        60s))
        << h.events->describe();
    const auto all = samples(*h.events);
    ASSERT_TRUE(all[0].data["roblox"].is_object()) << all[0].raw;
    EXPECT_EQ(all[0].data["roblox"]["cpuPercent"], nullptr);
    for (const auto& s : all) {
        EXPECT_EQ(s.data["roblox"]["pid"], pid) << s.raw;
        EXPECT_EQ(s.data["roblox"]["processes"], 1);
        EXPECT_EQ(s.data["fpsStatus"], Json::parse(R"({"state":"measuring"})"));
    }
    const Json& last = all.back().data["roblox"];
    EXPECT_GT(last["cpuPercent"].get<double>(), 0.0) << all.back().raw;
    ASSERT_TRUE(last["frames"].is_object()) << all.back().raw;
    // How often the player gets to draw is the machine's business: here the figures only have to
    // come from its frames. What they are for given frame times is checked on a fixed clock.
    EXPECT_GT(last["frames"]["fps"].get<double>(), 0.0) << all.back().raw;
    EXPECT_GT(last["frames"]["frameTimeAvgMs"].get<double>(), 0.0) << all.back().raw;
    EXPECT_EQ(count_log(*h.host, "Frame timing trace started"), 1);
    watch(*h.host, false);
    EXPECT_EQ(count_log(*h.host, "Frame timing trace stopped"), 1);
}

}  // namespace
}  // namespace corvyn
