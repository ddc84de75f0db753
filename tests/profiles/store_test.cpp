/*
 * Checks how profile storage loads, repairs and saves profiles.json, using a temporary directory,
 * a manual clock, injected file faults and a recording event sink. Loading goes through
 * load_profile_store. Its result holds the store and, when a damaged file could not be moved
 * aside, a keep_file marker that LockedProfiles is given before save_and_announce_profiles so the
 * damaged file is never replaced. repair_profile_store restores missing presets and points active
 * and default at existing profiles. A save writes the file and, only when the write succeeds,
 * sends one change event and runs the refresh hooks.
 */
#include "profiles/store.h"

#include <gtest/gtest.h>

#include <set>

#include "core/logging.h"
#include "profiles/rules.h"
#include "support/file_faults.h"
#include "support/manual_clock.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace corvyn::profiles {
namespace {

using testing::FileFaults;
using testing::ManualClock;
using testing::RecordingEventSink;
using testing::TempDir;

// Profile ids in store order, so one equality check covers both which profiles exist and their
// order.
std::vector<std::string> ids(const ProfileStore& store) {
    std::vector<std::string> out;
    for (const auto& p : store.profiles) out.push_back(p.id);
    return out;
}

// Only regular files directly in dir are named; the logs directory made by init_logging is left
// out, which lets the set-aside tests expect exactly one file.
std::set<std::string> file_names(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) names.insert(e.path().filename());
    return names;
}

// The preset ids in the order a fresh store lists them; load results are compared against this
// exact sequence.
const std::vector<std::string> kBuiltinIds{"competitive", "balanced", "quality", "potato", "custom"};

TEST(ProfileStoreLoad, FirstStartHasTheFivePresetsAndWritesNothing) {
    TempDir dir;
    ManualClock clock;
    // With no profiles.json the presets are built in memory, stamped with the clock's current
    // time, and the last check confirms that loading alone creates no file.
    ProfileStore store = load_profile_store(dir.path(), clock).store;
    EXPECT_EQ(ids(store), kBuiltinIds);
    EXPECT_EQ(store.active, "balanced");
    EXPECT_EQ(store.default_id, "balanced");
    EXPECT_EQ(store.profiles[0].created_at, clock.now());
    EXPECT_FALSE(std::filesystem::exists(dir / "profiles.json"));
}

TEST(ProfileStoreLoad, AnUnusableFileIsMovedAsideWithAWarning) {
    struct Case {
        std::string name;
        std::string content;
        bool fail_read = false;
    };
    // Each case makes profiles.json unusable in a different way: missing fields, a leading
    // byte-order mark, no content, text after the JSON, a byte that is not UTF-8, or an open that
    // fails with permission denied.
    const Case cases[] = {
        {"empty object", "{}"},
        {"byte-order mark", "\xEF\xBB\xBF{\"active\": \"x\", \"default\": \"x\", \"profiles\": []}"},
        {"empty file", ""},
        {"trailing text", R"({"active": "x", "default": "x", "profiles": []} x)"},
        {"not UTF-8", "{\"active\": \"\xFF\", \"default\": \"x\", \"profiles\": []}"},
        {"can't be read", R"({"active": "x", "default": "x", "profiles": []})", true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        core::init_logging(dir / "logs", core::LogLevel::Info);
        ManualClock clock;
        dir.write("profiles.json", c.content);
        ProfileStore store;
        {
            // The fault injector lives only for the load call, and its scope ends before the test
            // reads the set-aside copy back.
            FileFaults faults;
            if (c.fail_read) faults.fail(util::FileOp::Open, "profiles.json", util::IoKind::PermissionDenied);
            store = load_profile_store(dir.path(), clock).store;
        }
        EXPECT_EQ(ids(store), kBuiltinIds) << c.name;
        // The set-aside name comes from format_file_stamp of the clock's time, so with a
        // ManualClock the expected name is known exactly; the bytes must survive the move
        // unchanged, even when the read itself failed.
        const std::string aside = "profiles.unreadable-" + util::format_file_stamp(clock.now()) + ".json";
        EXPECT_EQ(file_names(dir.path()), std::set<std::string>{aside}) << c.name;
        EXPECT_EQ(dir.read(aside), c.content) << c.name;

        // Exactly one warning per case; the specific cause sits in parentheses between a fixed
        // prefix and suffix, so only the two ends are checked.
        auto logs = core::tail_logs(10);
        ASSERT_EQ(logs.size(), 1u) << c.name;
        EXPECT_EQ(logs[0].level, "WARN");
        EXPECT_EQ(logs[0].area, "profiles");
        EXPECT_TRUE(logs[0].msg.starts_with("profiles.json was unreadable (")) << logs[0].msg;
        EXPECT_TRUE(logs[0].msg.ends_with("); restoring built-in profiles")) << logs[0].msg;
    }
}

TEST(ProfileStoreLoad, AnEarlierSetAsideCopyIsNeverOverwritten) {
    TempDir dir;
    ManualClock clock;
    // A file already holds the first set-aside name, so the loader must take the next free name,
    // with -2 before .json, instead of replacing it.
    const std::string aside = "profiles.unreadable-" + util::format_file_stamp(clock.now()) + ".json";
    dir.write(aside, "first damaged copy");
    dir.write("profiles.json", "second damaged copy");
    EXPECT_EQ(ids(load_profile_store(dir.path(), clock).store), kBuiltinIds);
    const std::string second =
        "profiles.unreadable-" + util::format_file_stamp(clock.now()) + "-2.json";
    EXPECT_EQ(file_names(dir.path()), (std::set<std::string>{aside, second}));
    EXPECT_EQ(dir.read(aside), "first damaged copy");
    EXPECT_EQ(dir.read(second), "second damaged copy");
}

TEST(ProfileStoreLoad, AFileThatCanBeNeitherReadNorMovedIsNeverWrittenOver) {
    TempDir dir;
    core::init_logging(dir / "logs", core::LogLevel::Info);
    ManualClock clock;
    dir.write("profiles.json", "{\"active\": ");
    FileFaults faults;
    // Parsing fails and the rename is made to fail, so the damaged file cannot be moved aside.
    faults.fail(util::FileOp::Rename, "profiles.json", util::IoKind::ResourceBusy);
    LoadedProfiles loaded = load_profile_store(dir.path(), clock);
    EXPECT_EQ(ids(loaded.store), kBuiltinIds);
    // keep_file carries the rename error; passing it to LockedProfiles is what makes later saves
    // leave the file alone.
    ASSERT_TRUE(loaded.keep_file);
    EXPECT_EQ(loaded.keep_file->kind, util::IoKind::ResourceBusy);
    // Faults are cleared before saving, so the refusal that follows comes from keep_file and not
    // from an injected write error.
    faults.clear();

    LockedProfiles profiles(loaded.store);
    profiles.keep_file(loaded.keep_file);
    RecordingEventSink events;
    auto saved = save_and_announce_profiles(profiles, dir.path(), events);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().what, "Couldn't save your profiles.");
    EXPECT_EQ(dir.read("profiles.json"), "{\"active\": ");
    EXPECT_TRUE(events.named(kProfilesChangedEvent).empty());
}

TEST(ProfileStoreLoad, ParseFaultsNameTheirPosition) {
    TempDir dir;
    core::init_logging(dir / "logs", core::LogLevel::Info);
    ManualClock clock;
    dir.write("profiles.json", "{\n  \"active\": \"x\",\n  \"default\": 5,\n  \"profiles\": []\n}");
    // Only the logged warning matters here; the returned store is dropped.
    load_profile_store(dir.path(), clock).store;
    auto logs = core::tail_logs(10);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(logs[0].msg.find("line 3 column"), std::string::npos) << logs[0].msg;
}

TEST(ProfileStoreLoad, ReadsAndRepairsAStoreOfUserProfiles) {
    TempDir dir;
    ManualClock clock;
    // Active names the user profile, default names an id that no profile has, and the saved list
    // holds no presets at all.
    ProfileStore saved{"p-aaaaaaaaaaaa", "p-missing", {}};
    // Built from the custom preset with its builtin marker cleared, so the loader treats it as a
    // user profile and not as one of the presets.
    Profile user = builtin_profile(PresetKind::Custom, clock.now() - std::chrono::hours(24));
    user.builtin.reset();
    user.id = "p-aaaaaaaaaaaa";
    user.name = "Mine";
    saved.profiles.push_back(user);
    dir.write("profiles.json", profile_store_json_pretty(saved));
    // Advancing the clock separates the user profile's stored creation time from the time stamped
    // on the presets that repair adds back.
    clock.advance(std::chrono::seconds(90));

    ProfileStore store = load_profile_store(dir.path(), clock).store;
    // User profiles keep their place at the front and the missing presets are appended after them
    // in preset order; the default falls back to balanced.
    EXPECT_EQ(ids(store), (std::vector<std::string>{"p-aaaaaaaaaaaa", "competitive", "balanced",
                                                    "quality", "potato", "custom"}));
    EXPECT_EQ(store.default_id, "balanced");
    EXPECT_EQ(store.active, "p-aaaaaaaaaaaa") << "an existing active id stays";
    EXPECT_EQ(store.profiles[1].created_at, clock.now()) << "appended presets carry the repair time";
    EXPECT_EQ(store.profiles[0], user);
}

TEST(ProfileStoreRepair, OnlyBuiltinCountsAndIdsAreRepairedInOrder) {
    ManualClock clock;
    ProfileStore store = default_profile_store(clock);
    // A user profile named and id'd like a preset does not stand in for it.
    store.profiles.erase(store.profiles.begin() + 1);
    Profile impostor = builtin_profile(PresetKind::Balanced, clock.now());
    impostor.builtin.reset();
    store.profiles.insert(store.profiles.begin(), impostor);
    store.active = "nowhere";
    store.default_id = "nowhere";
    // Repair appends the real balanced preset at the end, which leaves two profiles with the id
    // balanced; the test expects find_profile to return the first of them, at index 0.
    repair_profile_store(store, clock);
    EXPECT_EQ(ids(store), (std::vector<std::string>{"balanced", "competitive", "quality", "potato",
                                                    "custom", "balanced"}));
    EXPECT_EQ(find_profile(store.profiles, "balanced"), &store.profiles[0]);
    EXPECT_EQ(store.default_id, "balanced");
    EXPECT_EQ(store.active, "balanced");

    // A store that needs no repair must come out of repair unchanged.
    ProfileStore fine = default_profile_store(clock);
    ProfileStore copy = fine;
    repair_profile_store(copy, clock);
    EXPECT_EQ(copy, fine);
}

TEST(ProfileStoreRepair, ADefaultNamingNothingAlwaysLandsOnAProfile) {
    ManualClock clock;
    // The built-in balanced profile under another id: "balanced" would name nothing.
    ProfileStore store = default_profile_store(clock);
    // The built-in balanced profile keeps its builtin marker under a new id, so no preset is
    // missing and repair appends nothing.
    store.profiles[1].id = "calm";
    store.default_id = "gone";
    store.active = "gone";
    repair_profile_store(store, clock);
    // Default and active named nothing, so both are pointed at the renamed profile and not at the
    // missing id balanced.
    EXPECT_EQ(store.default_id, "calm");
    EXPECT_EQ(store.active, "calm");
    EXPECT_EQ(ids(store), (std::vector<std::string>{"competitive", "calm", "quality", "potato",
                                                    "custom"}));
}

TEST(ProfileStoreLoad, AFileWhoseDefaultNamesNothingLoadsWithAnExistingDefault) {
    TempDir dir;
    ManualClock clock;
    ProfileStore saved = default_profile_store(clock);
    saved.profiles[1].id = "calm";
    // Default names an id that no profile has, and balanced now lives under calm, so loading must
    // fall back to calm.
    saved.default_id = "p-000000000000";
    dir.write("profiles.json", profile_store_json_pretty(saved));
    ProfileStore store = load_profile_store(dir.path(), clock).store;
    ASSERT_NE(find_profile(store.profiles, store.default_id), nullptr) << store.default_id;
    EXPECT_EQ(store.default_id, "calm");
    EXPECT_EQ(store.active, "calm") << "active named nothing either";
}

TEST(ProfileStoreSave, SaveAndAnnounceWritesTheFileAndSendsOneEvent) {
    TempDir dir;
    ManualClock clock;
    RecordingEventSink events;
    LockedProfiles profiles(default_profile_store(clock));
    int presence = 0, tray = 0;
    // Counters stand in for the two refresh hooks, so the test can see that each runs exactly once
    // after a good save.
    ProfileRefreshHooks hooks{[&] { ++presence; }, [&] { ++tray; }};

    // modify applies the change under the lock; the save then returns the store it wrote.
    ASSERT_TRUE(profiles.modify([](ProfileStore& s) { return set_active_profile(s, "potato"); }));
    auto result = save_and_announce_profiles(profiles, dir.path(), events, hooks);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->active, "potato");
    // The file holds the pretty JSON form, while the event payload uses the compact form of the
    // same store.
    EXPECT_EQ(dir.read("profiles.json"), profile_store_json_pretty(*result));
    auto sent = events.events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "profiles://changed");
    EXPECT_EQ(sent[0].payload, profile_store_json_compact(*result));
    EXPECT_EQ(presence, 1);
    EXPECT_EQ(tray, 1);
}

TEST(ProfileStoreSave, AFailedSaveKeepsTheChangeInMemoryOnly) {
    TempDir dir;
    ManualClock clock;
    RecordingEventSink events;
    LockedProfiles profiles(default_profile_store(clock));
    // A first save creates profiles.json, giving a known good file to compare against after the
    // failed save.
    ASSERT_TRUE(save_profiles(profiles, dir.path()));
    const std::string before = dir.read("profiles.json");
    int refreshed = 0;

    ASSERT_TRUE(profiles.modify([&](ProfileStore& s) { return create_profile(s, "Ranked", std::nullopt, clock); }));
    FileFaults faults;
    // Only writes to profiles.json fail; the profile added by create_profile is already in memory.
    faults.fail(util::FileOp::Write, "profiles.json", util::IoKind::PermissionDenied);
    auto result = save_and_announce_profiles(profiles, dir.path(), events,
                                             {[&] { ++refreshed; }, [&] { ++refreshed; }});
    // The failed save returns an io error with text for the user, sends no event, runs neither
    // hook and leaves the earlier file intact, while the snapshot still holds the new profile.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "io");
    EXPECT_EQ(result.error().what, "Couldn't save your profiles.");
    EXPECT_EQ(result.error().title, "Something went wrong");
    EXPECT_TRUE(events.events().empty());
    EXPECT_EQ(refreshed, 0);
    EXPECT_EQ(dir.read("profiles.json"), before);
    EXPECT_EQ(profiles.snapshot().profiles.back().name, "Ranked") << "profiles_get shows the change";
}

}  // namespace
}  // namespace corvyn::profiles
