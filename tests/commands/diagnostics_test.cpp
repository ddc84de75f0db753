/*
 * Checks the plain-text diagnostics report that the diagnostics_text command returns as a JSON
 * string. One case is a bare PC, where each line falls back to its not-detected or not-checked
 * text and no log section appears. Another fills every part and pins the exact layout: system and
 * installs, profile flags, the last verification, update state, and recent log lines with the
 * user's folder shown as %USERPROFILE%. A third test checks the text form of each presence status
 * and update state on its own.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "app/app_state.h"
#include "commands/diagnostics.h"
#include "core/logging.h"
#include "core/project.h"
#include "support/state_fixture.h"
#include "util/time.h"

namespace corvyn::commands {
namespace {

// The report as the command replies it.
std::string report(testing::StateFixture& f) {
    // The command answers with a JSON string, so it is parsed to get the report text itself.
    auto answer = f.call("diagnostics_text");
    EXPECT_TRUE(answer.ok) << answer.json;
    return nlohmann::json::parse(answer.json).get<std::string>();
}

// Built from kVersion so the expected text follows whatever version the client reports.
const std::string kClient = "Client      Corvyn " + std::string(kVersion) + "\n";

// A PC without Roblox, the custom profile, nothing checked and nothing logged.
TEST(DiagnosticsText, APcWithoutRobloxAndAnEmptyLog) {
    testing::StateFixture f;
    ASSERT_TRUE(f.call("profiles_set_active", R"({"id":"custom"})").ok);
    // Error level with nothing logged leaves the report without a Recent log section.
    core::init_logging(f.dir / "quiet-logs", core::LogLevel::Error, f.clock);

    EXPECT_EQ(report(f),
              "Corvyn diagnostics · 2023-11-14 22:13 UTC\n"
              "\n" +
                  kClient +
                  "System      Debian GNU/Linux 12\n"
                  "CPU         Test processor (4 logical)\n"
                  "RAM         16.0 GB\n"
                  "Display     60 Hz\n"
                  "\n"
                  "Roblox      not detected\n"
                  "Latest      not checked\n"
                  "Protocol    not registered\n"
                  "Running     no\n"
                  "\n"
                  "Profile     Custom\n"
                  "Flag mode   ApplyOnLaunch\n"
                  "FPS limit   Not changed (Roblox setting now: unknown)\n"
                  "Flags       none\n"
                  "Last check  none yet\n"
                  "\n"
                  "Discord     Disabled\n"
                  "Updates     Not checked yet\n");
}

roblox::RobloxInstall install(std::string hash, std::optional<std::string> version, bool registered,
                              roblox::InstallSource source, std::string location) {
    roblox::RobloxInstall i;
    i.id = "x:" + hash;
    i.source = source;
    i.version_hash = std::move(hash);
    i.version = std::move(version);
    i.registered = registered;
    i.location = std::move(location);
    return i;
}

// A busy PC: three installs, a fixed cap against Roblox's own -1, flags, an incomplete check with
// a denied flag, a failed update check and log records, with the user's folder in paths.
TEST(DiagnosticsText, ABusyPcWithEveryPartFilled) {
    // Built unloaded so the system info set next is already in place when load runs.
    testing::StateFixture f(false);
    // 32 GiB plus 107374182 bytes gives the 32.1 GB RAM line; the GPUs are listed in this order,
    // and no display value gives Display unknown.
    f.system = app::system_info_from("windows", "Windows 11 Pro 23H2", "Ryzen 7 7800X3D", 16, 34359738368 + 107374182,
                                     {{"GeForce RTX 4070", 12884901888, 0x10de}, {"Radeon Graphics", 536870912, 0x1002}},
                                     std::nullopt);
    f.load();
    app::AppState& s = *f.state;

    roblox::Detection detection;
    detection.installs = {
        install("version-1111111111111111", "0.650.0.870", false, roblox::InstallSource::Bloxstrap,
                R"(C:\Users\bob\AppData\Local\Bloxstrap\Versions\version-1111111111111111)"),
        install("version-2222222222222222", std::nullopt, true, roblox::InstallSource::Official, "elsewhere"),
        install("version-3333333333333333", "0.649.0.1", false, roblox::InstallSource::AllUsers, "there"),
    };
    // The preferred install is the unregistered Bloxstrap one, so the Roblox line notes it is not
    // the registered install and the other two are only counted as 2 more install(s).
    detection.preferred = detection.installs[0].id;
    detection.protocol = roblox::ProtocolHandler{"Bloxstrap", "cmd"};
    s.detection.set(detection);
    s.latest_roblox.set({"0.651.0.4410", "version-4444444444444444", f.clock->now()});
    s.roblox_running = true;
    ASSERT_TRUE(f.call("profiles_set_active", R"({"id":"potato"})").ok);
    s.settings->update([](config::Settings& settings) { settings.roblox.flag_mode = config::FlagMode::KeepApplied; });
    // This FramerateCap is what the FPS limit line reports as the Roblox setting now, beside the
    // profile's own Fixed(60).
    testing::write_text(f.roblox_folder() / "GlobalBasicSettings_13.xml",
                        "<roblox><Item><Properties><int name=\"FramerateCap\">-1</int></Properties></Item></roblox>");
    {
        std::lock_guard lock(s.verification.mutex);
        session::LaunchReport last;
        last.roblox_version = "0.650.0.870";
        last.accepted = {"DFIntTextureQualityOverride", "FIntDebugForceMSAASamples"};
        last.denied = {"FFlagDebugSkyGray"};
        // Two accepted, one denied and one not read, with complete false, give the Last check
        // counts, the (incomplete) mark and the denied list below it.
        last.not_read = {"DFIntDebugFRMQualityLevelOverride"};
        last.complete = false;
        s.verification.store.last_report = last;
    }
    {
        std::lock_guard lock(s.update_mutex);
        s.update = app::UpdateFailed{"the update feed answered 503"};
    }
    core::init_logging(f.dir / "busy-logs", core::LogLevel::Info, f.clock);
    const core::Logger builds{"corvyn::roblox::builds"};
    // In the report, the user's folder in this message becomes %USERPROFILE%, and the logger name
    // drops its corvyn prefix, with :: turned into dots.
    builds.info("Pinned build kept in {}", R"(C:\Users\bob\AppData\Local\tovel.qem.corvyn\cache)");
    // The second record is stamped 1.5 seconds after the first one.
    f.clock->advance(std::chrono::milliseconds(1500));
    const core::Logger session{"corvyn::session"};
    session.warn("Roblox didn't start in time");

    EXPECT_EQ(report(f),
              "Corvyn diagnostics · 2023-11-14 22:13 UTC\n"
              "\n" +
                  kClient +
                  "System      Windows 11 Pro 23H2\n"
                  "CPU         Ryzen 7 7800X3D (16 logical)\n"
                  "RAM         32.1 GB\n"
                  "GPU         GeForce RTX 4070\n"
                  "GPU         Radeon Graphics\n"
                  "Display     unknown\n"
                  "\n"
                  "Roblox      0.650.0.870 (version-1111111111111111) · not the registered install\n"
                  "Source      Bloxstrap\n"
                  "Path        %USERPROFILE%\\AppData\\Local\\Bloxstrap\\Versions\\version-1111111111111111\n"
                  "Other       2 more install(s)\n"
                  "Latest      0.651.0.4410 (version-4444444444444444)\n"
                  "Protocol    Bloxstrap\n"
                  "Running     yes\n"
                  "\n"
                  "Profile     Potato\n"
                  "Flag mode   KeepApplied\n"
                  "FPS limit   Fixed(60) (Roblox setting now: -1)\n"
                  "Flags       7\n"
                  "  DFFlagTextureQualityOverrideEnabled = True\n"
                  "  DFIntDebugFRMQualityLevelOverride = 1\n"
                  "  DFIntTextureQualityOverride = 0\n"
                  "  FFlagDebugSkyGray = True\n"
                  "  FIntDebugForceMSAASamples = 1\n"
                  "  FIntFRMMaxGrassDistance = 0\n"
                  "  FIntFRMMinGrassDistance = 0\n"
                  "Last check  Roblox 0.650.0.870 · 2 accepted, 1 denied, 1 not read (incomplete)\n"
                  "  denied: FFlagDebugSkyGray\n"
                  "\n"
                  "Discord     Disabled\n"
                  "Updates     Check failed: the update feed answered 503\n"
                  "\n"
                  "Recent log\n"
                  "  2023-11-14T22:13:20.000Z INFO  roblox.builds Pinned build kept in "
                  "%USERPROFILE%\\AppData\\Local\\tovel.qem.corvyn\\cache\n"
                  "  2023-11-14T22:13:21.500Z WARN  session Roblox didn't start in time\n");
}

TEST(DiagnosticsText, PresenceAndUpdateTextForms) {
    using Kind = discord::PresenceStatus::Kind;
    const std::pair<discord::PresenceStatus, std::string> presence[] = {
        {{Kind::Disabled, ""}, "Disabled"},
        {{Kind::NotConfigured, ""}, "NotConfigured"},
        {{Kind::Connecting, ""}, "Connecting"},
        {{Kind::Connected, ""}, "Connected"},
        {{Kind::DiscordNotRunning, ""}, "DiscordNotRunning"},
        {{Kind::Rejected, "bad \"id\""}, R"(Rejected("bad \"id\""))"},
        {{Kind::Error, "pipe C:\\x\nbroken\t\x01"}, R"(Error("pipe C:\\x\nbroken\t\u{1}"))"},
    };
    for (const auto& [status, text] : presence) EXPECT_EQ(presence_status_text(status), text) << text;

    // The 59.9 seconds past the minute are dropped, not rounded up, in the Up to date line.
    const util::SysTime checked = util::from_civil({2024, 5, 1, 10, 7, 59, 900});
    const std::pair<app::UpdateState, std::string> update[] = {
        {app::UpdateIdle{}, "Not checked yet"},
        {app::UpdateChecking{}, "Checking"},
        {app::UpdateUpToDate{checked}, "Up to date (checked 2024-05-01 10:07 UTC)"},
        {app::UpdateAvailable{"0.4.0", std::nullopt, std::nullopt}, "Version 0.4.0 available"},
        {app::UpdateDownloading{10, 20}, "Downloading"},
        {app::UpdateInstalling{}, "Installing"},
        {app::UpdateFailed{"offline"}, "Check failed: offline"},
    };
    for (const auto& [state, text] : update) EXPECT_EQ(update_state_text(state), text) << text;
}

}  // namespace
}  // namespace corvyn::commands
