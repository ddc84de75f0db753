/*
 * Runs apply_mods_to_build on a generated version folder and checks four things: its report
 * counts, the files left in the version, the copies kept under the originals folder, and the
 * ledger it keeps. Each test builds an ApplyScene, puts prepared files in the mods folder, sets a
 * ModsConfig and calls apply, often several times in a row, to see reapplying, partial removal and
 * clearing. FileFaults makes chosen file operations fail on chosen paths, so backup, read and
 * write failures can be checked for their place in the report and for what they leave untouched.
 * The ledger recorder can be swapped out, so one test can inspect each ledger save as it happens.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mods/apply.h"
#include "mods/image_codec.h"
#include "support/file_faults.h"
#include "support/mods_fixture.h"
#include "support/temp_dir.h"
#include "util/hashing.h"

namespace corvyn::mods {
namespace {

namespace fs = std::filesystem;

// A version folder made by the fixture generator, a mods folder and an empty ledger.
struct ApplyScene {
    // Members are initialised in declaration order, so dir must stay first: paths and version
    // below are built from it.
    testing::TempDir dir;
    // The mods folder holding prepared files, the cache where Roblox's copies are kept, and the
    // ledger file.
    ModsPaths paths{dir / "config/mods", dir / "cache/originals", dir / "config/mods-applied.json"};
    fs::path version = dir / "Versions/version-0123456789abcdef";
    // Relative path (forward slashes) to the bytes the fixture wrote; the tests compare restored
    // files against this map.
    std::map<std::string, std::string> roblox = testing::write_mods_version_fixture(version);
    // Passed by reference to each apply, so its entries carry over from one call to the next, as a
    // saved ledger would.
    ModLedger ledger;
    ModsConfig settings;

    // join_relative_path lets callers pass the backslash-separated constants such as
    // kArrowCursorPath.
    void prepare(const std::string& rel, std::string bytes) { testing::write_text(join_relative_path(paths.mods, rel), bytes); }
    void prepare_cursor() {
        prepare(kArrowCursorPath, "arrow");
        prepare(kArrowFarCursorPath, "far");
        // The prepared files, not the preset's own drawing, are what gets written: the version
        // ends up holding "arrow" and "far".
        settings.cursor = CursorMod{{ModSource::Kind::Preset, "dot"}, 100, std::nullopt, true};
    }
    // The lambda captures this, so an ApplyScene must not be copied or moved once built. It is a
    // member so a test can replace it, as the ledger-save test does.
    LedgerRecorder record = [this](const ModLedger& l) { return save_mod_ledger(l, paths.ledger); };
    // The build name also names the subfolder under paths.originals where Roblox's copies for this
    // version are kept.
    ApplyReport apply() { return apply_mods_to_build(settings, paths, version, "version-0123456789abcdef", ledger, record); }
    std::string in_version(const std::string& rel) { return testing::read_text(join_relative_path(version, rel)); }
};

TEST(ApplyMods, CursorWithAndWithoutShiftLock) {
    ApplyScene s;
    s.prepare_cursor();
    ApplyReport first = s.apply();
    // Three writes: the arrow, the far arrow, and the shift-lock cursor, which receives the
    // arrow's bytes.
    EXPECT_EQ(first.written, 3u);
    EXPECT_EQ(s.in_version(kShiftLockCursorPath), "arrow");
    EXPECT_EQ(s.in_version(kArrowFarCursorPath), "far");
    // Roblox's own copies are kept under the build's originals folder.
    EXPECT_EQ(testing::read_text(s.paths.originals / "version-0123456789abcdef/content/textures/MouseLockedCursor.png"),
              s.roblox.at("content/textures/MouseLockedCursor.png"));
    EXPECT_EQ(s.ledger.files.size(), 3u);

    ApplyReport again = s.apply();
    // Same settings and same prepared bytes, so nothing is rewritten and all three count as
    // unchanged.
    EXPECT_EQ(again.written, 0u);
    EXPECT_EQ(again.unchanged, 3u);

    s.settings.cursor->shift_lock = false;
    ApplyReport off = s.apply();
    // Only the shift-lock cursor is put back from its kept copy; the two arrows stay modded, so
    // the ledger drops to two entries.
    EXPECT_EQ(off.restored, 1u);
    EXPECT_EQ(s.in_version(kShiftLockCursorPath), s.roblox.at("content/textures/MouseLockedCursor.png"));
    EXPECT_EQ(s.ledger.files.size(), 2u);

    s.settings = ModsConfig{};
    // An empty config undoes every remaining entry.
    ApplyReport cleared = s.apply();
    EXPECT_EQ(cleared.restored, 2u);
    EXPECT_TRUE(s.ledger.files.empty());
    // Same file count as the fixture: the run left no extra file in the version.
    EXPECT_EQ(testing::hash_tree(s.version).size(), s.roblox.size());
    for (const auto& [rel, bytes] : s.roblox) EXPECT_EQ(s.in_version(rel), bytes) << rel;
}

TEST(ApplyMods, PreparedFileProblemsComeFirstAndMissingFilesAreListed) {
    ApplyScene s;
    // The cursor is configured but its prepared files are never written, which gives the two
    // prepared-file errors.
    s.settings.cursor = CursorMod{{ModSource::Kind::Preset, "dot"}, 100, std::nullopt, true};
    s.prepare(kOuchSoundPath, "bonk");
    s.prepare(kOofSoundPath, "bonk");
    s.settings.death_sound = FileMod{"bonk.ogg"};
    // A write failure arises later in the run than the prepared-file problems (Roblox's copy is
    // kept already, so only the target's write fails).
    testing::write_text(s.paths.originals / "version-0123456789abcdef/content/sounds/ouch.ogg", "kept");
    testing::FileFaults faults;
    // The failed rename surfaces as a write error, so writing the target goes through a rename.
    faults.fail(util::FileOp::Rename, "ouch.ogg");
    ApplyReport report = s.apply();
    // The two cursor problems come before the sound's write failure.
    ASSERT_EQ(report.errors.size(), 3u);
    EXPECT_EQ(report.errors[0], "cursor: prepared file content\\textures\\Cursors\\KeyboardMouse\\ArrowCursor.png is "
                                "missing; choose the cursor again.");
    EXPECT_EQ(report.errors[1].rfind("cursor: prepared file content\\textures\\Cursors\\KeyboardMouse\\ArrowFarCursor", 0), 0u);
    EXPECT_EQ(report.errors[2].rfind("Couldn't write content\\sounds\\ouch.ogg: ", 0), 0u) << report.errors[2];
    // No shift-lock cursor without the arrow; Roblox has no oof.ogg.
    EXPECT_EQ(report.missing, std::vector<std::string>{kOofSoundPath});
    // The failed write leaves no ledger entry, and the target keeps Roblox's bytes.
    EXPECT_TRUE(s.ledger.files.empty());
    EXPECT_EQ(s.in_version(kOuchSoundPath), s.roblox.at("content/sounds/ouch.ogg"));
}

TEST(ApplyMods, FailedBackupLeavesTheTargetAndLedgerAlone) {
    ApplyScene s;
    s.prepare_cursor();
    s.settings.cursor->shift_lock = false;
    testing::FileFaults faults;
    // Every write whose path contains "originals" fails, so no copy of Roblox's file can be kept.
    faults.fail(util::FileOp::Write, "originals");
    ApplyReport report = s.apply();
    ASSERT_EQ(report.errors.size(), 2u);
    // Only the first of the two errors is checked, and only for its prefix.
    EXPECT_EQ(report.errors[0].rfind("Couldn't back up content\\textures\\Cursors\\KeyboardMouse\\ArrowCursor.png: ", 0), 0u);
    // With no kept copy there is no write and no record: both the ledger and the target stay as
    // they were.
    EXPECT_TRUE(s.ledger.files.empty());
    EXPECT_EQ(s.in_version(kArrowCursorPath), s.roblox.at("content/textures/Cursors/KeyboardMouse/ArrowCursor.png"));
}

// Roblox's file exists but can't be read: its copy can't be kept, so it is an error for that file
// and the file is never overwritten, also by a custom file (which may otherwise be new).
TEST(ApplyMods, ATargetThatCantBeReadIsLeftAlone) {
    struct Case {
        util::FileOp op;
        util::IoKind kind;
    };
    // Three ways a read can fail, each run in a fresh scene.
    const Case cases[] = {{util::FileOp::Open, util::IoKind::PermissionDenied},
                          {util::FileOp::Read, util::IoKind::InputOutputError},
                          {util::FileOp::Open, util::IoKind::FileTooLarge}};
    for (const auto& c : cases) {
        ApplyScene s;
        // Labels any failure with the error text of the case being run.
        SCOPED_TRACE(testing::FileFaults::error_for(c.kind).text);
        s.prepare_cursor();
        s.settings.cursor->shift_lock = false;
        s.prepare("custom/content/sounds/ouch.ogg", "bonk");
        s.settings.custom_files = true;
        const fs::path sound = s.version / "content/sounds/ouch.ogg";
        const fs::path arrow = s.version / "content/textures/Cursors/KeyboardMouse/ArrowCursor.png";
        testing::FileFaults faults;
        // Both the custom sound and the arrow are made unreadable in their version, while the far
        // arrow stays readable.
        faults.fail(c.op, sound.string(), c.kind);
        faults.fail(c.op, arrow.string(), c.kind);
        ApplyReport report = s.apply();
        // Cleared before the checks so that the reads in the assertions are not failed too.
        faults.clear();
        const std::string error = testing::FileFaults::error_for(c.kind).text;
        // Both read errors appear, with the custom sound's listed before the cursor's.
        EXPECT_EQ(report.errors,
                  (std::vector<std::string>{"Couldn't read content\\sounds\\ouch.ogg: " + error,
                                            "Couldn't read " + std::string(kArrowCursorPath) + ": " + error}));
        EXPECT_TRUE(report.missing.empty());
        // The far arrow is the one file written; shift lock is off and the arrow was refused.
        EXPECT_EQ(report.written, 1u);
        EXPECT_EQ(s.in_version("content/sounds/ouch.ogg"), s.roblox.at("content/sounds/ouch.ogg"));
        EXPECT_EQ(s.in_version(kArrowCursorPath), s.roblox.at("content/textures/Cursors/KeyboardMouse/ArrowCursor.png"));
        // No copy is kept for a file whose original could not be read.
        EXPECT_FALSE(fs::exists(s.paths.originals / "version-0123456789abcdef/content/sounds/ouch.ogg"));
        EXPECT_EQ(s.ledger.files.count(sound.string()), 0u);
        EXPECT_EQ(s.ledger.files.count(arrow.string()), 0u);
        // The one entry is the far arrow.
        EXPECT_EQ(s.ledger.files.size(), 1u);

        // Readable again, the next apply keeps Roblox's copy, writes it, and a clear puts it back.
        s.apply();
        EXPECT_EQ(s.in_version("content/sounds/ouch.ogg"), "bonk");
        s.settings = ModsConfig{};
        s.apply();
        EXPECT_EQ(s.in_version("content/sounds/ouch.ogg"), s.roblox.at("content/sounds/ouch.ogg"));
    }
}

// Roblox's copies are kept and then one ledger save names every file about to be written, before
// the first of them is: the cost is one save per apply, not one per file.
TEST(ApplyMods, TheLedgerIsSavedOnceWithEveryFileBeforeAnyIsWritten) {
    ApplyScene s;
    // The ledger save is checked from inside the recorder, at the moment it is called.
    s.prepare_cursor();
    // A custom file with no Roblox counterpart, so its entry has no kept original.
    s.prepare("custom/extra/new.txt", "new");
    s.settings.custom_files = true;
    std::vector<ModLedger> recorded;
    s.record = [&](const ModLedger& l) {
        recorded.push_back(l);
        // pending maps each key to the entry it had before this apply, or to nothing if the file
        // was not modded yet.
        for (const auto& [key, before] : l.pending) {
            const AppliedFile& entry = l.files.at(key);
            auto now = read_mod_file(*entry.path);
            // A file not yet present passes, as does one whose current bytes do not yet hash to
            // the recorded value.
            EXPECT_TRUE(!now || util::sha256_hex(*now) != entry.sha256) << key << " was written before it was recorded";
            if (entry.original) {
                EXPECT_TRUE(fs::exists(*entry.original)) << key;
            }
        }
        return save_mod_ledger(l, s.paths.ledger);
    };
    ApplyReport first = s.apply();
    // Four writes: the three cursor files and extra/new.txt.
    EXPECT_EQ(first.written, 4u);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].pending.size(), 4u);
    // Nothing was applied before, so no pending key has an earlier entry.
    for (const auto& [key, before] : recorded[0].pending) EXPECT_FALSE(before) << key;
    // After the run, the in-memory ledger has no pending keys left.
    EXPECT_TRUE(s.ledger.pending.empty());
    EXPECT_EQ(s.ledger.files.size(), 4u);

    // Nothing to write: no save.
    EXPECT_EQ(s.apply().unchanged, 4u);
    EXPECT_EQ(recorded.size(), 1u);

    // One file changes: its earlier entry is what the save keeps beside it.
    const std::string key = (s.version / "extra/new.txt").string();
    const AppliedFile earlier = s.ledger.files.at(key);
    s.prepare("custom/extra/new.txt", "newer");
    EXPECT_EQ(s.apply().written, 1u);
    ASSERT_EQ(recorded.size(), 2u);
    ASSERT_EQ(recorded[1].pending.size(), 1u);
    // The save holds the old entry under pending, beside the new hash under files.
    EXPECT_EQ(recorded[1].pending.at(key), earlier);
    EXPECT_EQ(recorded[1].files.at(key).sha256, util::sha256_hex("newer"));
}

TEST(ApplyMods, FontFamilyRewrite) {
    struct Case {
        std::string text;
        std::optional<std::string> rewritten;
    };
    const std::string asset = "\"rbxasset://fonts/CustomFont.ttf\"";
    // The first case shows that escaped quotes inside a value and the spacing around the colon are
    // handled. The second keeps a leading UTF-8 byte order mark. The four nullopt cases are: no
    // faces at all, a face without an assetId, an assetId not followed by a colon, and an
    // unterminated string.
    const Case cases[] = {
        {R"({"faces": [{"assetId": "a\"b"}, {"assetId" :  "c"}]})",
         R"({"faces": [{"assetId": )" + asset + R"(}, {"assetId" :  )" + asset + "}]}"},
        {"\xEF\xBB\xBF{\"faces\":[{\"assetId\":\"x\"}]}", "\xEF\xBB\xBF{\"faces\":[{\"assetId\":" + asset + "}]}"},
        {R"({"faces": []})", std::nullopt},
        {R"({"faces": [{"assetId": "x"}, {"name": "y"}]})", std::nullopt},
        {R"({"faces": [{"assetId" 3}]})", std::nullopt},
        {R"({"faces": [{"assetId": "x)", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrite_font_family(c.text), c.rewritten) << c.text;

    ApplyScene s;
    s.prepare(kCustomFontPath, "font bytes");
    s.settings.font = FileMod{"Inter"};
    ApplyReport report = s.apply();
    // The font file itself plus the fixture's rewritten family file.
    EXPECT_EQ(report.written, 2u);
    const std::string family = s.in_version("content\\fonts\\families\\Fixture.json");
    // The fixture's own face reference is replaced, while other fields such as the face name stay.
    EXPECT_EQ(family.find("Fixture-Regular"), std::string::npos);
    EXPECT_NE(family.find("\"name\": \"Bold\""), std::string::npos);
}

TEST(ApplyMods, AccentRules) {
    struct Case {
        std::optional<ModSource> source;
        std::optional<std::string> accent;
        size_t selection_textures;  // of the 18
    };
    // An accent is accepted with or without "#". A picture wheel without an accent still gets 9
    // selection textures. A preset without a usable accent gets none.
    const Case cases[] = {
        {ModSource{ModSource::Kind::Preset, "dusk"}, "#a596ff", 18},
        {std::nullopt, "a596ff", 18},
        {ModSource{ModSource::Kind::File, "me.png"}, std::nullopt, 9},
        {ModSource{ModSource::Kind::Preset, "dusk"}, std::nullopt, 0},
        {ModSource{ModSource::Kind::Preset, "dusk"}, "not a colour", 0},
    };
    for (const auto& c : cases) {
        ApplyScene s;
        s.settings.emote_wheel = WheelMod{c.source, c.accent, WheelLook{}};
        s.apply();
        size_t selection = 0;
        for (const auto& [key, entry] : s.ledger.files)
            selection += key.find("Selected") != std::string::npos && entry.kind == "emoteWheel";
        EXPECT_EQ(selection, c.selection_textures) << (c.accent ? *c.accent : "no accent");
    }
    // A picture wheel cuts the gradient; the accent turns it into that colour's shades.
    ApplyScene s;
    s.settings.emote_wheel = WheelMod{ModSource{ModSource::Kind::File, "me.png"}, "#ff0000", WheelLook{}};
    s.apply();
    auto line = decode_image(s.in_version(wheel_texture_relative_path("Large", "SelectedLine", "")));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->at(0, 0)[1], 0);
    // (180 + 90 + 120) / 3 = 130, scaled by the accent's red 255 / 255, gives 130; green is 0
    // because the accent has none.
    EXPECT_EQ(line->at(0, 0)[0], (180u + 90 + 120) / 3 * 255 / 255);
    auto gradient = decode_image(s.in_version(wheel_texture_relative_path("Large", "SelectedGradient", "")));
    ASSERT_TRUE(gradient);
    EXPECT_EQ(gradient->at(0, 0)[3], 0);  // inside the radius
}

TEST(ApplyMods, CustomFilesMayBeNewAndLaterKindsWin) {
    // The prepared cursor and a custom file both target the arrow; the custom one has to win.
    ApplyScene s;
    s.prepare_cursor();
    s.prepare("custom/content/textures/Cursors/KeyboardMouse/ArrowCursor.png", "custom arrow");
    s.prepare("custom/extra/New.txt", "N");
    // Two names that differ only in case are written as separate files, each with its own bytes.
    s.prepare("custom/extra/new.txt", "n");
    s.settings.custom_files = true;
    ApplyReport report = s.apply();
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(s.in_version(kArrowCursorPath), "custom arrow");
    EXPECT_EQ(s.in_version("extra/New.txt"), "N");
    EXPECT_EQ(s.in_version("extra/new.txt"), "n");
    const auto& entry = s.ledger.files.at((s.version / "content/textures/Cursors/KeyboardMouse/ArrowCursor.png").string());
    // The arrow's ledger entry is credited to the custom kind, which overrode the cursor.
    EXPECT_EQ(entry.kind, "custom");
}

}  // namespace
}  // namespace corvyn::mods
