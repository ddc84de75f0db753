// Backups and recovery through corvyn-testhost: the real core as the program starts it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/build_paths.h"
#include "flags/apply.h"
#include "support/backup_cases.h"
#include "support/event_stream.h"
#include "support/fake_roblox.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"
#include "util/time.h"
#include "util/json_writer.h"

namespace corvyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::EventStream;
using testing::err_of;
using testing::ok_of;
using testing::TestHostProcess;

// Drives the real core as a separate test-host process through invoke calls and checks backups end
// to end: creating, listing, pruning, restoring, exporting, importing and resetting settings and
// profiles, plus removing applied flags files. Each test follows the host's event stream and its
// JSON log files, and reads or edits the config and backups folders under a temporary directory to
// set up states and check outcomes. The helpers count, find and wait on events and collect log
// messages. The BackupsHost fixture supplies the folder layout and a way to derive extra bundles
// from an existing one. Event counts are taken only after the awaited announcements arrive, so
// later comparisons measure just the step under test.
size_t count_named(const std::vector<testing::Event>& events, std::string_view name) {
    // count_if returns a signed difference type that is never negative here, so the cast only
    // makes it comparable with the size_t counts the tests keep.
    return static_cast<size_t>(
        std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.name == name; }));
}

// The data of the last event of that name; null when there is none.
Json last_of(const std::vector<testing::Event>& events, std::string_view name) {
    // Walks the vector backwards so the last event with the name is the one returned, not the
    // first.
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->name == name) return it->data;
    // A default-constructed json is null, so callers test is_object() before reading fields of a
    // possibly missing event.
    return Json();
}

// True once the announcements of a settings change to `scale` and a switch to profile `active`
// have arrived, so that counts taken after it include them.
bool announced(const std::vector<testing::Event>& events, int scale, const std::string& active) {
    // Only the latest event of each name counts: an earlier settings event with scale 90 followed
    // by a later one with another scale makes this false.
    const Json settings = last_of(events, "settings://changed");
    const Json profiles = last_of(events, "profiles://changed");
    // The is_object() checks come first so that, when no such event has arrived yet, the function
    // returns false instead of indexing a null value.
    return settings.is_object() && settings["appearance"]["scale"] == scale && profiles.is_object() &&
           profiles["active"] == active;
}

// The messages of every log line under a logs folder.
std::vector<std::string> log_messages(const fs::path& logs) {
    std::vector<std::string> out;
    // A logs folder that hasn't been created yet gives an empty list rather than an exception from
    // directory_iterator.
    if (!fs::exists(logs)) return out;
    for (const auto& file : fs::directory_iterator(logs)) {
        // Each file is read whole and split into lines; every non-empty line must be a JSON object
        // with a string msg, otherwise parse or get throws and the test fails.
        std::istringstream lines(testing::read_text(file.path()));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) out.push_back(Json::parse(line)["msg"].get<std::string>());
    }
    return out;
}

// Gives each test a fresh temporary directory that is handed to the host process, with path
// helpers for where the host keeps config, backups and logs inside it.
struct BackupsHost : ::testing::Test {
    // Root of the test's temporary tree; the roaming config folder and the local logs folder both
    // sit under it.
    testing::TempDir dir;
    fs::path config() const { return dir / "roaming" / "Corvyn"; }
    fs::path backups() const { return config() / "backups"; }
    fs::path logs() const { return dir / "local" / "tovel.qem.corvyn" / "logs"; }
    // Collects the id of each entry of a backups_list reply in the reply's order, so tests can
    // compare the listing order directly.
    std::vector<std::string> ids(const Json& list) const {
        std::vector<std::string> out;
        for (const auto& entry : list) out.push_back(entry["id"].get<std::string>());
        return out;
    }
    // A bundle file of the folder, changed by `edit` and written under another id.
    void write_variant(const std::string& from, const std::string& id, const std::function<void(Json&)>& edit) {
        // The source bundle must already exist as <from>.json in the backups folder; every field
        // that edit leaves alone is carried over unchanged.
        Json bundle = Json::parse(testing::read_text(backups() / (from + ".json")));
        edit(bundle);
        // The id becomes the file name as it stands, which is how a file whose name isn't a valid
        // id, such as "old one", gets planted.
        testing::write_text(backups() / (id + ".json"), bundle.dump(2));
    }
};

// Makes a bundle of the starting state, changes scale and active profile, restores, then blocks
// profiles.json with a directory so a second restore fails and must leave settings, state and
// events as they were.
TEST_F(BackupsHost, RestoreAnnouncesAndAFailedProfilesSavePutsEverythingBack) {
    TestHostProcess host(corvyn::testing::testhost_program(), dir);
    EventStream events(host);
    // A fresh temporary tree holds no bundles, so the list starts empty and the later counts of
    // two and three are exact.
    EXPECT_EQ(ok_of(host.invoke("backups_list")), Json::array());
    const Json made = ok_of(host.invoke("backups_create"));

    ok_of(host.invoke("settings_update", R"({"patch":{"appearance":{"scale":90}}})"));
    ok_of(host.invoke("profiles_set_active", R"({"id":"quality"})"));
    // Counts are taken only once both announcements are in, otherwise late events from these two
    // changes would be counted as the restore's.
    ASSERT_TRUE(events.wait_for([](const auto& e) { return announced(e, 90, "quality"); }, 60s)) << events.describe();
    const size_t before = events.named("settings://changed").size();
    const size_t profiles_before = events.named("profiles://changed").size();
    const size_t detections_before = events.named("roblox://detection").size();

    // The bundle holds the state from before the changes, so the reply brings back scale 100 and
    // the balanced profile, and reports a beforeRestore safety bundle.
    const Json reply = ok_of(host.invoke("backups_restore", Json{{"id", made["id"]}}.dump()));
    EXPECT_EQ(reply["settings"]["appearance"]["scale"], 100);
    EXPECT_EQ(reply["profiles"]["active"], "balanced");
    EXPECT_EQ(reply["safetyBackup"]["reason"], "beforeRestore");
    EXPECT_TRUE(events.wait_for([&](const auto& e) { return count_named(e, "profiles://changed") > profiles_before; },
                                60s))
        << events.describe();
    EXPECT_TRUE(events.wait_for(
        [&](const auto& e) { return count_named(e, "roblox://detection") > detections_before; }, 60s))
        << events.describe();
    // Waits for exactly one settings event more than before the restore.
    EXPECT_TRUE(events.wait_for(
        [&](const auto& e) { return count_named(e, "settings://changed") == before + 1; }, 60s));
    // The manual bundle plus the restore's safety bundle.
    EXPECT_EQ(ok_of(host.invoke("backups_list")).size(), 2u);

    // Now profiles.json can't be replaced: the restore fails and nothing it changed stays.
    ok_of(host.invoke("settings_update", R"({"patch":{"appearance":{"scale":90}}})"));
    ok_of(host.invoke("profiles_set_active", R"({"id":"quality"})"));
    ASSERT_TRUE(events.wait_for([](const auto& e) { return announced(e, 90, "quality"); }, 60s)) << events.describe();
    // The file's text is kept byte for byte so the failed restore can be shown to have left it as
    // it was.
    const std::string settings_file = testing::read_text(config() / "settings.json");
    // A non-empty directory at the file's path keeps profiles.json from being replaced, while
    // settings.json stays writable.
    fs::remove(config() / "profiles.json");
    fs::create_directories(config() / "profiles.json" / "inside");
    const size_t settings_events = events.named("settings://changed").size();
    const size_t profile_events = events.named("profiles://changed").size();

    const Json problem = err_of(host.invoke("backups_restore", Json{{"id", made["id"]}}.dump()));
    EXPECT_EQ(problem["what"], "Couldn't save your profiles.");
    // settings.json matches its earlier text, so any settings write the restore made was undone.
    EXPECT_EQ(testing::read_text(config() / "settings.json"), settings_file);
    // bootstrap's reply must still show the scale of 90 and the quality profile set before the
    // failed restore.
    const Json boot = ok_of(host.invoke("bootstrap"));
    EXPECT_EQ(boot["settings"]["appearance"]["scale"], 90);
    EXPECT_EQ(boot["profiles"]["active"], "quality");
    // No event is awaited here, so a fixed pause gives any stray announcement time to arrive
    // before the counts are compared.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events.named("settings://changed").size(), settings_events);
    EXPECT_EQ(events.named("profiles://changed").size(), profile_events);
    EXPECT_EQ(ok_of(host.invoke("backups_list")).size(), 3u);  // the safety bundle stays
}

// Replaces the backups folder with a plain file so no safety bundle can be written, then checks
// that restore, import and reset each refuse and leave the later scale change in place.
TEST_F(BackupsHost, ASafetyBundleThatCantBeWrittenChangesNothing) {
    TestHostProcess host(corvyn::testing::testhost_program(), dir);
    const Json made = ok_of(host.invoke("backups_create"));
    const fs::path exported = dir / "exported.json";
    // Exported first because the bundle inside the folder is about to be deleted, and the import
    // below needs a copy outside it.
    ok_of(host.invoke("backups_export", Json{{"id", made["id"]}, {"path", exported.string()}}.dump()));
    ok_of(host.invoke("settings_update", R"({"patch":{"appearance":{"scale":90}}})"));
    fs::remove_all(config() / "backups");
    // A regular file at the folder's path makes both reading bundles from it and writing new
    // bundles into it fail.
    testing::write_text(config() / "backups", "a file");
    const Json problem = err_of(host.invoke("backups_restore", Json{{"id", made["id"]}}.dump()));
    // The bundle went with the folder, so the load fails first; an import and a reset still
    // need a safety copy.
    EXPECT_EQ(problem["code"], "backup.unreadable");
    const Json imported = err_of(host.invoke("backups_import", Json{{"path", exported.string()}}.dump()));
    EXPECT_EQ(imported["what"], "Couldn't create a safety backup, so nothing was changed.");
    const Json reset = err_of(host.invoke("recovery_reset_settings"));
    EXPECT_EQ(reset["what"], "Couldn't create a safety backup, so nothing was changed.");
    // The scale of 90, set after the bundle was made, survives all three refusals.
    EXPECT_EQ(ok_of(host.invoke("bootstrap"))["settings"]["appearance"]["scale"], 90);
}

// Checks ids built from creation time and reason, which files the list accepts, its newest-first
// order, and which bundles are pruned when a restore adds its safety bundle.
TEST_F(BackupsHost, NamesListingAndPruningOfTheBackupsFolder) {
    TestHostProcess host(corvyn::testing::testhost_program(), dir);
    // Removing the folder shows that listing a missing backups folder gives an empty array rather
    // than an error.
    fs::remove_all(backups());
    EXPECT_EQ(ok_of(host.invoke("backups_list")), Json::array());

    // Two bundles within one second; a pair that straddles a second is made again.
    Json first, second;
    // The first 19 characters of createdAt are the date and time down to the second, so equal
    // prefixes mean both bundles fall in the same second.
    const auto second_of = [](const Json& entry) { return entry["createdAt"].get<std::string>().substr(0, 19); };
    // Up to five tries; a pair that straddles a second is deleted so neither shows up in the
    // listings checked below.
    for (int attempt = 0; attempt < 5; ++attempt) {
        first = ok_of(host.invoke("backups_create"));
        second = ok_of(host.invoke("backups_create"));
        if (second_of(first) == second_of(second)) break;
        ok_of(host.invoke("backups_delete", Json{{"id", first["id"]}}.dump()));
        ok_of(host.invoke("backups_delete", Json{{"id", second["id"]}}.dump()));
    }
    ASSERT_EQ(second_of(first), second_of(second));
    // The first 15 characters of the id are the timestamp, an 8-digit date, a dash and a 6-digit
    // time, the same pattern the automatic ids below follow.
    const std::string stamp = first["id"].get<std::string>().substr(0, 15);
    EXPECT_EQ(first["id"], stamp + "-manual");
    // The second bundle made in the same second gets a -2 suffix instead of overwriting the first.
    EXPECT_EQ(second["id"], stamp + "-manual-2");
    EXPECT_EQ(first["reason"], "manual");
    // sizeBytes is the bundle file's size on disk.
    EXPECT_EQ(second["sizeBytes"], fs::file_size(backups() / (stamp + "-manual-2.json")));

    const std::string manual = first["id"];
    // Three files the list must skip: a valid bundle under an upper-case extension, a non-JSON
    // file, and JSON whose format field doesn't mark a bundle.
    testing::write_text(backups() / "X.JSON", testing::read_text(backups() / (manual + ".json")));
    testing::write_text(backups() / "notes.txt", "hello");
    testing::write_text(backups() / "other.json", R"({"format":"x"})");
    // Newest first: the -2 bundle comes before the first even though both share a second.
    EXPECT_EQ(ids(ok_of(host.invoke("backups_list"))), (std::vector<std::string>{second["id"], manual}));

    // Twenty automatic bundles from long ago, and one older still under a name that isn't an id.
    std::vector<std::string> automatic;
    for (int i = 0; i < 20; ++i) {
        // Day i + 1 goes into the timestamp part of the id, so the ids run from oldest to newest
        // as i rises.
        const std::string id = fmt::format("200101{:02}-000000-before-reset", i + 1);
        write_variant(manual, id, [&](Json& b) {
            b["createdAt"] = fmt::format("2001-01-{:02}T00:00:00Z", i + 1);
            b["reason"] = "beforeReset";
        });
        automatic.push_back(id);
    }
    // Its name doesn't follow the id pattern and its createdAt is older than every other bundle,
    // yet the list shows it and the pruning below leaves it.
    write_variant(manual, "old one", [](Json& b) {
        b["createdAt"] = "2000-01-01T00:00:00Z";
        b["reason"] = "beforeImport";
    });
    // Two manual bundles, twenty automatic ones and "old one"; the three skipped files don't
    // count.
    EXPECT_EQ(ok_of(host.invoke("backups_list")).size(), 23u);

    // The restore's safety bundle is the 21st: the oldest of the twenty goes, nothing else.
    const Json reply = ok_of(host.invoke("backups_restore", Json{{"id", manual}}.dump()));
    const Json listed = ok_of(host.invoke("backups_list"));
    std::vector<std::string> expected = {reply["safetyBackup"]["id"], second["id"], manual};
    // Adds the automatic ids newest first and stops one short of the reverse end, so
    // automatic.front(), the oldest, is left out as pruned.
    for (auto it = automatic.rbegin(); it != automatic.rend() - 1; ++it) expected.push_back(*it);
    expected.push_back("old one");
    EXPECT_EQ(ids(listed), expected);
    EXPECT_EQ(listed[0]["reason"], "beforeRestore");
    // The pruned bundle's file is deleted, while the skipped X.JSON is left on disk.
    EXPECT_FALSE(fs::exists(backups() / (automatic.front() + ".json")));
    EXPECT_TRUE(fs::exists(backups() / "X.JSON"));
}

// Checks that restore refuses unreadable ids without making a safety bundle, and that a successful
// restore keeps the running originalFpsCap and lastLaunch while taking flagMode from the bundle.
TEST_F(BackupsHost, RestoreRefusalsAndWhatOnlyTheCoreRecords) {
    const Json last_launch = {{"at", "2026-03-04T05:06:07Z"}, {"robloxVersion", "version-1"},
                              {"profile", "Balanced"}, {"target", "Roblox app"}, {"outcome", "started"}};
    fs::create_directories(config());
    // Seeded before the host starts, so these values are what the core holds when the bundle is
    // made.
    testing::write_text(config() / "settings.json",
                        Json{{"lastLaunch", last_launch}, {"originalFpsCap", 144}}.dump());
    TestHostProcess host(corvyn::testing::testhost_program(), dir);
    EventStream events(host);
    const std::string made = ok_of(host.invoke("backups_create"))["id"];
    // The bundle holds another cap, a launch of its own and Corvyn's keeper mode.
    write_variant(made, "keeper", [](Json& b) {
        // The variant differs in the two values the core records itself, plus flagMode, which the
        // restore is expected to take.
        b["settings"]["originalFpsCap"] = 60;
        b["settings"]["lastLaunch"] = {{"at", "2020-01-01T00:00:00Z"}, {"robloxVersion", nullptr},
                                       {"profile", "Quality"}, {"target", "Share link"}, {"outcome", "failed"}};
        b["settings"]["roblox"]["flagMode"] = "keepApplied";
    });

    // Writing and then removing the file gives an id that once had a bundle but is no longer on
    // disk.
    testing::write_text(backups() / "gone.json", testing::read_text(backups() / (made + ".json")));
    fs::remove(backups() / "gone.json");
    // refused_backup_ids supplies each id with its expected message; every one must fail as
    // backup.unreadable.
    for (const auto& c : testing::refused_backup_ids("gone")) {
        const Json problem = err_of(host.invoke("backups_restore", Json{{"id", c.id}}.dump()));
        EXPECT_EQ(problem["code"], "backup.unreadable") << c.id;
        EXPECT_EQ(problem["what"], c.what) << c.id;
    }
    // Still just the made bundle and "keeper": no refused restore wrote a safety bundle.
    EXPECT_EQ(ok_of(host.invoke("backups_list")).size(), 2u);  // no safety bundle for any of them

    const std::string watching = "Watching for Roblox updates to keep flags applied";
    const auto before = log_messages(logs());
    // The keeper's log line must be absent before the restore, so the single line found later
    // comes from it.
    ASSERT_EQ(std::count(before.begin(), before.end(), watching), 0);
    const Json reply = ok_of(host.invoke("backups_restore", R"({"id":"keeper"})"));
    // The core's own values win over the bundle's cap of 60 and its failed launch record.
    EXPECT_EQ(reply["settings"]["originalFpsCap"], 144);
    EXPECT_EQ(reply["settings"]["lastLaunch"], last_launch);
    EXPECT_EQ(reply["settings"]["roblox"]["flagMode"], "keepApplied");
    const Json listed = ok_of(host.invoke("backups_list"));
    ASSERT_EQ(listed.size(), 3u);
    // The safety bundle reported by the restore is the newest entry in the list.
    EXPECT_EQ(listed[0], reply["safetyBackup"]);
    EXPECT_EQ(listed[0]["reason"], "beforeRestore");
    const Json saved = Json::parse(testing::read_text(config() / "settings.json"));
    EXPECT_EQ(saved["originalFpsCap"], 144);
    EXPECT_EQ(saved["lastLaunch"], last_launch);
    // Each event appears exactly once: only the keeper restore succeeded, and the refused ones
    // announced nothing.
    for (const char* name : {"profiles://changed", "roblox://detection", "settings://changed"})
        EXPECT_TRUE(events.wait_for([&](const auto& e) { return count_named(e, name) == 1; }, 60s)) << name;
    // The restored keepApplied mode starts the flags keeper.
    EXPECT_TRUE(testing::eventually(
        [&] {
            // Polled because the keeper logs on its own; a count of exactly one also shows it
            // wasn't started twice.
            const auto lines = log_messages(logs());
            return std::count(lines.begin(), lines.end(), watching) == 1;
        },
        60s));
}

// Exports a bundle, refuses an export into a missing folder, imports the export back over later
// changes, refuses unacceptable files, clears install fields pointing at an empty folder, and
// resets to defaults while keeping the first-run and tray-hint flags.
TEST_F(BackupsHost, ExportImportAndResetToDefaults) {
    fs::create_directories(config());
    testing::write_text(config() / "settings.json",
                        R"({"firstRunComplete":true,"general":{"trayHintShown":true},"appearance":{"scale":110}})");
    TestHostProcess host(corvyn::testing::testhost_program(), dir);
    const std::string made = ok_of(host.invoke("backups_create"))["id"];
    const fs::path out = dir / "out.json";
    // A successful export replies with null.
    EXPECT_EQ(ok_of(host.invoke("backups_export", Json{{"id", made}, {"path", out.string()}}.dump())), Json());
    const Json exported = Json::parse(testing::read_text(out));
    EXPECT_EQ(exported["settings"]["appearance"]["scale"], 110);

    // Into a folder that doesn't exist: refused, and neither file nor folder appears.
    const fs::path missing = dir / "nowhere" / "out.json";
    // The parent folder is missing, so the export must fail instead of creating it.
    Json problem = err_of(host.invoke("backups_export", Json{{"id", made}, {"path", missing.string()}}.dump()));
    EXPECT_EQ(problem["code"], "backup.export");
    EXPECT_FALSE(fs::exists(missing.parent_path()));

    // A change, then the import of the exported file brings the exported state back.
    ok_of(host.invoke("settings_update", R"({"patch":{"appearance":{"scale":90}}})"));
    ok_of(host.invoke("profiles_set_active", R"({"id":"quality"})"));
    // The import restores the exported state and reports a beforeImport safety bundle.
    const Json imported = ok_of(host.invoke("backups_import", Json{{"path", out.string()}}.dump()));
    EXPECT_EQ(imported["safetyBackup"]["reason"], "beforeImport");
    Json boot = ok_of(host.invoke("bootstrap"));
    EXPECT_EQ(boot["settings"]["appearance"]["scale"], 110);
    // Profiles come back whole, not just the active id.
    EXPECT_EQ(boot["profiles"], exported["profiles"]);
    EXPECT_EQ(boot["profiles"]["active"], "balanced");

    // Files that aren't backups Corvyn can take.
    Json newer = exported;
    // A version above the one this core writes, which the import must refuse.
    newer["version"] = 2;
    Json no_roblox = exported;
    fs::create_directories(dir / "empty");
    // installDir points at an existing but empty folder and a pin is set, so the import must drop
    // both.
    no_roblox["settings"]["roblox"]["installDir"] = (dir / "empty").string();
    no_roblox["settings"]["roblox"]["pinnedBuild"] = "version-1";
    // Each case pairs the bytes written to the file with the message the import must return.
    const struct {
        std::string bytes;
        std::string what;  // empty: the JSON reader's own text follows "The file isn't valid JSON ("
    } refused[] = {
        {"nope", ""},
        {newer.dump(), "This backup was made by a newer version of Corvyn. Update Corvyn to restore it."},
        {"[1,2]", "This isn't a Corvyn backup."},
        {std::string(40u << 20, ' '), "This file is too large to be a Corvyn backup."},
    };
    // Refused imports make no safety bundle, so the count must not move.
    const size_t backups_before = ok_of(host.invoke("backups_list")).size();
    for (const auto& c : refused) {
        testing::write_text(dir / "in.json", c.bytes);
        problem = err_of(host.invoke("backups_import", Json{{"path", (dir / "in.json").string()}}.dump()));
        // The label streamed on failure is the expected message, empty for the JSON-syntax case.
        EXPECT_EQ(problem["code"], "backup.invalid") << c.what;
        const std::string what = problem["what"];
        if (c.what.empty())
            EXPECT_TRUE(what.starts_with("The file isn't valid JSON (") && what.ends_with(").")) << what;
        else
            EXPECT_EQ(what, c.what);
    }
    EXPECT_EQ(ok_of(host.invoke("backups_list")).size(), backups_before);
    testing::write_text(dir / "in.json", no_roblox.dump());
    const Json without = ok_of(host.invoke("backups_import", Json{{"path", (dir / "in.json").string()}}.dump()));
    // Both install fields come back null rather than as the values in the file.
    EXPECT_EQ(without["settings"]["roblox"]["installDir"], nullptr);
    EXPECT_EQ(without["settings"]["roblox"]["pinnedBuild"], nullptr);

    // Reset: defaults, but the first run stays done and the tray hint stays shown.
    ok_of(host.invoke("profiles_set_active", R"({"id":"quality"})"));
    // Counted after the imports, so exactly one more bundle means the reset wrote one safety
    // bundle.
    const size_t before_reset = ok_of(host.invoke("backups_list")).size();
    const Json reset = ok_of(host.invoke("recovery_reset_settings"));
    EXPECT_EQ(reset["settings"]["firstRunComplete"], true);
    EXPECT_EQ(reset["settings"]["general"]["trayHintShown"], true);
    EXPECT_EQ(reset["settings"]["appearance"]["scale"], 100);
    // The reset brings back five profiles, with balanced both active and default.
    EXPECT_EQ(reset["profiles"]["profiles"].size(), 5u);
    EXPECT_EQ(reset["profiles"]["active"], "balanced");
    EXPECT_EQ(reset["profiles"]["default"], "balanced");
    const Json listed = ok_of(host.invoke("backups_list"));
    EXPECT_EQ(listed.size(), before_reset + 1);
    EXPECT_EQ(listed[0], reset["safetyBackup"]);
    EXPECT_EQ(listed[0]["reason"], "beforeReset");
    boot = ok_of(host.invoke("bootstrap"));
    // bootstrap shows the same state the reset reply reported.
    EXPECT_EQ(boot["settings"], reset["settings"]);
    EXPECT_EQ(boot["profiles"], reset["profiles"]);
}

// Three version folders of a fixture Roblox, each with a flags file Corvyn wrote: one still as
// written (capitals in its path), one edited since, one deleted since; and the current install's
// own flags file, which Corvyn never wrote.
TEST(FlagsRemoveAppliedHost, RemovesWhatCorvynWroteAndWithForceTheRest) {
    // The fixture provides a local app data tree; install_player makes the current install whose
    // hash roblox_detect reports below.
    testing::FakeRoblox roblox;
    const fs::path current = roblox.install_player();
    const fs::path versions = roblox.versions_folder();
    testing::TempDir dir;
    const fs::path config = dir / "roaming" / "Corvyn";
    // The ledger records every file apply_flags_to_version writes; saved as applied.json, it lets
    // the host tell its own files from others.
    flags::Ownership ledger;
    const auto clock = util::system_clock();
    for (const char* name : {"version-OWNED", "version-edited", "version-gone"}) {
        fs::create_directories(versions / name);
        ASSERT_TRUE(flags::apply_flags_to_version(versions / name, {{"FFlagA", "1"}}, ledger,
                                                  config / "backups" / "roblox", *clock));
    }
    ASSERT_TRUE(flags::write_ownership_ledger(ledger, config / "applied.json"));
    // Once the ledger is saved, one written file is changed, one is deleted and a foreign file
    // appears in the current install, giving the cases the summary counts.
    roblox.write_flags(versions / "version-edited", R"({"edited":1})");
    fs::remove(flags::client_app_settings_path(versions / "version-gone"));
    roblox.write_flags(current, R"({"foreign":true})");

    // LOCALAPPDATA points the host at the fixture tree, which is also where its logs are read from
    // below.
    TestHostProcess host(corvyn::testing::testhost_program(), dir, {{"LOCALAPPDATA", roblox.local_app_data().string()}});
    ASSERT_EQ(ok_of(host.invoke("roblox_detect"))["preferred"], "official:version-0123456789abcdef");
    Json summary = ok_of(host.invoke("flags_remove_applied", R"({"force":false})"));
    // The three ledger entries give one each of removed, keptForeign and alreadyGone.
    EXPECT_EQ(summary, Json::parse(R"({"removed":1,"keptForeign":1,"alreadyGone":1})"));
    EXPECT_FALSE(fs::exists(flags::client_app_settings_path(versions / "version-OWNED")));
    // Without force the edited file keeps its new content.
    EXPECT_EQ(testing::read_text(flags::client_app_settings_path(versions / "version-edited")), R"({"edited":1})");
    EXPECT_TRUE(fs::exists(flags::client_app_settings_path(current)));
    // Only the edited file's entry stays in the ledger; its key contains the version folder's
    // name.
    const Json kept = Json::parse(testing::read_text(config / "applied.json"))["files"];
    ASSERT_EQ(kept.size(), 1u) << kept;
    EXPECT_NE(kept.begin().key().find("version-edited"), std::string::npos);
    const fs::path logs = roblox.local_app_data() / "tovel.qem.corvyn" / "logs";
    auto lines = log_messages(logs);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Reset Fast Flags: CleanupSummary { removed: 1, kept_foreign: 1, already_gone: 1 }"),
              1);

    // With force the files kept before are removed as well.
    summary = ok_of(host.invoke("flags_remove_applied", R"({"force":true})"));
    // Both the edited file and the current install's file go, yet the summary counts a single
    // removal.
    EXPECT_EQ(summary, Json::parse(R"({"removed":1,"keptForeign":0,"alreadyGone":0})"));
    EXPECT_FALSE(fs::exists(flags::client_app_settings_path(versions / "version-edited")));
    EXPECT_FALSE(fs::exists(flags::client_app_settings_path(current)));
    std::vector<std::string> copies;
    // Force copies each file it deletes that isn't as written into backups/roblox; the unchanged
    // owned file got no copy.
    for (const auto& e : fs::directory_iterator(config / "backups" / "roblox")) {
        copies.push_back(e.path().filename().string());
        const std::string name = copies.back();
        const bool edited = name.starts_with("ClientAppSettings-version-edited-");
        EXPECT_EQ(testing::read_text(e.path()), edited ? R"({"edited":1})" : R"({"foreign":true})") << name;
        // ClientAppSettings-<folder>-<%Y%m%d-%H%M%S>.json
        const size_t stamp = name.size() - std::string_view("20260101-000000.json").size();
        EXPECT_TRUE(name.ends_with(".json") && name[stamp - 1] == '-' && name[stamp + 8] == '-') << name;
    }
    ASSERT_EQ(copies.size(), 2u);
    // Sorted, the current install's name, with digits after "version-", comes before the one with
    // "edited".
    std::sort(copies.begin(), copies.end());
    EXPECT_TRUE(copies[0].starts_with("ClientAppSettings-version-0123456789abcdef-")) << copies[0];
    EXPECT_TRUE(copies[1].starts_with("ClientAppSettings-version-edited-")) << copies[1];
    // Every entry has left the ledger.
    EXPECT_EQ(Json::parse(testing::read_text(config / "applied.json")), Json::parse(R"({"files":{}})"));
    lines = log_messages(logs);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Reset Fast Flags: CleanupSummary { removed: 1, kept_foreign: 0, already_gone: 0 }"),
              1);
}

}  // namespace
}  // namespace corvyn
