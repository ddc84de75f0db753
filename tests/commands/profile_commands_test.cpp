/*
 * Exercises the profile commands through a StateFixture, with change() as the shared check for
 * every successful edit. Its reply must equal the compact store, profiles.json must hold the
 * pretty store, and one profiles-changed event must carry the reply. Refusals are compared as
 * whole problem objects and must leave the store, the file and the event log untouched. The tests
 * cover the presets, naming rules, patch semantics, the processor-mask rule, active and default
 * bookkeeping, reset, a failing save and a damaged file at start.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "core/logging.h"
#include "profiles/profile.h"
#include "profiles/store.h"
#include "support/file_faults.h"
#include "support/profile_problems.h"
#include "support/state_fixture.h"

namespace corvyn::commands {
namespace {

using nlohmann::json;
using testing::StateFixture;

const std::string kChanged(profiles::kProfilesChangedEvent);

using testing::profile_problem;

// Both build the full problem object a refusal must equal; they differ only in title and text.
json change_refused(std::string_view what) { return profile_problem("That change can't be made", what); }
json not_found() { return profile_problem("Profile not found", "That profile no longer exists."); }

std::vector<std::string> names(const json& store) {
    std::vector<std::string> out;
    for (const auto& p : store["profiles"]) out.push_back(p["name"]);
    return out;
}

// Returns a pointer into the given store, valid only while that json lives, or nullptr when no
// profile has the id.
const json* find(const json& store, std::string_view id) {
    for (const auto& p : store["profiles"])
        if (p["id"] == id) return &p;
    return nullptr;
}

// Each test gets a fresh StateFixture, so stores and files never carry over.
class ProfileCommands : public ::testing::Test {
protected:
    std::string profiles_file() const {
        return testing::read_text(f.folders().config / profiles::kProfilesFileName);
    }
    bool profiles_file_exists() const {
        return std::filesystem::exists(f.folders().config / profiles::kProfilesFileName);
    }
    // A successful change: its reply is the store, saved to profiles.json and announced once.
    json change(std::string_view name, const json& args) {
        // Counting before the call lets the check below prove that exactly one new event was sent.
        const size_t before = f.events.named(kChanged).size();
        auto answer = f.call(name, args.dump());
        // EXPECT rather than ASSERT, so a failed change still returns the parsed reply and later
        // checks report their own mismatches.
        EXPECT_TRUE(answer.ok) << name << " " << args.dump() << ": " << answer.json;
        auto events = f.events.named(kChanged);
        EXPECT_EQ(events.size(), before + 1) << name;
        if (!events.empty()) {
            EXPECT_EQ(events.back().payload, answer.json) << name;
        }
        // Comparing with the live snapshot proves the save wrote the whole current store, not only
        // the edited profile.
        EXPECT_EQ(profiles_file(), profiles::profile_store_json_pretty(f.state->profiles.snapshot()));
        EXPECT_EQ(answer.json, profiles::profile_store_json_compact(f.state->profiles.snapshot()));
        return json::parse(answer.json);
    }
    std::string add_user_profile(std::string_view name) {
        json store = change("profiles_create", {{"name", name}});
        // New profiles are appended, so the last entry is the one just created.
        return store["profiles"].back()["id"];
    }

    StateFixture f;
};

// The reply lists active, default and profiles in that order, with the five presets; reading sends
// no event and writes no file.
TEST_F(ProfileCommands, FirstStartHasTheFivePresetsAndGetChangesNothing) {
    auto answer = f.call("profiles_get");
    ASSERT_TRUE(answer.ok);
    json store = json::parse(answer.json);
    EXPECT_EQ(store["active"], "balanced");
    EXPECT_EQ(store["default"], "balanced");
    EXPECT_EQ(names(store), (std::vector<std::string>{"Competitive", "Balanced", "Quality", "Potato", "Custom"}));
    EXPECT_EQ(answer.json.find(R"({"active":"balanced","default":"balanced","profiles":[{"id":"competitive",)"), 0u);
    EXPECT_TRUE(f.events.events().empty());
    EXPECT_FALSE(profiles_file_exists());
}

TEST_F(ProfileCommands, EachRefusalHasItsExactProblemAndChangesNothing) {
    // A user profile is needed for the rename and reset cases below.
    const std::string user = add_user_profile("Mine");
    const profiles::ProfileStore before = f.state->profiles.snapshot();
    const std::string file_before = profiles_file();
    const size_t events_before = f.events.events().size();

    struct Case {
        std::string command;
        json args;
        json problem;
    };
    // One character over the 40-character limit.
    const std::string long_name(41, 'n');
    // Some cases need explaining. A Balanced rename that collides and also has a bad limit fails
    // on the limit. Limits 14 and 1001 sit just outside 15 to 1000. Mask 16 uses only bit 4. A
    // padded COMPETITIVE is trimmed and matched regardless of case. Renaming the user profile to
    // mine passes the uniqueness check, so its zero mask is what fails.
    const Case cases[] = {
        {"profiles_set_active", {{"id", "nope"}}, not_found()},
        {"profiles_set_active", {{"id", "Balanced"}}, not_found()},  // ids are case-sensitive
        {"profiles_set_default", {{"id", "nope"}}, not_found()},
        {"profiles_create", {{"name", " \t "}}, change_refused("Give the profile a name.")},
        {"profiles_create", {{"name", long_name}}, change_refused("Profile names are at most 40 characters.")},
        {"profiles_create", {{"name", "bell\x07"}}, change_refused("Profile names can't contain control characters.")},
        {"profiles_create", {{"name", "Fine"}, {"from", "nope"}}, not_found()},
        // The name is checked before the source profile is looked up.
        {"profiles_create", {{"name", ""}, {"from", "nope"}}, change_refused("Give the profile a name.")},
        {"profiles_duplicate", {{"id", "nope"}}, not_found()},
        {"profiles_update", {{"id", "nope"}, {"patch", json::object()}}, not_found()},
        // Name, then flags, then the profile, then the options, then the name's uniqueness.
        {"profiles_update", {{"id", "nope"}, {"patch", {{"name", ""}, {"flags", {{"FFlagA", "maybe"}}}}}},
         change_refused("Give the profile a name.")},
        {"profiles_update", {{"id", "nope"}, {"patch", {{"flags", {{"FFlagA", "maybe"}, {"FIntB", "x"}}}}}},
         change_refused("FFlagA: Use True or False. FIntB: Use a whole number between -2147483648 and 2147483647.")},
        {"profiles_update",
         {{"id", "balanced"}, {"patch", {{"name", "competitive"}, {"fpsCap", {{"mode", "fixed"}, {"value", 14}}}}}},
         change_refused("Choose a limit between 15 and 1000 FPS.")},
        {"profiles_update", {{"id", "balanced"}, {"patch", {{"fpsCap", {{"mode", "fixed"}, {"value", 1001}}}}}},
         change_refused("Choose a limit between 15 and 1000 FPS.")},
        // 4 processors: bits 0 to 3
        {"profiles_update", {{"id", "balanced"}, {"patch", {{"affinity", 16}}}},
         change_refused("Choose at least one processor.")},
        {"profiles_update", {{"id", "balanced"}, {"patch", {{"name", " COMPETITIVE "}}}},
         change_refused("Another profile already has that name.")},
        {"profiles_update", {{"id", user}, {"patch", {{"name", "mine"}, {"affinity", 0}}}},
         change_refused("Choose at least one processor.")},
        {"profiles_delete", {{"id", "nope"}}, not_found()},
        {"profiles_delete", {{"id", "potato"}},
         profile_problem("Built-in profiles stay", "Built-in profiles can be reset, but not deleted.")},
        {"profiles_reset", {{"id", "nope"}}, not_found()},
        {"profiles_reset", {{"id", user}},
         change_refused("Only built-in profiles can be reset. Delete or edit this one instead.")},
    };
    for (const auto& c : cases) {
        auto answer = f.call(c.command, c.args.dump());
        EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump();
        EXPECT_EQ(json::parse(answer.json), c.problem) << c.command << " " << c.args.dump();
    }
    // After every refusal, the snapshot, the saved file and the event count all match what they
    // were before the first one.
    EXPECT_EQ(f.state->profiles.snapshot(), before);
    EXPECT_EQ(profiles_file(), file_before);
    EXPECT_EQ(f.events.events().size(), events_before);
}

TEST_F(ProfileCommands, TheFiftyFirstProfileIsRefused) {
    // Five presets plus 45 user profiles reach the limit of 50.
    for (int i = 0; i < 45; ++i) add_user_profile("P" + std::to_string(i));
    ASSERT_EQ(f.state->profiles.snapshot().profiles.size(), 50u);
    const size_t events_before = f.events.events().size();
    // Create and duplicate are held to the same cap.
    for (const auto& [command, args] : {std::pair<std::string, json>{"profiles_create", {{"name", "One more"}}},
                                        {"profiles_duplicate", {{"id", "balanced"}}}}) {
        auto answer = f.call(command, args.dump());
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(json::parse(answer.json), change_refused("You can have up to 50 profiles.")) << command;
    }
    EXPECT_EQ(f.state->profiles.snapshot().profiles.size(), 50u);
    EXPECT_EQ(f.events.events().size(), events_before);
}

TEST_F(ProfileCommands, CreateAndDuplicateNameNewProfilesUniquely) {
    // Names are trimmed and compared regardless of case. The padded Balanced becomes Balanced (2),
    // and a later balanced becomes balanced (3), keeping its own case while the counter continues.
    json store = change("profiles_create", {{"name", "  Balanced  "}});
    store = change("profiles_create", {{"name", "balanced"}});
    EXPECT_EQ(names(store).back(), "balanced (3)");
    // Index 5 is the first profile after the five presets.
    EXPECT_EQ(names(store)[5], "Balanced (2)");
    const json& created = store["profiles"][5];
    EXPECT_TRUE(created["builtin"].is_null());
    EXPECT_EQ(created["description"], "");
    EXPECT_EQ(created["flags"], json::object());
    EXPECT_TRUE(std::string(created["id"]).starts_with("p-"));
    // Ids are p- followed by twelve more characters, fourteen in all.
    EXPECT_EQ(std::string(created["id"]).size(), 14u);
    // A new profile becomes neither active nor default.
    EXPECT_EQ(store["active"], "balanced");
    EXPECT_EQ(store["default"], "balanced");

    // from copies the source's description, flags, limit, priority and mask, but not its built-in
    // tag or its id.
    store = change("profiles_create", {{"name", "From competitive"}, {"from", "competitive"}});
    const json& source = *find(store, "competitive");
    const json& copy = store["profiles"].back();
    for (const char* key : {"description", "flags", "fpsCap", "priority", "affinity"})
        EXPECT_EQ(copy[key], source[key]) << key;
    EXPECT_TRUE(copy["builtin"].is_null());
    EXPECT_NE(copy["id"], "competitive");

    store = change("profiles_duplicate", {{"id", "competitive"}});
    // A duplicate takes the source name plus copy, then a counter once that name is taken.
    EXPECT_EQ(names(store).back(), "Competitive copy");
    store = change("profiles_duplicate", {{"id", "competitive"}});
    EXPECT_EQ(names(store).back(), "Competitive copy (2)");
}

TEST_F(ProfileCommands, UpdateAppliesOnlyWhatThePatchGives) {
    const std::string id = add_user_profile("Tuned");
    // Moving the clock makes updatedAt differ from createdAt.
    f.clock->advance(std::chrono::seconds(5));
    json store = change("profiles_update",
                        {{"id", id},
                         {"patch",
                          {{"name", " Tuned up "},
                           {"description", std::string(450, 'd')},
                           {"flags", {{"FFlagDebugSkyGray", " true "}, {"FIntDebugForceMSAASamples", "04"}}},
                           {"fpsCap", {{"mode", "fixed"}, {"value", 144}}},
                           {"priority", "high"},
                           {"affinity", 5},
                           {"unknownKey", 1}}}});
    json profile = *find(store, id);
    // The name is trimmed, the description cut to 400 characters and the flag values normalized
    // (true becomes True, 04 becomes 4); the unknown key is ignored.
    EXPECT_EQ(profile["name"], "Tuned up");
    EXPECT_EQ(profile["description"], std::string(400, 'd'));
    EXPECT_EQ(profile["flags"], json({{"FFlagDebugSkyGray", "True"}, {"FIntDebugForceMSAASamples", "4"}}));
    EXPECT_EQ(profile["fpsCap"], json({{"mode", "fixed"}, {"value", 144}}));
    EXPECT_EQ(profile["priority"], "high");
    EXPECT_EQ(profile["affinity"], 5);
    EXPECT_NE(profile["updatedAt"], profile["createdAt"]);

    // Null clears the limit and the mask but leaves the rest; {} only touches updatedAt.
    f.clock->advance(std::chrono::seconds(5));
    store = change("profiles_update",
                   {{"id", id},
                    {"patch", {{"name", nullptr}, {"priority", nullptr}, {"fpsCap", nullptr}, {"affinity", nullptr}}}});
    json cleared = *find(store, id);
    EXPECT_EQ(cleared["name"], "Tuned up");
    EXPECT_EQ(cleared["priority"], "high");
    EXPECT_TRUE(cleared["fpsCap"].is_null());
    EXPECT_TRUE(cleared["affinity"].is_null());

    f.clock->advance(std::chrono::seconds(5));
    store = change("profiles_update", {{"id", id}, {"patch", json::object()}});
    json same = *find(store, id);
    EXPECT_NE(same["updatedAt"], cleared["updatedAt"]);
    same.erase("updatedAt");
    cleared.erase("updatedAt");
    EXPECT_EQ(same, cleared);

    // Renaming to its own name in another letter case is fine; a built-in stays built-in.
    store = change("profiles_update", {{"id", id}, {"patch", {{"name", "TUNED UP"}}}});
    EXPECT_EQ((*find(store, id))["name"], "TUNED UP");
    store = change("profiles_update", {{"id", "potato"}, {"patch", {{"name", "Toaster"}}}});
    EXPECT_EQ((*find(store, "potato"))["builtin"], "potato");
}

TEST_F(ProfileCommands, TheMaskRuleFollowsTheMachinesProcessorCount) {
    // With two processors only bits 0 and 1 are usable. Mask 4 (bit 2 alone) is refused, while 6
    // is accepted because it includes bit 1.
    f.state->system.logical_processors = 2;
    auto answer = f.call("profiles_update", R"({"id":"balanced","patch":{"affinity":4}})");
    EXPECT_EQ(json::parse(answer.json), change_refused("Choose at least one processor."));
    change("profiles_update", {{"id", "balanced"}, {"patch", {{"affinity", 6}}}});

    f.state->system.logical_processors = 128;
    // With 128 processors, the top bit of a 64-bit mask is a valid choice.
    json store = change("profiles_update", {{"id", "balanced"}, {"patch", {{"affinity", 1ull << 63}}}});
    EXPECT_EQ((*find(store, "balanced"))["affinity"], 1ull << 63);

    // A stored mask this machine can't use blocks even a rename.
    f.state->system.logical_processors = 4;
    // The whole profile is rechecked on update: the stored top-bit mask has no bit below 4, so
    // even a name-only patch is refused.
    answer = f.call("profiles_update", R"({"id":"balanced","patch":{"name":"Renamed"}})");
    EXPECT_EQ(json::parse(answer.json), change_refused("Choose at least one processor."));
}

// Malformed patches fail while the arguments are extracted, before any profile rule runs. The
// reply is a bare JSON string starting with the extraction prefix, not a problem object.
TEST_F(ProfileCommands, ABadPatchRecordIsRefusedByExtraction) {
    const size_t events_before = f.events.events().size();
    const std::string prefix = "invalid args `patch` for command `profiles_update`: ";
    // In order: a repeated key, an unknown priority, a non-string flag value, a negative mask, a
    // limit in fixed mode without a value, a patch that isn't an object, a null patch and a
    // missing patch.
    const std::string bad[] = {
        R"({"id":"balanced","patch":{"name":"A","name":"B"}})",
        R"({"id":"balanced","patch":{"priority":"fast"}})",
        R"({"id":"balanced","patch":{"flags":{"FFlagA":true}}})",
        R"({"id":"balanced","patch":{"affinity":-1}})",
        R"({"id":"balanced","patch":{"fpsCap":{"mode":"fixed"}}})",
        R"({"id":"balanced","patch":"name"})",
        R"({"id":"balanced","patch":null})",
        R"({"id":"balanced"})",
    };
    for (const auto& args : bad) {
        auto answer = f.call("profiles_update", args);
        EXPECT_FALSE(answer.ok) << args;
        ASSERT_TRUE(json::parse(answer.json).is_string()) << args << " " << answer.json;
        EXPECT_TRUE(std::string(json::parse(answer.json)).starts_with(prefix)) << answer.json;
    }
    EXPECT_EQ(f.events.events().size(), events_before);
    // The duplicate-key case is checked word for word.
    EXPECT_EQ(json::parse(f.call("profiles_update", bad[0]).json),
              prefix + "duplicate field `name`");
}

TEST_F(ProfileCommands, ActiveDefaultDeleteAndReset) {
    const std::string a = add_user_profile("A");
    const std::string b = add_user_profile("B");
    // Setting active and default to different user profiles lets each deletion rule show on its
    // own.
    json store = change("profiles_set_active", {{"id", a}});
    EXPECT_EQ(store["active"], a);
    store = change("profiles_set_default", {{"id", b}});
    EXPECT_EQ(store["default"], b);

    // Deleting the active profile makes the default active.
    store = change("profiles_delete", {{"id", a}});
    EXPECT_EQ(store["active"], b);
    EXPECT_EQ(find(store, a), nullptr);
    // Deleting the profile that is both makes "balanced" both.
    store = change("profiles_delete", {{"id", b}});
    EXPECT_EQ(store["active"], "balanced");
    EXPECT_EQ(store["default"], "balanced");
    // Only the five presets are left.
    EXPECT_EQ(store["profiles"].size(), 5u);

    // A reset keeps createdAt and drops the mask and every edit.
    const json original = *find(store, "quality");
    f.clock->advance(std::chrono::seconds(60));
    // The edit renames Quality, sets a mask and empties its flags, and the reset must undo all of
    // these.
    change("profiles_update", {{"id", "quality"}, {"patch", {{"name", "Mine now"}, {"affinity", 3}, {"flags", json::object()}}}});
    f.clock->advance(std::chrono::seconds(60));
    store = change("profiles_reset", {{"id", "quality"}});
    json reset = *find(store, "quality");
    EXPECT_EQ(reset["createdAt"], original["createdAt"]);
    EXPECT_NE(reset["updatedAt"], original["updatedAt"]);
    EXPECT_TRUE(reset["affinity"].is_null());
    reset.erase("updatedAt");
    json expected = original;
    expected.erase("updatedAt");
    // Apart from updatedAt, the reset profile equals the one saved before the edit.
    EXPECT_EQ(reset, expected);
}

TEST_F(ProfileCommands, AFailedSaveKeepsTheChangeInMemoryAndAnnouncesNothing) {
    {
        // While the block is open, every write of profiles.json reports a full disk.
        testing::FileFaults faults;
        faults.fail(util::FileOp::Write, "profiles.json", util::IoKind::StorageFull);
        auto answer = f.call("profiles_set_active", R"({"id":"potato"})");
        EXPECT_FALSE(answer.ok);
        json problem = json::parse(answer.json);
        EXPECT_EQ(problem["code"], "io");
        EXPECT_EQ(problem["title"], "Something went wrong");
        EXPECT_EQ(problem["what"], "Couldn't save your profiles.");
        EXPECT_EQ(problem["why"], "Windows reported an unexpected file error.");
        EXPECT_EQ(problem["actions"], json::parse(R"([{"kind":"retry"},{"kind":"openLogs"}])"));
        // A hit count above zero proves the save really attempted the write.
        EXPECT_GT(faults.hits(), 0);
    }
    EXPECT_TRUE(f.events.named(kChanged).empty());
    // No file was ever written, so none exists, yet memory already has potato active.
    EXPECT_FALSE(profiles_file_exists());
    EXPECT_EQ(f.state->profiles.snapshot().active, "potato");

    // The next successful save writes the kept change as well.
    json store = change("profiles_set_default", {{"id", "quality"}});
    EXPECT_EQ(store["active"], "potato");
    EXPECT_EQ(store["default"], "quality");
}

TEST(ProfileCommandsAtStart, ADamagedProfilesFileIsMovedAsideWithItsWarning) {
    // Built with false so the damaged file can be written before the first load.
    StateFixture f(false);
    core::init_logging(f.dir / "logs", core::LogLevel::Info);
    // Truncated JSON that can't be parsed.
    testing::write_text(f.folders().config / "profiles.json", "{\"active\": ");
    f.load();
    auto logs = core::tail_logs(10);
    // Exactly one log line: the warning about the unreadable file.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].area, "profiles");
    EXPECT_TRUE(logs[0].msg.starts_with("profiles.json was unreadable (")) << logs[0].msg;
    EXPECT_TRUE(logs[0].msg.ends_with("); restoring built-in profiles")) << logs[0].msg;
    EXPECT_FALSE(std::filesystem::exists(f.folders().config / "profiles.json"));
    size_t aside = 0;
    // The damaged file is kept under a name starting with profiles.unreadable-, and exactly one
    // such file exists.
    for (const auto& entry : std::filesystem::directory_iterator(f.folders().config))
        aside += entry.path().filename().string().starts_with("profiles.unreadable-");
    EXPECT_EQ(aside, 1u);
    auto answer = f.call("profiles_get");
    // With the file set aside, the store falls back to the five presets.
    EXPECT_EQ(names(json::parse(answer.json)).size(), 5u);
}

}  // namespace
}  // namespace corvyn::commands
