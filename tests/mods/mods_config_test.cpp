/*
 * Pins the customisations record's JSON form: its default text, which inputs the reader accepts,
 * the defaults it fills in, that written records read back in both the indented and compact forms,
 * and how loading and writing treat damaged, unreadable or unwritable files. Loading sets a
 * damaged file aside and falls back to the default record; writing goes through a rename and
 * refuses to replace a file known to be damaged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mods/mods_config.h"
#include "support/file_faults.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace corvyn::mods {
namespace {

namespace fs = std::filesystem;

// The default record lists all six members, each optional customisation as null and customFiles as
// false, in this order.
constexpr std::string_view kDefaultRecord =
    "{\n  \"cursor\": null,\n  \"emoteWheel\": null,\n  \"font\": null,\n  \"deathSound\": null,\n"
    "  \"sky\": null,\n  \"customFiles\": false\n}";

TEST(ModsConfig, DefaultRecordIsSevenLines) {
    EXPECT_EQ(serialize_mods_config(ModsConfig{}), kDefaultRecord);
}

TEST(ModsConfig, ReaderTable) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Rules traced: the text must be one JSON object with no leading byte-order mark and no
    // trailing text; the array form is refused; a present customisation needs a source; scale must
    // be an integer in a range holding 100 and 150 but not 300 or −1; unknown sky layouts and
    // source kinds, and a file source without a name, are refused; a repeated key is refused at
    // any depth, even an unknown one; unknown members are ignored.
    const Case cases[] = {
        {"", false},
        {"null", false},
        {"3", false},
        {"\"x\"", false},
        {"\xEF\xBB\xBF{}", false},
        {"{}", true},
        {"[null,null,null,null,null,false]", false},  // the array form is not taken
        {R"({"cursor": {"scale": 100}})", false},
        {R"({"font": {}})", false},
        {R"({"cursor": {"source": {"kind": "preset", "id": "ring"}, "scale": 300}})", false},
        {R"({"cursor": {"source": {"kind": "preset", "id": "ring"}, "scale": -1}})", false},
        {R"({"cursor": {"source": {"kind": "preset", "id": "ring"}, "scale": 100.0}})", false},
        {R"({"cursor": {"source": {"kind": "preset", "id": "ring"}, "scale": "100"}})", false},
        {R"({"cursor": {"source": null}})", false},
        {R"({"sky": {"source": {"kind": "preset", "id": "void"}, "layout": "cube"}})", false},
        {R"({"sky": {"source": {"kind": "picture", "name": "a"}}})", false},
        {R"({"sky": {"source": {"kind": "file"}}})", false},
        {R"({"customFiles": true, "customFiles": true})", false},
        {R"({"zzz": 1, "zzz": 2})", false},
        {R"({"cursor": {"source": {"kind": "preset", "id": "a", "id": "b"}}})", false},
        {R"({} x)", false},
        {R"({"customFiles": 1})", false},
        {R"({"emoteWheel": {}})", true},
        {R"({"other": [1, 2], "cursor": {"x": 1, "source": {"q": 0, "kind": "preset", "id": "ring"}}})", true},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_mods_config(c.text).has_value(), c.valid) << c.text;
}

TEST(ModsConfig, MissingMembersTakeTheirDefaults) {
    auto cursor = parse_mods_config(R"({"cursor": {"source": {"kind": "preset", "id": "ring"}}})");
    ASSERT_TRUE(cursor);
    ASSERT_TRUE(cursor->cursor);
    EXPECT_EQ(cursor->cursor->source, (ModSource{ModSource::Kind::Preset, "ring"}));
    // An absent scale reads as 100, shift lock as on and colour as none, while the other
    // customisations stay unset and custom files off.
    EXPECT_EQ(cursor->cursor->scale, 100);
    EXPECT_FALSE(cursor->cursor->color);
    EXPECT_TRUE(cursor->cursor->shift_lock);
    EXPECT_FALSE(cursor->emote_wheel || cursor->font || cursor->death_sound || cursor->sky || cursor->custom_files);

    auto wheel = parse_mods_config(R"({"emoteWheel": {}})");
    ASSERT_TRUE(wheel && wheel->emote_wheel);
    // An empty emote wheel object is valid and gets a look of 30 and true; below, member order
    // inside source does not matter, and a sky without a layout is a panorama.
    EXPECT_EQ(*wheel->emote_wheel, (WheelMod{std::nullopt, std::nullopt, WheelLook{30, true}}));

    auto sky = parse_mods_config(R"({"sky": {"source": {"name": "pano.png", "kind": "file"}}})");
    ASSERT_TRUE(sky && sky->sky);
    EXPECT_EQ(sky->sky->source, (ModSource{ModSource::Kind::File, "pano.png"}));
    EXPECT_EQ(sky->sky->layout, SkyLayout::Panorama);
}

TEST(ModsConfig, WrittenRecordReadsBack) {
    ModsConfig config;
    config.cursor = CursorMod{{ModSource::Kind::File, "my \"cursor\"\n.png"}, 150, "#a596ff", false};
    config.emote_wheel = WheelMod{std::nullopt, "a596ff", WheelLook{80, false}};
    config.font = FileMod{"Inter"};
    config.death_sound = FileMod{"bonk.ogg"};
    config.sky = SkyMod{{ModSource::Kind::Preset, "void"}, SkyLayout::Faces};
    config.custom_files = true;
    const std::string text = serialize_mods_config(config);
    // The quote and newline in the name must be escaped in the text, so the reader gets the exact
    // name back.
    EXPECT_NE(text.find("\"name\": \"my \\\"cursor\\\"\\n.png\""), std::string::npos) << text;
    auto back = parse_mods_config(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, config);
    EXPECT_EQ(parse_mods_config(serialize_mods_config_compact(config)).value(), config);
}

TEST(ModsConfig, LoadKeepsTheUsersFileWhenItIsDamaged) {
    testing::TempDir dir;
    testing::ManualClock clock;
    // No file: the default record, and nothing is created.
    auto none = load_mods_config(dir / "mods", clock);
    // With no file the default record loads with no notice, and the mods folder is not created.
    EXPECT_TRUE(none.config.is_default());
    EXPECT_FALSE(none.notice);
    EXPECT_FALSE(fs::exists(dir / "mods"));

    dir.write("mods/mods.json", R"({"cursor": {"scale": 5}})");
    auto damaged = load_mods_config(dir / "mods", clock);
    EXPECT_TRUE(damaged.config.is_default());
    ASSERT_TRUE(damaged.notice);
    EXPECT_FALSE(fs::exists(dir / "mods/mods.json"));
    int set_aside = 0;
    for (const auto& entry : fs::directory_iterator(dir / "mods"))
        set_aside += entry.path().filename().string().rfind("mods.unreadable-", 0) == 0;
    EXPECT_EQ(set_aside, 1);

    // A file that exists but can't be read is set aside too.
    dir.write("mods/mods.json", "{}");
    testing::FileFaults faults;
    faults.fail(util::FileOp::Read, "mods.json");
    auto unreadable = load_mods_config(dir / "mods", clock);
    EXPECT_TRUE(unreadable.notice);
}

TEST(ModsConfig, WriteGoesThroughTheAtomicWriter) {
    testing::TempDir dir;
    ModsConfig config;
    config.custom_files = true;
    ASSERT_TRUE(write_mods_config_json(config, dir / "a/mods"));
    EXPECT_EQ(testing::read_text(dir / "a/mods/mods.json"), serialize_mods_config(config));
    testing::FileFaults faults;
    faults.fail(util::FileOp::Rename, "mods.json");
    // A failed rename returns false, and the previous record stays in place unchanged.
    EXPECT_FALSE(write_mods_config_json(ModsConfig{}, dir / "a/mods"));
    EXPECT_EQ(testing::read_text(dir / "a/mods/mods.json"), serialize_mods_config(config));
    // A damaged file still in place is never written over.
    faults.clear();
    // Passing an error for the record in place refuses the write, even with no fault set.
    EXPECT_FALSE(write_mods_config_json(ModsConfig{}, dir / "a/mods", util::io_error_other("damaged")));
}

}  // namespace
}  // namespace corvyn::mods
