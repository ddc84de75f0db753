/*
 * Exercises the mod ledger, the record of files written into a version folder with each file's
 * kind, hash, kept original, path and build. Tests cover its path joining, its reader in object
 * and array forms, its saved text including the pending entries an apply saves before it writes,
 * loading that sets a damaged file aside, and restoring or settling one entry against what the
 * file and its kept original now hold. RestoreScene builds one written file and its entry in a
 * temporary folder; each case changes that scene before a single restore or settle call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "mods/ledger.h"
#include "support/file_faults.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "util/hashing.h"

namespace corvyn::mods {
namespace {

namespace fs = std::filesystem;
using Kind = RestoreOutcome::Kind;

// Forward and back slashes both split segments, doubled and trailing separators add nothing, and
// an empty relative path yields the base itself.
TEST(ModLedger, JoinRelativePathTakesBothSeparators) {
    EXPECT_EQ(join_relative_path("/base", "a//b\\c/"), fs::path("/base/a/b/c"));
    EXPECT_EQ(join_relative_path("/base", ""), fs::path("/base"));
}

TEST(ModLedger, ReaderTable) {
    struct Case {
        std::string text;
        size_t entries;  // of a valid ledger; 99 for an invalid one
    };
    // Rules traced by the cases: the top level must be an object holding a files object, or the
    // older array; each entry needs kind and sha256 as strings, and path, if present, must be a
    // string; a member repeated inside an entry is refused, as is trailing text; unknown top-level
    // keys are ignored; an entry may be an array with kind and hash first, but one element is too
    // few; a repeated file key is allowed.
    const Case cases[] = {
        {"", 99},
        {"[]", 99},
        {"{}", 99},
        {R"({"files": {}})", 0},
        {R"([{}])", 0},
        {R"({"files": {"/v/a": {"kind": "custom"}}})", 99},
        {R"({"files": {"/v/a": {"kind": "custom", "sha256": "x", "kind": "font"}}})", 99},
        {R"({"files": {"/v/a": {"kind": "custom", "sha256": 3}}})", 99},
        {R"({"files": {"/v/a": {"kind": "custom", "sha256": "x", "path": 3}}})", 99},
        {R"({"files": {}} [])", 99},
        {R"({"files": {"/v/a": {"kind": "custom", "sha256": "x"}}, "more": 1})", 1},
        {R"({"files": {"/v/a": ["custom", "x"], "/v/b": ["font", "y", null, "/v/b", "v"]}})", 2},
        {R"({"files": {"/v/a": ["custom"]}})", 99},
        {R"({"files": {"/v/a": {"kind": "a", "sha256": "x"}, "/v/a": {"kind": "b", "sha256": "y"}}})", 1},
    };
    for (const auto& c : cases) {
        auto ledger = parse_mod_ledger(c.text);
        if (c.entries == 99) {
            EXPECT_FALSE(ledger) << c.text;
        } else {
            ASSERT_TRUE(ledger) << c.text << ": " << ledger.error();
            EXPECT_EQ(ledger->files.size(), c.entries) << c.text;
        }
    }
    auto later = parse_mod_ledger(R"({"files": {"/v/a": {"kind": "a", "sha256": "x"}, "/v/a": {"kind": "b", "sha256": "y"}}})");
    // Of two entries under the same file key, the later one is the one kept.
    EXPECT_EQ(later->files.at("/v/a").kind, "b");
    auto bare = parse_mod_ledger(R"({"files": {"/v/a": {"kind": "a", "sha256": "x"}}})");
    // Optional fields left out read as nullopt, not as empty paths or strings.
    EXPECT_EQ(bare->files.at("/v/a"), (AppliedFile{"a", "x", std::nullopt, std::nullopt, std::nullopt}));
}

TEST(ModLedger, SavedFormAndRoundTrip) {
    // An empty ledger saves as exactly this text, two-space indented, so the saved form is fixed
    // byte for byte.
    EXPECT_EQ(serialize_mod_ledger(ModLedger{}).value(), "{\n  \"files\": {}\n}");
    ModLedger ledger;
    ledger.files["/v/version-1/a.png"] = AppliedFile{"cursor", "abc", fs::path("/o/version-1/a.png"),
                                                     fs::path("/v/version-1/a.png"), "version-1"};
    ledger.files["/v/version-1/b"] = AppliedFile{"custom", "def", std::nullopt, fs::path("/v/version-1/b"), "version-1"};
    const std::string text = serialize_mod_ledger(ledger).value();
    // A missing kept original is written as an explicit null, and the round trip must bring it
    // back as nullopt.
    EXPECT_NE(text.find("\"original\": null"), std::string::npos);
    EXPECT_EQ(parse_mod_ledger(text).value(), ledger);
    ledger.files["/v/x"] = AppliedFile{"custom", "1", std::nullopt, fs::path("/v/\xff"), "v"};
    // A path holding a byte that is not valid UTF-8 makes saving fail with this exact message.
    EXPECT_EQ(serialize_mod_ledger(ledger).error(), "path contains invalid UTF-8 characters");
}

// While an apply writes, the file also names the entries its files had before. A ledger without
// them is saved exactly as it always was, so either kind of file reads in the other's reader (the
// older one skips the key it doesn't know, and only ever wrote the files).
TEST(ModLedger, PendingWritesAreSavedBesideTheFiles) {
    ModLedger ledger;
    const AppliedFile before{"cursor", "old", fs::path("/o/version-1/a.png"), fs::path("/v/version-1/a.png"), "version-1"};
    ledger.files["/v/version-1/a.png"] = AppliedFile{"cursor", "new", before.original, before.path, "version-1"};
    ledger.files["/v/version-1/b"] = AppliedFile{"custom", "def", std::nullopt, fs::path("/v/version-1/b"), "version-1"};
    const std::string settled = serialize_mod_ledger(ledger).value();
    EXPECT_EQ(settled.find("pending"), std::string::npos);

    ledger.pending["/v/version-1/a.png"] = before;
    ledger.pending["/v/version-1/b"] = std::nullopt;
    const std::string writing = serialize_mod_ledger(ledger).value();
    // The settled text ends in a newline and the closing brace; with those two characters cut it
    // must be a prefix of the pending form, so pending comes after files and the files part is
    // unchanged.
    EXPECT_EQ(writing.rfind(settled.substr(0, settled.size() - 2), 0), 0u) << writing;
    EXPECT_NE(writing.find("\"pending\": {\n    \"/v/version-1/a.png\": {\n      \"kind\": \"cursor\",\n      \"sha256\": \"old\""),
              std::string::npos)
        << writing;
    // A file that had no entry before the apply is saved as null under pending and reads back as
    // nullopt.
    EXPECT_NE(writing.find("\"/v/version-1/b\": null"), std::string::npos) << writing;
    EXPECT_EQ(parse_mod_ledger(writing).value(), ledger);

    // The older array form holds only the files; "pending" in a wrong shape makes no ledger.
    EXPECT_FALSE(parse_mod_ledger(R"([{}, {}])"));
    EXPECT_FALSE(parse_mod_ledger(R"({"files": {}, "pending": {"/v/a": 3}})"));
    EXPECT_FALSE(parse_mod_ledger(R"({"files": {}, "pending": []})"));
}

TEST(ModLedger, DamagedLedgerIsSetAside) {
    testing::TempDir dir;
    testing::ManualClock clock;
    // A missing ledger loads as empty. A ledger whose files member is a number is damaged: loading
    // reports a notice and the file no longer exists under its name.
    EXPECT_TRUE(load_mod_ledger(dir / "mods-applied.json", clock).ledger.files.empty());
    dir.write("mods-applied.json", "{\"files\": 1}");
    auto loaded = load_mod_ledger(dir / "mods-applied.json", clock);
    EXPECT_TRUE(loaded.notice);
    EXPECT_FALSE(fs::exists(dir / "mods-applied.json"));
}

// A version folder "version-1" with one written file, its kept original and a ledger entry.
struct RestoreScene {
    testing::TempDir dir;
    fs::path originals = dir / "originals";
    fs::path target = dir / "Versions/version-1/content/a.png";
    fs::path kept = dir / "originals/version-1/content/a.png";
    // The key is the target's own path string; the "key of another file" case breaks exactly this
    // match.
    std::string key = target.string();
    ModLedger ledger;

    // Writes the target with the given text and records that text's hash, so a restore sees the
    // file as the apply's own; with with_original a kept copy is written too, whose text the
    // restore cases expect back.
    void entry(bool with_original, std::string written = "ours") {
        testing::write_text(target, written);
        if (with_original) testing::write_text(kept, "roblox");
        ledger.files[key] = AppliedFile{"cursor", util::sha256_hex(written),
                                        with_original ? std::optional(kept) : std::nullopt, target, "version-1"};
    }
};

TEST(ModLedger, RestoreTable) {
    struct Case {
        const char* name;
        bool with_original;
        std::function<void(RestoreScene&)> before;
        Kind outcome;
        bool entry_kept;
        std::optional<std::string> file_after;  // none: absent
    };
    // Outcomes traced: a key not in the ledger is Done with nothing touched; Done drops the entry
    // when the file was gone, already the original, removed, or replaced by the kept copy;
    // LeftForeign drops it and leaves the file when the hash differs or the entry fails a check on
    // its key, build folder or kept copy's location; only Failed, here a missing kept copy, keeps
    // both the entry and the file.
    const Case cases[] = {
        {"key not in ledger", true, [](RestoreScene& s) { s.ledger.files.clear(); }, Kind::Done, false, "ours"},
        {"deleted by the user", true, [](RestoreScene& s) { fs::remove(s.target); }, Kind::Done, false, std::nullopt},
        {"already Roblox's", true, [](RestoreScene& s) { testing::write_text(s.target, "roblox"); }, Kind::Done, false,
         "roblox"},
        {"ours, no kept copy", false, [](RestoreScene&) {}, Kind::Done, false, std::nullopt},
        {"ours, kept copy", true, [](RestoreScene&) {}, Kind::Done, false, "roblox"},
        {"changed by another program", true, [](RestoreScene& s) { testing::write_text(s.target, "theirs"); },
         Kind::LeftForeign, false, "theirs"},
        {"kept copy missing", true, [](RestoreScene& s) { fs::remove(s.kept); }, Kind::Failed, true, "ours"},
        // Entries that don't describe a file the apply wrote are never acted on.
        {"key of another file", false, [](RestoreScene& s) {
             // Moves the same entry under a key one character longer, so the key no longer equals
             // the entry's path.
             auto entry = s.ledger.files.at(s.key);
             s.ledger.files.erase(s.key);
             s.key += "x";
             s.ledger.files[s.key] = entry;
         }, Kind::LeftForeign, false, "ours"},
        {"not under its build", false, [](RestoreScene& s) { s.ledger.files.at(s.key).build = "version-2"; },
         Kind::LeftForeign, false, "ours"},
        {"build \"..\"", false, [](RestoreScene& s) { s.ledger.files.at(s.key).build = ".."; }, Kind::LeftForeign,
         false, "ours"},
        {"kept copy outside the originals", true, [](RestoreScene& s) {
             // The kept copy exists and could be restored, but it lies outside the originals
             // folder, so the entry is not acted on.
             s.ledger.files.at(s.key).original = s.dir / "elsewhere/a.png";
             testing::write_text(s.dir / "elsewhere/a.png", "x");
         }, Kind::LeftForeign, false, "ours"},
    };
    for (const auto& c : cases) {
        RestoreScene s;
        s.entry(c.with_original);
        c.before(s);
        RestoreOutcome outcome = restore_ledger_entry(s.key, s.ledger, s.originals);
        EXPECT_EQ(outcome.kind, c.outcome) << c.name << ": " << outcome.failure;
        EXPECT_EQ(s.ledger.files.count(s.key) == 1, c.entry_kept) << c.name;
        if (c.file_after) {
            EXPECT_EQ(testing::read_text(s.target), *c.file_after) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(s.target)) << c.name;
        }
        // After a Done restore the kept copy may be gone, but if it remains its text must be
        // unchanged.
        if (c.with_original && c.outcome == Kind::Done && fs::exists(s.kept)) {
            EXPECT_EQ(testing::read_text(s.kept), "roblox") << c.name;
        }
    }
}

TEST(ModLedger, RestoreFailuresKeepTheEntry) {
    {
        RestoreScene s;
        s.entry(true);
        fs::remove(s.kept);
        auto outcome = restore_ledger_entry(s.key, s.ledger, s.originals);
        // The failure text starts with the target path and the missing note; what follows is not
        // fixed here.
        EXPECT_EQ(outcome.failure.rfind("The original of " + s.target.string() + " is missing: ", 0), 0u)
            << outcome.failure;
    }
    {
        // Only "not found" means gone: a failed read keeps the entry and the file.
        RestoreScene s;
        s.entry(false);
        testing::FileFaults faults;
        faults.fail(util::FileOp::Read, "content/a.png");
        auto outcome = restore_ledger_entry(s.key, s.ledger, s.originals);
        EXPECT_EQ(outcome.kind, Kind::Failed);
        EXPECT_TRUE(s.ledger.files.count(s.key));
        faults.clear();
        // The fault is cleared before reading the target back, since that check reads the same
        // file.
        EXPECT_EQ(testing::read_text(s.target), "ours");
    }
    {
        RestoreScene s;
        s.entry(false);
        testing::FileFaults faults;
        // A failed removal, in the case with no kept copy where the file would be deleted, also
        // keeps the entry.
        faults.fail(util::FileOp::Remove, "content/a.png");
        EXPECT_EQ(restore_ledger_entry(s.key, s.ledger, s.originals).kind, Kind::Failed);
        EXPECT_TRUE(s.ledger.files.count(s.key));
    }
}

TEST(ModLedger, ReadOriginalOrCurrentPrefersTheKeptCopy) {
    testing::TempDir dir;
    testing::write_text(dir / "v/a/b.txt", "current");
    // The relative path uses a backslash and still resolves; with no kept copy under the originals
    // folder, the current file's text is returned.
    EXPECT_EQ(read_original_or_current(dir / "v", "a\\b.txt", dir / "o").value(), "current");
    testing::write_text(dir / "o/a/b.txt", "kept");
    EXPECT_EQ(read_original_or_current(dir / "v", "a\\b.txt", dir / "o").value(), "kept");
    // Neither the kept copy nor the current file exists, so the result is an error.
    EXPECT_FALSE(read_original_or_current(dir / "v", "none", dir / "o"));
    AppliedFile entry{"x", "", dir / "o/a/b.txt", std::nullopt, std::nullopt};
    // Compares the given text with the file at entry.original; with no original recorded the
    // answer is false.
    EXPECT_TRUE(matches_kept_original(entry, "kept"));
    EXPECT_FALSE(matches_kept_original(entry, "current"));
    entry.original.reset();
    EXPECT_FALSE(matches_kept_original(entry, "kept"));
}

// An apply saved the ledger with the files it was about to write and was cut short: each file's
// entry follows what the file now holds.
TEST(ModLedger, SettlingAnInterruptedApply) {
    struct Case {
        const char* name;
        std::optional<std::string> before_sha;  // the entry before the apply; none: no entry
        std::optional<std::string> file;        // what the target holds; none: absent
        std::optional<std::string> sha_after;   // the entry afterwards; none: no entry
        bool unreadable = false;
    };
    const std::string ours = util::sha256_hex("ours");
    const std::string older = util::sha256_hex("older");
    // Settling rule traced: the pending value is the entry before the apply. When the file hashes
    // to the new entry it stays; when it hashes to the earlier entry that entry returns;
    // otherwise, as with an untouched or absent file, the entry is dropped.
    const Case cases[] = {
        {"written", std::nullopt, "ours", ours},
        {"written over an earlier customisation", older, "ours", ours},
        {"not written, Roblox's file", std::nullopt, "roblox", std::nullopt},
        {"not written, new file", std::nullopt, std::nullopt, std::nullopt},
        {"not written, earlier customisation", older, "older", older},
        {"can't be read yet", older, "ours", ours, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RestoreScene s;
        s.entry(true, "ours");
        if (c.file)
            testing::write_text(s.target, *c.file);
        else
            fs::remove(s.target);
        const AppliedFile written = s.ledger.files.at(s.key);
        std::optional<AppliedFile> before;
        if (c.before_sha) before = AppliedFile{"cursor", *c.before_sha, s.kept, s.target, "version-1"};
        s.ledger.pending[s.key] = before;
        // What a write cut short leaves beside its target, and files that only look alike.
        const fs::path folder = s.target.parent_path();
        // The one name the test expects removed is a leading dot, the target's name and two
        // further parts before .tmp; each look-alike differs in one way: no middle parts, another
        // file's name, a non-numeric part, or no leading dot.
        testing::write_text(folder / ".a.png.4242.7.tmp", "half");
        for (const char* other : {".a.png.tmp", ".b.png.4242.7.tmp", ".a.png.x.7.tmp", "a.png.4242.7.tmp"})
            testing::write_text(folder / other, "keep");

        testing::FileFaults faults;
        // An input/output error on reading the target leaves both its pending entry and its files
        // entry as they were; a second settle, once the fault is cleared, finishes the job.
        if (c.unreadable) faults.fail(util::FileOp::Read, s.target.string(), util::IoKind::InputOutputError);
        settle_interrupted_writes(s.ledger);
        if (c.unreadable) {
            EXPECT_EQ(s.ledger.pending.size(), 1u);
            EXPECT_EQ(s.ledger.files.at(s.key), written);
            faults.clear();
            settle_interrupted_writes(s.ledger);
        }
        EXPECT_TRUE(s.ledger.pending.empty());
        if (c.sha_after) {
            ASSERT_EQ(s.ledger.files.count(s.key), 1u);
            EXPECT_EQ(s.ledger.files.at(s.key).sha256, *c.sha_after);
        } else {
            EXPECT_EQ(s.ledger.files.count(s.key), 0u);
        }
        EXPECT_FALSE(fs::exists(folder / ".a.png.4242.7.tmp"));
        for (const char* other : {".a.png.tmp", ".b.png.4242.7.tmp", ".a.png.x.7.tmp", "a.png.4242.7.tmp"})
            EXPECT_TRUE(fs::exists(folder / other)) << other;
    }

    // At start: the loaded ledger is settled.
    RestoreScene s;
    s.entry(true, "ours");
    // A pending null means no entry before the apply; with the target holding other text the file
    // was never written, so loading drops the entry and clears pending.
    s.ledger.pending[s.key] = std::nullopt;
    testing::write_text(s.target, "roblox");
    ASSERT_TRUE(save_mod_ledger(s.ledger, s.dir / "mods-applied.json"));
    testing::ManualClock clock;
    const ModLedger loaded = load_mod_ledger(s.dir / "mods-applied.json", clock).ledger;
    EXPECT_TRUE(loaded.files.empty());
    EXPECT_TRUE(loaded.pending.empty());
}

}  // namespace
}  // namespace corvyn::mods
