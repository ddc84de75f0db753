/*
 * Tests the profile import and export commands end to end through a StateFixture, which runs named
 * commands against app state kept in a temporary folder and records the events they emit. Each
 * test calls profiles_import or profiles_export and then checks four things together: the reply
 * JSON, profiles.json on disk, the in-memory store snapshot and the profiles-changed events. SetUp
 * saves the store once, so profiles.json exists before any test runs and a refusal can be proved
 * harmless by comparing that file byte for byte. Helpers build variant profile files by editing
 * one exported text, and they pad flag files to exact byte sizes to probe the size limit.
 * FileFaults injects I/O failures for a chosen file operation and file name.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "app/app_state.h"
#include "core/logging.h"
#include "flags/validation.h"
#include "profiles/profile.h"
#include "profiles/store.h"
#include "support/blocking_files.h"
#include "support/file_faults.h"
#include "support/profile_problems.h"
#include "support/state_fixture.h"

namespace corvyn::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::StateFixture;

// Event name that every successful import must emit exactly once and that no refusal may emit.
const std::string kProfilesChanged(profiles::kProfilesChangedEvent);

// Exact bytes that export writes for the built-in balanced profile. The first test compares the
// exported file with this text, so member order and two-space indentation matter.
// profile_file_with also parses this text as the base for its variants.
constexpr std::string_view kBalancedFile = R"({
  "format": "corvyn-profile",
  "version": 1,
  "name": "Balanced",
  "description": "Frame rate capped to your display's refresh rate. Everything else stays at Roblox's defaults, apart from allowing exclusive fullscreen with Alt+Enter.",
  "flags": {
    "FFlagHandleAltEnterFullscreenManually": "False"
  },
  "fpsCap": {
    "mode": "matchDisplay"
  },
  "priority": "normal",
  "affinity": null
})";

// Bytes the process has read through read() and its kin, all threads together.
uint64_t bytes_read_by_this_process() {
    // Linux-only: /proc/self/io holds per-process I/O counters, one "name: number" pair per line.
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    // Extracting pairs walks the file line by line; the loop ends when extraction fails at end of
    // file.
    while (io >> key >> value)
        if (key == "rchar:") return value;
    // Marks the test failed but lets it continue; a result of 0 then makes any difference
    // meaningless.
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

using testing::profile_problem;
// Expected problem for files rejected for their format, as opposed to cant_change, which is used
// for contents that fail profile validation.
json cant_import(std::string_view what) { return profile_problem("That file can't be imported", what); }
json cant_change(std::string_view what) { return profile_problem("That change can't be made", what); }

// File names directly inside folder, used to prove that a write leaves no temporary or stray files
// beside its target.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename());
    return out;
}

// A profile file as export writes it, with one member replaced or removed (null removes).
std::string profile_file_with(const json& changes) {
    // Starts from the exported balanced profile each time, so every variant differs from a valid
    // file in only the given members.
    json file = json::parse(kBalancedFile);
    for (const auto& [key, value] : changes.items()) {
        if (value.is_null())
            file.erase(key);
        else
            file[key] = value;
    }
    // A plain nlohmann::json keeps its keys sorted, so the output's member order differs from
    // kBalancedFile; these texts are only imported, never compared byte for byte.
    return file.dump(2);
}

// A plain flags object padded with white space to exactly `size` bytes.
std::string padded_flags(size_t size) {
    // The opening text is 28 bytes. For size 524'289 it gets 524'260 spaces plus the closing
    // brace. size must be at least 29, or the unsigned subtraction below wraps.
    std::string text = R"({"FFlagDebugSkyGray": "True")";
    text.append(size - text.size() - 1, ' ');
    return text + "}";
}

// Each test gets a fresh StateFixture, so stores, files and recorded events never carry over
// between tests.
class ProfileFileCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // Logging goes into the fixture's folder at Info level, so tail_logs later sees lines
        // written by the import command.
        core::init_logging(f.dir / "logs", core::LogLevel::Info);
        // Make profiles.json exist, so a refusal can be seen to leave it alone.
        ASSERT_TRUE(f.call("profiles_set_active", R"({"id":"balanced"})").ok);
    }
    // Path of the saved store inside the fixture's config folder.
    fs::path profiles_file() const { return f.folders().config / profiles::kProfilesFileName; }

    // Commands take their arguments as a JSON string, built here from the path.
    StateFixture::Answer import_file(const fs::path& path) {
        return f.call("profiles_import", json{{"path", path.string()}}.dump());
    }
    StateFixture::Answer export_to(std::string_view id, const fs::path& path) {
        return f.call("profiles_export", json{{"id", id}, {"path", path.string()}}.dump());
    }
    // A successful import: its reply, checked against the saved store and the one event.
    json imported(const fs::path& path) {
        const size_t before = f.events.named(kProfilesChanged).size();
        const std::string active = f.state->profiles.snapshot().active;
        const std::string default_id = f.state->profiles.snapshot().default_id;
        auto answer = import_file(path);
        EXPECT_TRUE(answer.ok) << path << ": " << answer.json;
        // On failure, callers get an empty object, so their lookups give null instead of throwing.
        if (!answer.ok) return json::object();
        json reply = json::parse(answer.json);
        // Parsed a second time as ordered_json because plain json sorts keys and would hide the
        // order of the reply's members.
        const auto ordered = nlohmann::ordered_json::parse(answer.json);
        std::vector<std::string> keys;
        for (const auto& [key, value] : ordered.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"store", "profile", "issues"}));
        const auto store = f.state->profiles.snapshot();
        EXPECT_EQ(reply["store"], json::parse(profiles::profile_store_json_compact(store)));
        EXPECT_EQ(testing::read_text(profiles_file()), profiles::profile_store_json_pretty(store));
        // Import appends, so the new profile is compared against the last entry of the store.
        EXPECT_EQ(reply["profile"], json::parse(profiles::profile_json_compact(store.profiles.back())));
        EXPECT_EQ(store.active, active);
        EXPECT_EQ(store.default_id, default_id);
        auto events = f.events.named(kProfilesChanged);
        EXPECT_EQ(events.size(), before + 1);
        // Guards back() when no event arrived; the size check above has already failed in that
        // case.
        if (!events.empty()) {
            EXPECT_EQ(json::parse(events.back().payload), reply["store"]);
        }
        return reply;
    }

    // Shared by SetUp and the tests; owns the temporary folders and the recorded events.
    StateFixture f;
};

// Round trip: exporting the built-in profile into a new subfolder must write exactly kBalancedFile
// and reply null. Importing it back gives a user profile with a new id, a numbered name because
// "Balanced" is taken, and the same settings.
TEST_F(ProfileFileCommands, ExportWritesTheProfileFileAndImportBringsItBackAsAUserProfile) {
    const fs::path file = f.dir / "shared/balanced.json";
    fs::create_directories(file.parent_path());
    auto answer = export_to("balanced", file);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "null");
    EXPECT_EQ(testing::read_text(file), kBalancedFile);
    // Only the target remains, so any temporary file used while writing is gone.
    EXPECT_EQ(names_in(file.parent_path()), std::set<std::string>{"balanced.json"});

    json reply = imported(file);
    const json& profile = reply["profile"];
    EXPECT_EQ(profile["name"], "Balanced (2)");
    EXPECT_TRUE(profile["id"].get<std::string>().starts_with("p-")) << profile["id"];
    // 14 characters: the "p-" prefix plus 12 more.
    EXPECT_EQ(profile["id"].get<std::string>().size(), 14u);
    // An imported profile is never built-in, even when it came from a built-in one.
    EXPECT_TRUE(profile["builtin"].is_null());
    json original = json::parse(profiles::profile_json_compact(
        *profiles::find_profile(f.state->profiles.snapshot().profiles, "balanced")));
    for (const char* key : {"description", "flags", "fpsCap", "priority", "affinity"})
        EXPECT_EQ(profile[key], original[key]) << key;
    EXPECT_EQ(reply["issues"], json::parse(flags::serialize_flag_issues_json(
                                   flags::lint_flags(flags::flag_catalog(), {{"FFlagHandleAltEnterFullscreenManually", "False"}}))));

    // Exporting again replaces the file whole.
    ASSERT_TRUE(export_to(profile["id"].get<std::string>(), file).ok);
    // The second export targets the same path, and the file now holds only the renamed profile's
    // content.
    EXPECT_EQ(json::parse(testing::read_text(file))["name"], "Balanced (2)");
}

// Refused exports must not touch the existing target, create folders or emit events. The refusals
// cover an unknown id, a missing parent folder and a fault injected at each of open, write, flush
// and rename.
TEST_F(ProfileFileCommands, ExportRefusalsLeaveEveryFileAsItWas) {
    const size_t events = f.events.events().size();
    const fs::path existing = f.dir / "out/profile.json";
    testing::write_text(existing, "old bytes");

    auto unknown = export_to("nobody", existing);
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(json::parse(unknown.json), profile_problem("Profile not found", "That profile no longer exists."));

    auto missing = export_to("balanced", f.dir / "no/such/folder/profile.json");
    EXPECT_FALSE(missing.ok);
    json problem = json::parse(missing.json);
    EXPECT_EQ(problem["code"], "io");
    EXPECT_EQ(problem["what"], "Couldn't save the profile file.");
    EXPECT_EQ(problem["why"], "A file or folder Corvyn expected is missing.");
    // Export doesn't create missing parent folders; even the top one stays absent.
    EXPECT_FALSE(fs::exists(f.dir / "no"));

    // A new FileFaults each pass, so each pass fails only the one operation it names on
    // profile.json.
    for (util::FileOp op : {util::FileOp::Open, util::FileOp::Write, util::FileOp::Flush, util::FileOp::Rename}) {
        testing::FileFaults faults;
        faults.fail(op, "profile.json", util::IoKind::StorageFull);
        auto failed = export_to("balanced", existing);
        EXPECT_FALSE(failed.ok) << static_cast<int>(op);
        EXPECT_EQ(json::parse(failed.json)["what"], "Couldn't save the profile file.");
        // hits() above zero proves the injected fault was actually reached, so the refusal came
        // from that operation.
        EXPECT_GT(faults.hits(), 0);
    }
    EXPECT_EQ(testing::read_text(existing), "old bytes");
    EXPECT_EQ(names_in(existing.parent_path()), std::set<std::string>{"profile.json"});
    // No refusal may emit any event, so the total count stays at its value from before the test.
    EXPECT_EQ(f.events.events().size(), events);
}

// Table of bad inputs. Each case makes a file in its own temporary folder and checks the refusal's
// problem object. After each case, profiles.json, the store snapshot and the event count must all
// be unchanged.
TEST_F(ProfileFileCommands, EachRefusedImportNamesItsReasonAndChangesNothing) {
    const std::string too_large = "That file is too large to be a profile.";
    struct Case {
        std::string name;
        std::function<fs::path(const testing::TempDir&)> make;
        std::function<void(const json& problem)> check;
    };
    // Case maker that writes content under name and returns the written path.
    auto file = [](std::string name, std::string content) {
        return [name, content](const testing::TempDir& dir) { return dir.write(name, content); };
    };
    // Checker that requires the whole problem object to match.
    auto is = [](json expected) { return [expected](const json& problem) { EXPECT_EQ(problem, expected); }; };
    // For I/O refusals only the code and the "what" text are pinned.
    auto unreadable = [](const json& problem) {
        EXPECT_EQ(problem["code"], "io");
        EXPECT_EQ(problem["what"], "Couldn't read that file.");
    };
    // For parser messages whose detail varies. It checks the title, and it checks that the "what"
    // text has this prefix and suffix with something between them.
    auto what_between = [](std::string prefix, std::string suffix) {
        return [prefix, suffix](const json& problem) {
            EXPECT_EQ(problem["title"], "That file can't be imported");
            const std::string what = problem["what"];
            EXPECT_TRUE(what.starts_with(prefix) && what.ends_with(suffix) &&
                        what.size() > prefix.size() + suffix.size())
                << what;
        };
    };
    // The size limit is 524'288 bytes: padded_flags(524'289) is refused here, while the
    // accepted-imports test takes exactly 524'288.
    const std::vector<Case> cases = {
        {"one byte over the limit", file("big.json", padded_flags(524'289)), is(cant_import(too_large))},
        {"a FIFO without a writer",
         [](const testing::TempDir& dir) {
             testing::make_fifo(dir / "pipe.json");
             return dir / "pipe.json";
         },
         unreadable},
        {"a folder", [](const testing::TempDir& dir) { return dir.write("folder.json/x", "{}").parent_path(); },
         unreadable},
        {"a missing file", [](const testing::TempDir& dir) { return dir / "missing.json"; }, unreadable},
        {"not JSON", file("notes.json", "FFlagDebugSkyGray=True"), what_between("The file isn't valid JSON (", ").")},
        {"not an object", file("list.json", "[]"), is(cant_import("Expected a JSON object."))},
        {"a profile file without description", file("p.json", profile_file_with({{"description", nullptr}})),
         what_between("This Corvyn profile is damaged (missing field `description`", ").")},
        {"a profile file with the name twice",
         file("p.json", R"({"format":"corvyn-profile","version":1,"name":"A","name":"B","description":"","flags":{}})"),
         what_between("This Corvyn profile is damaged (duplicate field `name`", ").")},
        {"a profile file with a flag that isn't text",
         file("p.json", profile_file_with({{"flags", {{"FFlagDebugSkyGray", true}}}})),
         what_between("This Corvyn profile is damaged (", ").")},
        {"a profile file of version 2", file("p.json", profile_file_with({{"version", 2}})),
         is(cant_import("This profile was made by a newer version of Corvyn. Update Corvyn to import it."))},
        {"a profile file with a blank name", file("p.json", profile_file_with({{"name", "   "}})),
         is(cant_change("Give the profile a name."))},
        {"a profile file with a limit out of range",
         file("p.json", profile_file_with({{"fpsCap", {{"mode", "fixed"}, {"value", 5}}}})),
         is(cant_change("Choose a limit between 15 and 1000 FPS."))},
        {"a profile file with no processor of this machine",
         file("p.json", profile_file_with({{"affinity", 1u << 8}})), is(cant_change("Choose at least one processor."))},
        {"values that aren't flag text", file("flags.json", R"({"b": null, "a": []})"),
         is(cant_import("a has a value that isn't text, a number or true/false."))},
        {"a backup file", file("backup.json", R"({"format":"corvyn-backup"})"),
         [](const json& problem) {
             EXPECT_EQ(problem["title"], "That change can't be made");
             EXPECT_TRUE(problem["what"].get<std::string>().starts_with("format: ")) << problem["what"];
         }},
        {"a plain file with a bad value", file("flags.json", R"({"FFlagDebugSkyGray": "maybe"})"),
         is(cant_change("FFlagDebugSkyGray: Use True or False."))},
    };
    // Baselines taken once; every case must leave all three unchanged.
    const std::string stored = testing::read_text(profiles_file());
    const auto store = f.state->profiles.snapshot();
    const size_t events = f.events.events().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case, so the same file names can be reused across cases.
        testing::TempDir dir;
        const fs::path path = c.make(dir);
        StateFixture::Answer answer;
        // Opening a FIFO for reading blocks until a writer appears, so this bound turns a hang
        // into a test failure.
        ASSERT_TRUE(testing::finishes_within(std::chrono::seconds(30), [&] { answer = import_file(path); }, path));
        ASSERT_FALSE(answer.ok) << answer.json;
        c.check(json::parse(answer.json));
        EXPECT_EQ(testing::read_text(profiles_file()), stored);
        EXPECT_EQ(f.state->profiles.snapshot(), store);
        EXPECT_EQ(f.events.events().size(), events);
    }
}

// A 4 GiB sparse file must be refused by its size alone. The bytes read and the growth of peak
// memory show its contents are never loaded.
TEST_F(ProfileFileCommands, AHugeSparseFileIsRefusedAtOnceWithoutBeingRead) {
    testing::TempDir dir;
    // 4 << 30 bytes is 4 GiB, and a sparse file takes almost no disk space.
    testing::make_sparse_file(dir / "huge.json", 4ull << 30);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    // rchar counts bytes read by the whole process, so the difference taken around the call
    // measures the import's own reading.
    const uint64_t read_before = bytes_read_by_this_process();
    auto answer = import_file(dir / "huge.json");
    const uint64_t read = bytes_read_by_this_process() - read_before;
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(json::parse(answer.json), cant_import("That file is too large to be a profile."));
    // Not even the first half megabyte is read.
    EXPECT_LT(read, 512u * 1024) << "bytes read";
    // ru_maxrss is peak resident size in kilobytes on Linux, so the peak may grow by less than 64
    // MiB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // kilobytes
}

// Accepted files of both kinds, imported one after another into the same store. Plain flag files
// take their name from the file's stem and a fixed description, with values turned into flag text.
// Profile files keep their own name and description.
TEST_F(ProfileFileCommands, AcceptedImportsTakeTheirNameDescriptionAndFlagsFromTheFile) {
    const std::string long_description(500, 'd');
    struct Case {
        std::string file_name;
        std::string content;
        std::string name;
        std::string description;
        json flags;
    };
    // Worked cases: true becomes "True" and 60 becomes "60". A 41-character stem falls back to
    // "Imported". Version 0 is accepted and its name is trimmed. A 500-character description is
    // cut to 400, and " true " becomes "True". The unknown "extra" member is ignored.
    const std::vector<Case> cases = {
        {"low-latency.json", R"({"FFlagExample": true, "DFIntExample": 60})", "low-latency",
         "Imported from a Fast Flags file.", {{"DFIntExample", "60"}, {"FFlagExample", "True"}}},
        {std::string(41, 'n') + ".json", R"({"FIntDebugForceMSAASamples": 4})", "Imported",
         "Imported from a Fast Flags file.", {{"FIntDebugForceMSAASamples", "4"}}},
        {"exactly-the-limit.json", padded_flags(524'288), "exactly-the-limit", "Imported from a Fast Flags file.",
         {{"FFlagDebugSkyGray", "True"}}},
        {"version-0.json", profile_file_with({{"version", 0}, {"name", "  Old one  "}}), "Old one",
         json::parse(kBalancedFile)["description"], {{"FFlagHandleAltEnterFullscreenManually", "False"}}},
        {"long.json", profile_file_with({{"description", long_description}, {"flags", {{"FFlagDebugSkyGray", " true "}}}}),
         "Balanced", std::string(400, 'd'), {{"FFlagDebugSkyGray", "True"}}},
        {"bare.json",
         R"({"format":"corvyn-profile","version":1,"name":"Bare","description":"","flags":{},"extra":[1]})", "Bare",
         "", json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_name);
        testing::TempDir dir;
        json reply = imported(dir.write(c.file_name, c.content));
        const json& profile = reply["profile"];
        // A name already taken gets the numbered suffix.
        EXPECT_TRUE(profile["name"] == c.name || profile["name"] == c.name + " (2)") << profile["name"];
        EXPECT_EQ(profile["description"], c.description);
        EXPECT_EQ(profile["flags"], c.flags);
    }
    // Options the file leaves out are no limit, normal priority and no mask.
    const json bare = json::parse(profiles::profile_json_compact(f.state->profiles.snapshot().profiles.back()));
    EXPECT_TRUE(bare["fpsCap"].is_null());
    EXPECT_EQ(bare["priority"], "normal");
    EXPECT_TRUE(bare["affinity"].is_null());
}

// Three graphics-preference flags set together must still import. The reply's issues match the
// lint result, with a conflict first, and exactly one profiles-area log line is written.
TEST_F(ProfileFileCommands, ConflictsAreImportedWithTheirFindingsAndOneLogLine) {
    testing::TempDir dir;
    const fs::path path = dir.write("apis.json", R"({"FFlagDebugGraphicsPreferD3D11": "True",
        "FFlagDebugGraphicsPreferOpenGL": "True", "FFlagDebugGraphicsPreferVulkan": "True"})");
    json reply = imported(path);
    const flags::FlagMap set{{"FFlagDebugGraphicsPreferD3D11", "True"},
                             {"FFlagDebugGraphicsPreferOpenGL", "True"},
                             {"FFlagDebugGraphicsPreferVulkan", "True"}};
    EXPECT_EQ(reply["issues"], json::parse(flags::serialize_flag_issues_json(flags::lint_flags(flags::flag_catalog(), set))));
    EXPECT_EQ(reply["issues"][0]["code"], "conflict");
    int lines = 0;
    // Only the last 100 entries are scanned; this test writes few lines, so the import's line
    // falls among them.
    for (const auto& entry : core::tail_logs(100)) {
        if (entry.msg == "Imported profile has conflicts the user must resolve before launching") {
            ++lines;
            EXPECT_EQ(entry.area, "profiles");
        }
    }
    EXPECT_EQ(lines, 1);
}

// A failed save refuses the import without touching profiles.json or sending an event, yet the
// profile stays in memory. The store then fills to 50 profiles, and the next import is refused.
TEST_F(ProfileFileCommands, TheFiftyFirstProfileAndAFailedSave) {
    testing::TempDir dir;
    const fs::path path = dir.write("one.json", R"({"FFlagDebugSkyGray": "True"})");
    {
        testing::FileFaults faults;
        // Only writes to profiles.json fail, so reading the import file still succeeds.
        faults.fail(util::FileOp::Write, "profiles.json", util::IoKind::StorageFull);
        const std::string stored = testing::read_text(profiles_file());
        const size_t events = f.events.events().size();
        auto answer = import_file(path);
        ASSERT_FALSE(answer.ok);
        EXPECT_EQ(json::parse(answer.json)["what"], "Couldn't save your profiles.");
        EXPECT_EQ(testing::read_text(profiles_file()), stored);
        EXPECT_EQ(f.events.events().size(), events);
        // The profile stays in memory for the next save.
        EXPECT_EQ(f.state->profiles.snapshot().profiles.back().name, "one");
    }
    while (f.state->profiles.snapshot().profiles.size() < 50) imported(path);
    auto answer = import_file(path);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(json::parse(answer.json), cant_change("You can have up to 50 profiles."));
    // The refused import adds nothing, so the count stays at exactly 50.
    EXPECT_EQ(f.state->profiles.snapshot().profiles.size(), 50u);
}

}  // namespace
}  // namespace corvyn::commands
