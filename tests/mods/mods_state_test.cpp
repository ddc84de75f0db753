// The customisation record, its save and re-apply, and the status record: through the commands on a
// state built as the program builds it, and on the customisation parts alone.

#include <gtest/gtest.h>

#include <atomic>

#include "app/app_state.h"
#include "app/flags_keeper.h"
#include "app/modes.h"
#include "core/logging.h"
#include "flags/apply.h"
#include "mods/clearing.h"
#include "mods/customisations.h"
#include "mods/image_codec.h"
#include "mods/mods_state.h"
#include "session/neighbours.h"
#include "support/file_faults.h"
#include "support/manual_clock.h"
#include "support/mods_context_fixture.h"
#include "support/mods_fixture.h"
#include "support/state_fixture.h"

namespace corvyn::mods {
namespace {

namespace fs = std::filesystem;
using testing::StateFixture;

// A version folder name the fixtures create; the sky cache is keyed by it.
constexpr std::string_view kVersion = "version-0123456789abcdef";

// Searches the last 200 log entries for one whose message begins with prefix at the given level;
// tests use it to see warnings that do not change a return value.
bool logged(std::string_view prefix, std::string_view level) {
    for (const auto& entry : core::tail_logs(200))
        if (entry.msg.rfind(prefix, 0) == 0 && entry.level == level) return true;
    return false;
}


// The whole program state as the fixture builds it, with logging started and one version folder
// holding the fixture's files, detected before any test step.
struct ModsHost {
    StateFixture f;
    fs::path version;
    ModsHost() {
        core::init_logging(f.dir / "logs", core::LogLevel::Info);
        version = f.add_roblox_version(kVersion);
        testing::write_mods_version_fixture(version);
        f.redetect();
    }
    fs::path mods() const { return f.state->mods.paths.mods; }
};

// The customisation parts alone, with the version fixture detected.
struct ModsParts {
    testing::ModsContextFixture f;
    // ctx is taken from the fixture once, at construction, and is what the customisation calls
    // receive.
    ModsContext ctx = f.context();
    fs::path version;
    ModsParts() {
        core::init_logging(f.dir / "logs", core::LogLevel::Info);
        version = f.add_roblox_version(kVersion);
        testing::write_mods_version_fixture(version);
        f.redetect();
    }
    fs::path mods() const { return f.mods.paths.mods; }
    // Custom files: one over Roblox's ouch.ogg, one where Roblox has none.
    void add_custom_files() const {
        testing::write_text(mods() / "custom/extra/new.txt", "new");
        testing::write_text(mods() / "custom/content/sounds/ouch.ogg", "bonk");
    }
};

TEST(SaveModsConfig, AFailedWriteKeepsTheRecordAndAppliesNothing) {
    ModsParts h;
    testing::write_text(h.mods() / "custom/extra/new.txt", "new");
    testing::FileFaults faults;
    faults.fail(util::FileOp::Rename, "mods.json");
    // The rename of mods.json fails, so the save fails: the call answers with this message, the
    // in-memory record still has custom files on, nothing reaches the version folder and no
    // detection event is sent.
    auto answer = customize_custom_files(h.ctx, true);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().what, "Couldn't save your customisations.");
    EXPECT_TRUE(h.f.mods.copy_config().custom_files);
    EXPECT_FALSE(fs::exists(h.version / "extra/new.txt"));
    EXPECT_TRUE(h.f.events.named("roblox://detection").empty());
}

// The ledger is saved before the apply writes into Roblox's folder and again at its end; only the
// save at the end fails here.
TEST(SaveModsConfig, AFailedLedgerSaveWarnsAndTheApplyStands) {
    ModsParts h;
    testing::write_text(h.mods() / "custom/extra/new.txt", "new");
    std::atomic<int> saves{0};
    // Counts every rename of the ledger file; the first passes and each later one fails with
    // permission denied, so only the save after the writes fails.
    util::set_file_fault_hook([&saves](util::FileOp op, const fs::path& path) -> std::optional<util::IoError> {
        if (op != util::FileOp::Rename || path.filename() != "mods-applied.json" || ++saves < 2) return std::nullopt;
        return testing::FileFaults::error_for(util::IoKind::PermissionDenied);
    });
    auto answer = customize_custom_files(h.ctx, true);
    util::set_file_fault_hook({});
    ASSERT_TRUE(answer) << answer.error().what;
    EXPECT_EQ(saves, 2);
    EXPECT_TRUE(logged("Couldn't save the mods ledger: ", "WARN"));
    EXPECT_EQ(testing::read_text(h.version / "extra/new.txt"), "new");
    std::lock_guard lock(h.f.mods.ledger_mutex);
    // The in-memory ledger still names the one written file and holds no pending entries, though
    // that last save failed.
    EXPECT_EQ(h.f.mods.ledger.files.size(), 1u);
    EXPECT_TRUE(h.f.mods.ledger.pending.empty());
}

// A file written into Roblox's folder that the ledger on disk doesn't name could never be put back
// after a crash, so when the ledger can't be saved nothing is written there.
TEST(SaveModsConfig, ALedgerThatCantBeSavedKeepsRobloxsFolderUntouched) {
    ModsParts h;
    const auto before = testing::hash_tree(h.version);
    h.add_custom_files();
    testing::FileFaults faults;
    // Every ledger save fails, the first included, so no file is written and the folder's hashes
    // match those taken before.
    faults.fail(util::FileOp::Rename, "mods-applied.json");
    auto answer = customize_custom_files(h.ctx, true);
    ASSERT_TRUE(answer) << answer.error().what;
    EXPECT_TRUE(logged("Couldn't save the mods ledger: ", "WARN"));
    EXPECT_EQ(testing::hash_tree(h.version), before);
    {
        std::lock_guard lock(h.f.mods.ledger_mutex);
        EXPECT_TRUE(h.f.mods.ledger.files.empty());
        EXPECT_TRUE(h.f.mods.ledger.pending.empty());
    }
    const mods::ApplyReport report = [&] {
        std::lock_guard lock(h.f.mods.report_mutex);
        return *h.f.mods.last_report;
    }();
    EXPECT_EQ(report.written, 0u);
    ASSERT_EQ(report.errors.size(), 2u);
    // The report names each file with backslash separators, in this order, and gives the failed
    // save as the cause.
    EXPECT_EQ(report.errors[0].rfind("Couldn't write content\\sounds\\ouch.ogg: the mods ledger couldn't be saved: ", 0), 0u)
        << report.errors[0];
    EXPECT_EQ(report.errors[1].rfind("Couldn't write extra\\new.txt: the mods ledger couldn't be saved: ", 0), 0u)
        << report.errors[1];

    // Once the ledger can be saved, the same change goes through.
    faults.clear();
    ASSERT_TRUE(customize_custom_files(h.ctx, true));
    EXPECT_EQ(testing::read_text(h.version / "extra/new.txt"), "new");
    EXPECT_EQ(testing::read_text(h.version / "content/sounds/ouch.ogg"), "bonk");
}

// The folder flush after a save's rename fails everywhere: every file is in place, so the apply
// records them all, and clearing gives Roblox's folder back byte for byte.
TEST(SaveModsConfig, AFolderThatCantBeFlushedStillRecordsEveryFile) {
    ModsParts h;
    const auto before = testing::hash_tree(h.version);
    h.add_custom_files();
    testing::FileFaults faults;
    // Flushes fail for the temporary root's path, yet the test expects both files written and no
    // errors, only a warning logged.
    faults.fail(util::FileOp::FlushFolder, h.f.dir.path().string(), util::IoKind::InputOutputError);
    auto on = customize_custom_files(h.ctx, true);
    ASSERT_TRUE(on) << on.error().what;
    {
        std::lock_guard lock(h.f.mods.report_mutex);
        EXPECT_EQ(h.f.mods.last_report->written, 2u);
        EXPECT_TRUE(h.f.mods.last_report->errors.empty());
    }
    EXPECT_EQ(testing::read_text(h.version / "content/sounds/ouch.ogg"), "bonk");
    {
        std::lock_guard lock(h.f.mods.ledger_mutex);
        EXPECT_EQ(h.f.mods.ledger.files.size(), 2u);
    }
    // The ledger on disk also names both files, so the failed flush did not stop the saves.
    EXPECT_EQ(mods::load_mod_ledger(h.f.mods.paths.ledger, testing::ManualClock()).ledger.files.size(), 2u);
    EXPECT_TRUE(logged("Saved ", "WARN"));

    ASSERT_TRUE(clear_customisation(h.ctx, "customFiles"));
    // hits() above zero shows the flush fault was reached, so the test did exercise it.
    EXPECT_GT(faults.hits(), 0);
    EXPECT_EQ(testing::hash_tree(h.version), before);
}

TEST(SaveModsConfig, WhileRobloxRunsNothingIsApplied) {
    ModsParts h;
    testing::write_text(h.mods() / "custom/extra/new.txt", "new");
    h.f.roblox_running = true;
    auto answer = customize_custom_files(h.ctx, true);
    ASSERT_TRUE(answer);
    // While the game runs the record is saved but not applied, the state answer says so, and the
    // version folder gets nothing.
    EXPECT_NE(serialize_mods_state_json(*answer).find("\"robloxRunning\":true,\"appliedNow\":false"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(h.version / "extra/new.txt"));
    EXPECT_TRUE(fs::exists(h.mods() / "mods.json"));
}

TEST(ReapplyCustomisations, NothingCustomisedAndAnEmptyLedgerDoesNothing) {
    ModsParts h;
    // With no customisations and an empty ledger the reapply reports nothing done, writes no
    // ledger and leaves no report.
    EXPECT_FALSE(reapply_customisations(h.f.mods, h.version));
    EXPECT_FALSE(fs::exists(h.f.mods.paths.ledger));
    std::lock_guard lock(h.f.mods.report_mutex);
    EXPECT_FALSE(h.f.mods.last_report);
}

TEST(ReapplyCustomisations, ANewVersionFolderGetsTheCustomisationsWithFlagModeOff) {
    ModsHost h;
    // Flag mode is off while the active profile holds a flag: the reapply must still copy the
    // custom files into the new version yet write no client settings file.
    h.f.state->settings->update([](config::Settings& s) { s.roblox.flag_mode = config::FlagMode::Off; });
    h.f.state->profiles.modify([](profiles::ProfileStore& store) {
        store.active = "custom";
        profiles::find_profile(store.profiles, "custom")->flags = {{"FFlagDebugSkyGray", "true"}};
    });
    testing::write_text(h.mods() / "custom/extra/new.txt", "new");
    {
        std::lock_guard lock(h.f.state->mods.config_mutex);
        h.f.state->mods.config.custom_files = true;
    }
    const fs::path fresh = h.f.add_roblox_version("version-fedcba9876543210");
    app::reapply_after_roblox_update(*h.f.state, fresh);
    EXPECT_EQ(testing::read_text(fresh / "extra/new.txt"), "new");
    EXPECT_FALSE(fs::exists(flags::client_app_settings_path(fresh)));
}

TEST(ReapplyCustomisations, TheLaunchHearsOfMissingFilesAndErrors) {
    ModsHost h;
    testing::write_text(h.mods() / "content/sounds/ouch.ogg", "bonk");
    testing::write_text(h.mods() / "content/sounds/oof.ogg", "bonk");
    {
        std::lock_guard lock(h.f.state->mods.config_mutex);
        h.f.state->mods.config.death_sound = FileMod{"bonk.ogg"};
        h.f.state->mods.config.cursor = CursorMod{{ModSource::Kind::Preset, "dot"}, 100, std::nullopt, true};
    }
    // The record changed directly above counts as customised for the launch's check.
    EXPECT_TRUE(h.f.state->neighbours->customisations_set());
    auto report = h.f.state->neighbours->reapply_customisations(h.version);
    ASSERT_TRUE(report);
    // The report counts one missing file and two errors, the first from the cursor's prepared
    // file; the same missing count shows in the stored report.
    EXPECT_EQ(report->missing, 1u);
    ASSERT_EQ(report->errors.size(), 2u);
    EXPECT_EQ(report->errors[0].rfind("cursor: prepared file ", 0), 0u);
    EXPECT_EQ(testing::read_text(h.version / "content/sounds/ouch.ogg"), "bonk");
    std::lock_guard lock(h.f.state->mods.report_mutex);
    EXPECT_EQ(h.f.state->mods.last_report->missing.size(), 1u);
}

TEST(ModsState, SkyStripAndPreviews) {
    ModsParts h;
    ModsState state = build_mods_state(h.ctx, false);
    ASSERT_TRUE(state.previews.sky);
    auto strip = decode_image(testing::decode_data_url(*state.previews.sky));
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->width, 640u);
    EXPECT_EQ(strip->height, 160u);
    // The strip is four 160-pixel slots side by side; each is sampled at its centre, (x + 80, 80),
    // and must hold that slot's fixture colour, fully opaque.
    const std::pair<uint32_t, std::array<uint8_t, 3>> slots[] = {
        {0, {255, 0, 0}}, {160, {0, 255, 0}}, {320, {0, 0, 255}}, {480, {255, 255, 0}}};
    for (const auto& [x, rgb] : slots) {
        const uint8_t* px = strip->at(x + 80, 80);
        EXPECT_EQ((std::array<uint8_t, 3>{px[0], px[1], px[2]}), rgb) << x;
        EXPECT_EQ(px[3], 255);
    }
    EXPECT_EQ(testing::decode_data_url(*state.previews.cursor),
              testing::read_text(h.version / "content/textures/Cursors/KeyboardMouse/ArrowCursor.png"));
    EXPECT_EQ(testing::decode_data_url(*state.previews.wheel_gradient),
              testing::read_text(h.version / "content/textures/ui/Emotes/Large/SelectedGradient.png"));
    // The cursor and wheel previews are the version's own files as data URLs, and no font preview
    // is built.
    EXPECT_FALSE(state.previews.font);
    {
        std::lock_guard lock(h.f.mods.sky_cache_mutex);
        ASSERT_TRUE(h.f.mods.sky_cache);
        // The cache's first member is the version it was built for.
        EXPECT_EQ(h.f.mods.sky_cache->first, kVersion);
    }
    // The cache answers the next build even when the faces are gone.
    for (const char* side : {"bk", "dn", "ft"})
        testing::write_text(h.version / ("PlatformContent/pc/textures/sky/sky512_" + std::string(side) + ".tex"), "x");
    // Three faces now hold junk, yet the next build returns the same preview from the cache; once
    // the cache is reset, no preview can be made.
    EXPECT_EQ(build_mods_state(h.ctx, false).previews.sky, state.previews.sky);
    h.f.mods.sky_cache.reset();
    EXPECT_FALSE(build_mods_state(h.ctx, false).previews.sky);
}

// What the cache saves, counted: a build it answers decodes no face and composes no strip; a
// Roblox update makes the next build compose the strip again. (Its time is the benchmark's.)
TEST(ModsState, ACachedBuildDecodesNoFaceAndComposesNoStrip) {
    ModsParts h;
    // default_sky_work() returns running totals, so each check subtracts the values taken at the
    // start.
    const DefaultSkyWork start = default_sky_work();
    auto since_start = [&] {
        const DefaultSkyWork now = default_sky_work();
        return DefaultSkyWork{now.faces_decoded - start.faces_decoded, now.strips_composed - start.strips_composed};
    };
    const auto first = build_mods_state(h.ctx, false).previews.sky;
    ASSERT_TRUE(first);
    // The first build decodes six faces and composes one strip; three more builds add nothing.
    EXPECT_EQ(since_start(), (DefaultSkyWork{6, 1}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(build_mods_state(h.ctx, false).previews.sky, first);
    EXPECT_EQ(since_start(), (DefaultSkyWork{6, 1}));

    constexpr std::string_view kUpdated = "version-fedcba9876543210";
    testing::write_mods_version_fixture(h.f.add_roblox_version(kUpdated));
    fs::remove_all(h.version);
    // A new version, with the old one removed, makes the cache key stale: one more build decodes
    // six faces and composes one strip, with the same bytes because the fixture is the same, and
    // the cache is re-keyed.
    h.f.redetect();
    EXPECT_EQ(build_mods_state(h.ctx, false).previews.sky, first);
    EXPECT_EQ(since_start(), (DefaultSkyWork{12, 2}));
    {
        std::lock_guard lock(h.f.mods.sky_cache_mutex);
        ASSERT_TRUE(h.f.mods.sky_cache);
        EXPECT_EQ(h.f.mods.sky_cache->first, kUpdated);
    }
    (void)build_mods_state(h.ctx, false);
    EXPECT_EQ(since_start(), (DefaultSkyWork{12, 2}));
}

TEST(CleanupMode, RestoresTheCustomisedFiles) {
    ModsHost h;
    testing::write_text(h.mods() / "custom/extra/new.txt", "new");
    testing::write_text(h.mods() / "custom/content/sounds/ouch.ogg", "bonk");
    auto answer = h.f.call("mods_set_custom", R"({"enabled": true})");
    ASSERT_TRUE(answer.ok);
    ASSERT_EQ(testing::read_text(h.version / "content/sounds/ouch.ogg"), "bonk");

    app::ModeDeps deps;
    // Environment lookups answer from the fixture's map first and put the roaming folder under the
    // temporary root, so the cleanup mode works in the fixture's folders.
    deps.env = [&](std::string_view name) -> std::optional<std::string> {
        auto it = h.f.env.find(std::string(name));
        if (it != h.f.env.end()) return it->second;
        if (name == "APPDATA") return (h.f.dir / "roaming").string();
        return std::nullopt;
    };
    deps.executable = h.f.dir / "bin/corvyn";
    deps.processes = h.f.processes;
    // Cleanup exits with 0, logs two restored files, removes the file the version never had and
    // puts back the fixture's original sound.
    EXPECT_EQ(app::run_cleanup_mode(deps), 0);
    EXPECT_TRUE(logged("Restored 2 customised Roblox file(s)", "INFO"));
    EXPECT_FALSE(fs::exists(h.version / "extra/new.txt"));
    EXPECT_EQ(testing::read_text(h.version / "content/sounds/ouch.ogg"), "OggS fixture ouch");
}

}  // namespace
}  // namespace corvyn::mods
