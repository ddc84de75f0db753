/*
 * Checks the verification store's JSON file format: pretty serialization of a fixed sample, a
 * save-then-load round trip, a table of texts that parse_verification_store must accept or reject,
 * the values read from the compact array forms, and how load_verification_store falls back to an
 * empty store. Each test builds its own store or temporary directory, so no state passes between
 * them.
 */
#include "session/verification_store.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvyn::session {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Builds a SysTime from a seconds count. The three sample times are one second apart, so their
// checkedAt texts below differ only in the last digit.
util::SysTime wall_at(int64_t seconds) {
    return util::SysTime(std::chrono::seconds(seconds));
}

// FFlagB is inserted first, yet the expected output lists DFIntA first, so the written order
// follows flag names, not insertion.
VerificationStore sample_store() {
    VerificationStore store;
    store.flags["FFlagB"] = FlagCheck{"denied", std::nullopt, wall_at(1'700'000'000)};
    store.flags["DFIntA"] = FlagCheck{"accepted", "version-1", wall_at(1'700'000'001)};
    // The LaunchReport fields run version, time, accepted, denied, notRead, complete, matching the
    // order of the lastReport object expected below. notRead is left empty to check that an empty
    // list prints as [].
    store.last_report =
        LaunchReport{"version-1", wall_at(1'700'000'002), {"DFIntA"}, {"FFlagB"}, {}, true};
    return store;
}

TEST(VerificationStore, WritesTheFileFormat) {
    // A default store still writes both top-level members: empty flags as {} and an absent report
    // as null, with two-space indents and no trailing newline.
    EXPECT_EQ(serialize_verification_store_pretty({}),
              "{\n  \"flags\": {},\n  \"lastReport\": null\n}");
    // A missing robloxVersion prints as null rather than being left out, and times print as
    // whole-second UTC with a Z suffix.
    EXPECT_EQ(serialize_verification_store_pretty(sample_store()),
              R"({
  "flags": {
    "DFIntA": {
      "verdict": "accepted",
      "robloxVersion": "version-1",
      "checkedAt": "2023-11-14T22:13:21Z"
    },
    "FFlagB": {
      "verdict": "denied",
      "robloxVersion": null,
      "checkedAt": "2023-11-14T22:13:20Z"
    }
  },
  "lastReport": {
    "robloxVersion": "version-1",
    "checkedAt": "2023-11-14T22:13:22Z",
    "accepted": [
      "DFIntA"
    ],
    "denied": [
      "FFlagB"
    ],
    "notRead": [],
    "complete": true
  }
})");
}

TEST(VerificationStore, SavedFileLoadsBackEqual) {
    TempDir dir;
    fs::path file = verification_file_path(dir / "cache");
    // verification_file_path adds this fixed file name to the directory it is given.
    EXPECT_EQ(file.filename(), "verification.json");
    // ASSERT ends the test if the write fails, so the load below never compares against a missing
    // file.
    ASSERT_TRUE(save_verification_store(file, sample_store()));
    // Equality covers every field, including FFlagB's absent version, so a null must come back as
    // an empty optional.
    EXPECT_EQ(load_verification_store(file), sample_store());
}

// Each text is only judged as success or failure. The error text is printed beside the input when
// the outcome differs from the expected one.
TEST(VerificationStore, ReadingRules) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Minimal valid members with the version left out. The cases splice them into larger
    // documents.
    const std::string check = R"({"verdict": "accepted", "checkedAt": "2025-01-01T00:00:00Z"})";
    const std::string report =
        R"({"checkedAt": "2025-01-01T00:00:00Z", "accepted": [], "denied": [], "notRead": [], "complete": false})";
    // The valid cases show that lastReport and robloxVersion may be left out, unknown members and
    // verdict strings are tolerated, two-element array forms are read, and surrounding whitespace
    // is allowed. The invalid cases cover trailing text, missing or wrongly typed required
    // members, repeated member names, and arrays of the wrong length.
    const Case cases[] = {
        {R"({"flags": {}})", true},
        {R"({"flags": {}, "lastReport": null})", true},
        {R"({"flags": {"F": )" + check + R"(}, "extra": [1, {"x": 2}]})", true},
        {R"({"flags": {"F": {"verdict": "odd", "checkedAt": "2025-01-01T00:00:00Z", "more": 1}}})",
         true},
        {R"({"flags": {}, "lastReport": )" + report + "}", true},
        {R"([{}, null])", true},
        {R"([{"F": ["accepted", null, "2025-01-01T00:00:00Z"]}, null])", true},
        {R"([{}, [null, "2025-01-01T00:00:00Z", [], [], [], true]])", true},
        {"  {\"flags\": {}}\r\n", true},
        // Invalid documents: the whole file is ignored.
        {"", false},
        {R"({"flags": {}} x)", false},
        {R"({})", false},  // flags is required
        {R"({"flags": null})", false},
        {R"({"flags": [], "lastReport": null})", false},  // flags must be an object
        {R"({"flags": {}, "flags": {}})", false},         // a member named twice
        {R"([{}])", false},                               // the array form has two elements
        {R"([{}, null, 1])", false},
        {R"({"flags": {"F": {"verdict": "accepted"}}})", false},  // no checkedAt
        {R"({"flags": {"F": {"verdict": 1, "checkedAt": "2025-01-01T00:00:00Z"}}})", false},
        {R"({"flags": {"F": {"verdict": "a", "checkedAt": "soon"}}})", false},
        {R"({"flags": {"F": {"verdict": "a", "verdict": "b", "checkedAt": "2025-01-01T00:00:00Z"}}})",
         false},
        {R"({"flags": {"F": ["accepted", "2025-01-01T00:00:00Z"]}})", false},
        {R"({"flags": {"F": ["accepted", null, "2025-01-01T00:00:00Z", 1]}})", false},
        {R"({"flags": {}, "lastReport": {"checkedAt": "2025-01-01T00:00:00Z", "accepted": [], "denied": [], "notRead": []}})",
         false},
        {R"({"flags": {}, "lastReport": {"checkedAt": "2025-01-01T00:00:00Z", "accepted": [1], "denied": [], "notRead": [], "complete": true}})",
         false},
        {R"({"flags": {}, "lastReport": {"checkedAt": "2025-01-01T00:00:00Z", "accepted": [], "denied": [], "notRead": [], "complete": "yes"}})",
         false},
        {R"([{}, [null, "2025-01-01T00:00:00Z", [], [], []]])", false},
    };
    for (const auto& c : cases) {
        auto result = parse_verification_store(c.text);
        EXPECT_EQ(static_cast<bool>(result), c.valid)
            << c.text << (result ? "" : ": " + result.error().text());
    }
}

TEST(VerificationStore, ReadValues) {
    // Here F repeats as a key in the flags map and is accepted, with the later entry winning,
    // unlike a repeated member inside one check. G uses the array form [verdict, version,
    // checkedAt], and lastReport uses [version, checkedAt, accepted, denied, notRead, complete].
    auto store = parse_verification_store(
        R"({"flags": {"F": {"verdict": "x", "checkedAt": "2023-11-15T00:13:20+02:00"},
                      "G": ["notRead", "v2", "2023-11-14T22:13:20Z"],
                      "F": {"verdict": "accepted", "checkedAt": "2023-11-14T22:13:20Z"}},
            "lastReport": [null, "2023-11-14T22:13:20Z", ["F"], [], ["G"], false]})");
    ASSERT_TRUE(store) << store.error().text();
    ASSERT_EQ(store->flags.size(), 2u);
    EXPECT_EQ(store->flags.at("F").verdict, "accepted");  // the later member wins
    EXPECT_FALSE(store->flags.at("F").roblox_version);
    EXPECT_EQ(store->flags.at("G").roblox_version, "v2");
    EXPECT_EQ(store->flags.at("G").checked_at, wall_at(1'700'000'000));
    ASSERT_TRUE(store->last_report);
    EXPECT_EQ(store->last_report->not_read, std::vector<std::string>{"G"});
    EXPECT_FALSE(store->last_report->complete);

    // An offset time is converted to UTC. 00:13:20 at +02:00 is 22:13:20Z on the day before, the
    // same instant as G above.
    auto offset = parse_verification_store(
        R"({"flags": {"F": {"verdict": "x", "checkedAt": "2023-11-15T00:13:20+02:00"}}})");
    ASSERT_TRUE(offset);
    EXPECT_EQ(offset->flags.at("F").checked_at, wall_at(1'700'000'000));
}

TEST(VerificationStore, ADamagedOrMissingFileGivesTheEmptyStoreAndStays) {
    TempDir dir;
    fs::path file = dir / "verification.json";
    // With no file at all, the result is an empty store rather than an error.
    EXPECT_EQ(load_verification_store(file), VerificationStore{});

    // lastReport lacks its lists and complete, so the whole file is rejected, not just the report.
    const std::string damaged =
        R"({"flags": {}, "lastReport": {"checkedAt": "2025-01-01T00:00:00Z"}})";
    testing::write_text(file, damaged);
    EXPECT_EQ(load_verification_store(file), VerificationStore{});
    // The unreadable text is still on disk afterwards, so loading does not rewrite a file it
    // rejected.
    EXPECT_EQ(testing::read_text(file), damaged);

    // A directory with the file's name also loads as an empty store.
    fs::create_directories(dir / "folder.json");
    EXPECT_EQ(load_verification_store(dir / "folder.json"), VerificationStore{});
}

TEST(VerificationStore, UnknownMembersAreDroppedOnTheNextSave) {
    TempDir dir;
    fs::path file = dir / "verification.json";
    testing::write_text(
        file,
        R"({"flags": {"F": {"verdict": "accepted", "checkedAt": "2023-11-14T22:13:20Z", "note": 1}}, "v": 2})");
    // The unknown note and v members parse without error but are not kept in the store.
    VerificationStore store = load_verification_store(file);
    ASSERT_EQ(store.flags.size(), 1u);
    ASSERT_TRUE(save_verification_store(file, store));
    std::string text = testing::read_text(file);
    // Saving writes only known members, so neither unknown name survives.
    EXPECT_EQ(text.find("note"), std::string::npos);
    EXPECT_EQ(text.find("\"v\""), std::string::npos);
}

}  // namespace
}  // namespace corvyn::session
