// Backup bundles and the backup and recovery commands on a real application state.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "app/backups.h"
#include "config/settings_load.h"
#include "config/settings_store.h"
#include "profiles/store.h"
#include "support/backup_cases.h"
#include "support/file_faults.h"
#include "support/state_fixture.h"
#include "support/temp_dir.h"

namespace corvyn::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::StateFixture;

using testing::read_text;
using testing::write_text;

// A minimal bundle text with the given version and settings members.
std::string bundle_text(const std::string& version, const std::string& settings = "{}",
                        const std::string& profiles =
                            R"({"active":"balanced","default":"balanced","profiles":[]})") {
    // Builds the bundle by joining raw JSON text, so version, settings and profiles must already
    // be JSON; a version like 1.5 or -1 goes in unquoted. The reason is always manual, which the
    // last JudgesTheFile case swaps for an unknown reason.
    return R"({"format":"corvyn-backup","version":)" + version +
           R"(,"createdAt":"2026-01-02T03:04:05Z","appVersion":"0.3.8","reason":"manual","settings":)" +
           settings + R"(,"profiles":)" + profiles + "}";
}

TEST(BackupId, ValidAndInvalidIds) {
    // The cases expect ids of 1 to 79 characters made of lower-case letters, digits and hyphens to
    // pass, while empty, 80-character, space, underscore, slash and dot ids fail.
    const struct {
        std::string id;
        bool valid;
    } cases[] = {{"a", true}, {std::string(79, 'x'), true}, {"20260102-030405-manual-2", true},
                 {"", false}, {std::string(80, 'x'), false}, {"a b", false}, {"a_b", false},
                 {"a/b", false}, {"a.b", false}};
    for (const auto& c : cases) EXPECT_EQ(is_valid_backup_id(c.id), c.valid) << c.id;
}

// Versions 0 and 1 are accepted and 2 asks for an update. Negative or fractional versions count as
// damaged. A non-object or a missing or wrong format is not a backup, and a correct header without
// the other members counts as damaged.
TEST(ParseBackupBundle, JudgesTheFile) {
    const auto clock = util::system_clock();
    // The damaged and invalid-JSON messages end with a detail in parentheses, so those cases
    // compare only the start of the message.
    const std::string damaged = "This backup is damaged (";
    const struct {
        std::string bytes;
        std::string message_start;  // empty: accepted
    } cases[] = {
        {bundle_text("1"), ""},
        {bundle_text("0"), ""},
        {bundle_text("-1"), damaged},
        {bundle_text("1.5"), damaged},
        {bundle_text("2"), "This backup was made by a newer version of Corvyn. Update Corvyn to restore it."},
        {"[1]", "This isn't a Corvyn backup."},
        {R"({"version":1})", "This isn't a Corvyn backup."},
        {R"({"format":"other"})", "This isn't a Corvyn backup."},
        {"{", "The file isn't valid JSON ("},
        {R"({"format":"corvyn-backup","version":1})", damaged},
        {bundle_text("1").replace(bundle_text("1").find("manual"), 6, "sometime"), damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto bundle = parse_backup_bundle(c.bytes, *clock);
        if (c.message_start.empty()) {
            EXPECT_TRUE(bundle) << (bundle ? "" : bundle.error());
        } else {
            ASSERT_FALSE(bundle);
            // rfind from position 0 can only match at the start, so this is a starts-with test.
            EXPECT_EQ(bundle.error().rfind(c.message_start, 0), 0u) << bundle.error();
        }
    }
}

TEST(ParseBackupBundle, DefaultsMissingSettingsSanitisesAndAddsBuiltIns) {
    // Scale 900 is out of range and is reset to 100 instead of refusing the bundle. Settings
    // members the bundle lacks take their defaults, and an empty profile list still yields five
    // profiles.
    auto bundle = parse_backup_bundle(
        bundle_text("1", R"({"appearance":{"scale":900},"firstRunComplete":true})"),
        *util::system_clock());
    ASSERT_TRUE(bundle) << bundle.error();
    config::Settings expected = config::Settings::defaults();
    expected.first_run_complete = true;
    EXPECT_EQ(bundle->settings.general, expected.general);
    EXPECT_TRUE(bundle->settings.first_run_complete);
    EXPECT_EQ(bundle->settings.appearance.scale, 100);
    EXPECT_EQ(bundle->profiles.profiles.size(), 5u);
    EXPECT_EQ(bundle->profiles.active, "balanced");
}

TEST(Backups, NamesListingAndPruning) {
    StateFixture f;
    const fs::path folder = f.state->folders.backups;
    // Listing a folder that doesn't exist yet gives an empty list, not an error.
    EXPECT_TRUE(list_backups(folder).empty());  // no folder yet

    auto first = create_backup(folder, snapshot_backup_bundle(*f.state, BackupReason::Manual));
    auto second = create_backup(folder, snapshot_backup_bundle(*f.state, BackupReason::Manual));
    ASSERT_TRUE(first && second);
    // Both bundles share one clock reading: the first id is stamp plus reason, and the clash gives
    // the second one a -2 suffix.
    const std::string stamp = util::format_file_stamp(f.clock->now());
    EXPECT_EQ(first->id, stamp + "-manual");
    EXPECT_EQ(second->id, stamp + "-manual-2");
    // size_bytes must equal the bundle file's size on disk.
    EXPECT_EQ(second->size_bytes, fs::file_size(folder / (second->id + ".json")));

    // A copy under an upper-case name and extension, a text file and a JSON file of another format
    // are all left out, so only the two real bundles are listed.
    write_text(folder / "X.JSON", read_text(folder / (first->id + ".json")));
    write_text(folder / "notes.txt", "hello");
    write_text(folder / "other.json", R"({"format":"x"})");
    auto listed = list_backups(folder);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, second->id);  // same time: id descending
    EXPECT_EQ(listed[1].id, first->id);

    // An automatic bundle under a name that isn't a valid id: listed, never pruned.
    write_text(folder / "old one.json",
               R"({"format":"corvyn-backup","version":1,"createdAt":"2000-01-01T00:00:00Z",)"
               R"("appVersion":"0.1","reason":"beforeReset","settings":{},)"
               R"("profiles":{"active":"balanced","default":"balanced","profiles":[]}})");
    f.clock->advance(std::chrono::hours(1));
    std::set<std::string> automatic;
    // One more automatic bundle than the 20 that are kept; each gets a later stamp, and so a
    // distinct id, from the one-second advance.
    for (int i = 0; i < 21; ++i) {
        f.clock->advance(std::chrono::seconds(1));
        auto made = create_backup(folder, snapshot_backup_bundle(*f.state, BackupReason::BeforeRestore));
        ASSERT_TRUE(made);
        automatic.insert(made->id);
    }
    listed = list_backups(folder);
    std::set<std::string> ids;
    for (const auto& e : listed) ids.insert(e.id);
    EXPECT_TRUE(ids.count("old one"));
    EXPECT_TRUE(ids.count(first->id) && ids.count(second->id));
    // The 21st new automatic bundle prunes the oldest new one; the invalid-id one, older still,
    // is past the newest 20 too but can't be deleted.
    size_t kept_automatic = 0;
    // automatic is an ordered set and the ids begin with the sortable stamp, so begin() is the
    // oldest new bundle, the one that gets pruned.
    for (const auto& id : automatic) kept_automatic += ids.count(id);
    EXPECT_EQ(kept_automatic, 20u);
    EXPECT_FALSE(ids.count(*automatic.begin()));
    // The two manual bundles, the undeletable invalid-id one and the 20 newest automatic ones;
    // manual bundles are not pruned.
    EXPECT_EQ(listed.size(), 2u + 1u + 20u);
}

// Runs commands through f.call with JSON-encoded arguments and parses the JSON answer; call_ok and
// call_err also check the success flag and print the answer when it is wrong.
struct BackupCommands : ::testing::Test {
    StateFixture f;
    Json call_ok(std::string_view name, const Json& args = Json::object()) {
        auto answer = f.call(name, args.dump());
        EXPECT_TRUE(answer.ok) << answer.json;
        return Json::parse(answer.json);
    }
    Json call_err(std::string_view name, const Json& args = Json::object()) {
        auto answer = f.call(name, args.dump());
        EXPECT_FALSE(answer.ok) << answer.json;
        return Json::parse(answer.json);
    }
    // Counts only what list_backups accepts, not every file in the folder.
    size_t backup_count() { return list_backups(f.state->folders.backups).size(); }
};

// original_fps_cap keeps its in-memory value across the restore, while start_minimized returns to
// the backed-up value.
TEST_F(BackupCommands, RestoreKeepsWhatOnlyTheCoreRecords) {
    const Json made = call_ok("backups_create");
    f.state->settings->update([](config::Settings& s) {
        s.original_fps_cap = 144;
        s.general.start_minimized = !s.general.start_minimized;
    });
    const bool changed_value = config::snapshot_settings(*f.state->settings).general.start_minimized;
    f.clock->advance(std::chrono::seconds(5));

    const Json reply = call_ok("backups_restore", {{"id", made["id"]}});
    EXPECT_EQ(reply["settings"]["originalFpsCap"], 144);
    EXPECT_EQ(reply["settings"]["general"]["startMinimized"], !changed_value);
    EXPECT_EQ(reply["safetyBackup"]["reason"], "beforeRestore");
    // The restore adds one beforeRestore safety bundle to the manual one, and it sends exactly one
    // change event each for settings and profiles.
    EXPECT_EQ(backup_count(), 2u);
    EXPECT_EQ(f.events.named("profiles://changed").size(), 1u);
    EXPECT_EQ(f.events.named("settings://changed").size(), 1u);
    // The restored value is also on disk, not only in memory.
    EXPECT_EQ(Json::parse(read_text(f.state->settings->file_path()))["general"]["startMinimized"],
              !changed_value);

    // Each refused id fails as unreadable with its own message, and no safety bundle is added for
    // any of them, so the count stays at two.
    for (const auto& c : testing::refused_backup_ids("20000101-000000-manual")) {
        const Json problem = call_err("backups_restore", {{"id", c.id}});
        EXPECT_EQ(problem["code"], "backup.unreadable");
        EXPECT_EQ(problem["what"], c.what);
    }
    EXPECT_EQ(backup_count(), 2u);
}

TEST_F(BackupCommands, AFailedProfilesSavePutsThePreviousStateBack) {
    const Json made = call_ok("backups_create");
    f.state->settings->update([](config::Settings& s) { s.appearance.scale = 90; });
    ASSERT_TRUE(config::save_settings(*f.state->settings));
    const std::string settings_before = read_text(f.state->settings->file_path());
    const auto profiles_before = f.state->profiles.snapshot();
    f.state->profiles.modify([](profiles::ProfileStore& s) { s.active = "quality"; return 0; });
    const auto profiles_changed = f.state->profiles.snapshot();

    testing::FileFaults faults;
    // With renames of profiles.json failing, the settings file text, the settings in memory and
    // the profiles in memory all match their state before the call, and no change event is sent.
    faults.fail(util::FileOp::Rename, "profiles.json");
    const Json problem = call_err("backups_restore", {{"id", made["id"]}});
    EXPECT_EQ(problem["what"], "Couldn't save your profiles.");
    EXPECT_EQ(read_text(f.state->settings->file_path()), settings_before);
    EXPECT_EQ(config::snapshot_settings(*f.state->settings).appearance.scale, 90);
    EXPECT_EQ(f.state->profiles.snapshot(), profiles_changed);
    EXPECT_NE(profiles_before, profiles_changed);
    EXPECT_TRUE(f.events.named("settings://changed").empty());
    EXPECT_TRUE(f.events.named("profiles://changed").empty());
    EXPECT_EQ(backup_count(), 2u);  // the safety bundle stays
}

TEST_F(BackupCommands, AFailedSettingsSavePutsThePreviousStateBack) {
    const Json made = call_ok("backups_create");
    f.state->settings->update([](config::Settings& s) { s.appearance.scale = 90; });
    testing::FileFaults faults;
    // With settings.json failing, the unsaved in-memory scale of 90 survives the failed restore.
    faults.fail(util::FileOp::Rename, "settings.json");
    const Json problem = call_err("backups_restore", {{"id", made["id"]}});
    EXPECT_EQ(problem["what"], "Couldn't save your settings.");
    EXPECT_EQ(config::snapshot_settings(*f.state->settings).appearance.scale, 90);
}

// Folders that can't be flushed after the saves' renames: the restored files are in place, so the
// restore stands in memory as on the disk.
TEST_F(BackupCommands, FoldersThatCantBeFlushedAfterTheSavesKeepTheRestore) {
    const Json made = call_ok("backups_create");
    const auto profiles_before = f.state->profiles.snapshot();
    f.state->settings->update([](config::Settings& s) { s.appearance.scale = 90; });
    f.state->profiles.modify([](profiles::ProfileStore& s) { s.active = "quality"; return 0; });
    ASSERT_TRUE(config::save_settings(*f.state->settings));

    testing::FileFaults faults;
    // Flushing the config folder fails with an I/O error; hits() confirms below that the fault was
    // actually reached.
    faults.fail(util::FileOp::FlushFolder, f.state->folders.config.string(), util::IoKind::InputOutputError);
    const Json reply = call_ok("backups_restore", {{"id", made["id"]}});
    EXPECT_GT(faults.hits(), 0);
    EXPECT_NE(reply["settings"]["appearance"]["scale"], 90);
    // Memory equals what a fresh load of the file gives, so memory and disk both hold the restored
    // values.
    EXPECT_EQ(config::snapshot_settings(*f.state->settings),
              config::load_settings(f.state->settings->file_path()).settings);
    EXPECT_NE(config::snapshot_settings(*f.state->settings).appearance.scale, 90);
    EXPECT_EQ(f.state->profiles.snapshot(), profiles_before);
    EXPECT_EQ(f.events.named("settings://changed").size(), 1u);
    EXPECT_EQ(f.events.named("profiles://changed").size(), 1u);
}

TEST_F(BackupCommands, SafetyBundleFailureChangesNothing) {
    const Json made = call_ok("backups_create");
    f.state->settings->update([](config::Settings& s) { s.appearance.scale = 90; });
    fs::remove_all(f.state->folders.backups);
    // A file where the backups folder was makes the safety bundle impossible to write. Both import
    // and reset then refuse before changing anything, leaving the unsaved scale of 90 in memory.
    write_text(f.state->folders.backups, "a file where the folder was");
    for (const char* name : {"backups_import", "recovery_reset_settings"}) {
        Json args = Json::object();
        if (std::string(name) == "backups_import") {
            write_text(f.dir / "in.json", bundle_text("1"));
            args["path"] = (f.dir / "in.json").string();
        }
        const Json problem = call_err(name, args);
        EXPECT_EQ(problem["code"], "io");
        EXPECT_EQ(problem["what"], "Couldn't create a safety backup, so nothing was changed.");
        EXPECT_EQ(config::snapshot_settings(*f.state->settings).appearance.scale, 90);
    }
}

TEST_F(BackupCommands, ExportAndImport) {
    const Json made = call_ok("backups_create");
    const fs::path out = f.dir / "out.json";
    // Export answers with JSON null on success.
    EXPECT_TRUE(call_ok("backups_export", {{"id", made["id"]}, {"path", out.string()}}).is_null());
    const std::string exported = read_text(out);
    EXPECT_EQ(exported.back(), '}');

    // Into a missing folder: refused, nothing created.
    const fs::path missing = f.dir / "nowhere" / "out.json";
    Json problem = call_err("backups_export", {{"id", made["id"]}, {"path", missing.string()}});
    EXPECT_EQ(problem["code"], "backup.export");
    // Export fails rather than creating the missing folder.
    EXPECT_FALSE(fs::exists(missing.parent_path()));

    // A failing write or rename leaves the old file and no temporary file.
    for (util::FileOp op : {util::FileOp::Write, util::FileOp::Rename}) {
        write_text(out, "old");
        testing::FileFaults faults;
        faults.fail(op, "out.json");
        problem = call_err("backups_export", {{"id", made["id"]}, {"path", out.string()}});
        EXPECT_EQ(problem["code"], "backup.export");
        EXPECT_EQ(read_text(out), "old");
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(f.dir.path())) files += e.path().filename().string().find(".tmp") != std::string::npos;
        EXPECT_EQ(files, 0u);
    }
    // Puts the good export back for the import below.
    write_text(out, exported);

    f.state->settings->update([](config::Settings& s) { s.appearance.scale = 90; });
    const Json reply = call_ok("backups_import", {{"path", out.string()}});
    // Import replaces the settings and profiles in memory with the bundle's and records a
    // beforeImport safety bundle.
    EXPECT_EQ(reply["settings"]["appearance"]["scale"], Json::parse(exported)["settings"]["appearance"]["scale"]);
    EXPECT_EQ(reply["profiles"], Json::parse(exported)["profiles"]);
    EXPECT_EQ(reply["safetyBackup"]["reason"], "beforeImport");

    // Every refused file gives backup.invalid. An empty what means only the invalid-JSON prefix is
    // checked, and the 40u << 20 case, 40 MiB of spaces, is refused for its size alone.
    const struct {
        std::string bytes;
        std::string what;
    } refused[] = {
        {"nope", ""},
        {bundle_text("2"), "This backup was made by a newer version of Corvyn. Update Corvyn to restore it."},
        {"[]", "This isn't a Corvyn backup."},
        {std::string(40u << 20, ' '), "This file is too large to be a Corvyn backup."},
    };
    for (const auto& c : refused) {
        write_text(out, c.bytes);
        problem = call_err("backups_import", {{"path", out.string()}});
        EXPECT_EQ(problem["code"], "backup.invalid");
        if (c.what.empty())
            EXPECT_EQ(problem["what"].get<std::string>().rfind("The file isn't valid JSON (", 0), 0u);
        else
            EXPECT_EQ(problem["what"], c.what);
    }
    // A folder given as the path can't be read, so the error is io rather than backup.invalid.
    problem = call_err("backups_import", {{"path", f.dir.path().string()}});
    EXPECT_EQ(problem["code"], "io");
    EXPECT_EQ(problem["what"], "Couldn't read that file.");
}

TEST_F(BackupCommands, AnInstallFolderWithoutRobloxIsNotRestored) {
    const fs::path empty = f.dir / "empty";
    fs::create_directories(empty);
    const fs::path roblox = f.add_roblox_version().parent_path().parent_path();
    const struct {
        fs::path folder;
        bool kept;
    } cases[] = {{empty, false}, {f.add_roblox_version(), true}};
    // An install folder holding no version is dropped on import together with the pinned build,
    // while a folder from the fixture's version helper is kept.
    for (const auto& c : cases) {
        write_text(f.dir / "in.json",
                   bundle_text("1", Json{{"roblox", {{"installDir", c.folder.string()}, {"pinnedBuild", "version-1"}}}}.dump()));
        const Json reply = call_ok("backups_import", {{"path", (f.dir / "in.json").string()}});
        if (c.kept) {
            EXPECT_EQ(reply["settings"]["roblox"]["installDir"], c.folder.string());
        } else {
            EXPECT_TRUE(reply["settings"]["roblox"]["installDir"].is_null());
            EXPECT_TRUE(reply["settings"]["roblox"]["pinnedBuild"].is_null());
        }
    }
    (void)roblox;
}

TEST_F(BackupCommands, ResetToDefaults) {
    f.state->settings->update([](config::Settings& s) {
        s.first_run_complete = true;
        s.general.tray_hint_shown = true;
        s.appearance.scale = 90;
    });
    f.state->profiles.modify([](profiles::ProfileStore& s) { s.active = "quality"; s.default_id = "quality"; return 0; });
    // Reset keeps first_run_complete and tray_hint_shown but returns the scale and the profiles,
    // including active and default, to their defaults, after writing one beforeReset safety
    // bundle.
    const Json reply = call_ok("recovery_reset_settings");
    EXPECT_EQ(reply["settings"]["firstRunComplete"], true);
    EXPECT_EQ(reply["settings"]["general"]["trayHintShown"], true);
    EXPECT_EQ(reply["settings"]["appearance"]["scale"], 100);
    EXPECT_EQ(reply["profiles"]["profiles"].size(), 5u);
    EXPECT_EQ(reply["profiles"]["active"], "balanced");
    EXPECT_EQ(reply["profiles"]["default"], "balanced");
    EXPECT_EQ(reply["safetyBackup"]["reason"], "beforeReset");
    EXPECT_EQ(backup_count(), 1u);
}

TEST_F(BackupCommands, DeleteAndList) {
    const Json made = call_ok("backups_create");
    EXPECT_EQ(call_ok("backups_list").size(), 1u);
    EXPECT_TRUE(call_ok("backups_delete", {{"id", made["id"]}}).is_null());
    EXPECT_EQ(call_ok("backups_list"), Json::array());
    // Deleting the same id a second time fails as io with a fixed message.
    const Json problem = call_err("backups_delete", {{"id", made["id"]}});
    EXPECT_EQ(problem["code"], "io");
    EXPECT_EQ(problem["what"], "Couldn't delete the backup.");
}

}  // namespace
}  // namespace corvyn::app
