/*
 * Tests the settings record in two stages: reading it from a JSON value or from text, and then
 * sanitising it. The reading tests cover the object and positional-array forms, per-section
 * defaults, enum spellings and the exact error text for each bad value. The sanitising tests cover
 * range clamping, and the dropping or resetting of names, keys, regions and paths that fail their
 * rules. The from_value, read_ok and read_error helpers wrap the value reader and report through
 * gtest, so each case checks either the returned Settings or the exact message. Sanitising goes
 * through a by-value copy, so every input record stays unchanged.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/server_regions.h"
#include "config/settings_read.h"
#include "util/json.h"

namespace corvyn::config {
namespace {

// Reads from an in-memory value, the way the patch path and backups do.
tl::expected<Settings, json::Error> from_value(const char* text) {
    // nlohmann parses the text first, so malformed JSON throws here instead of returning a
    // json::Error. Only structural and value errors come back through the expected.
    return settings_from_json_value(json::from_nlohmann(nlohmann::json::parse(text)));
}

// On failure this records the error but still returns a default Settings. A broken case then fails
// its own EXPECT without stopping the checks that follow.
Settings read_ok(const char* text) {
    auto s = from_value(text);
    EXPECT_TRUE(s) << text << ": " << (s ? "" : s.error().text());
    return s ? *s : Settings{};
}

// On an unexpected success this returns an empty string. That can never equal the non-empty
// message a case expects, so the mismatch is reported as well.
std::string read_error(const char* text) {
    auto s = from_value(text);
    EXPECT_FALSE(s) << text;
    return s ? std::string() : s.error().text();
}

// kNeutral is a value-initialised ShaderParams with contrast and saturation 1 and exposure 0.
// These values differ from the tuned params in Settings::defaults(), such as contrast 1.12.
const ShaderParams kNeutral{};

TEST(SettingsRecord, DefaultsHoldTheRecordDefaults) {
    Settings d = Settings::defaults();
    // defaults() must equal a default-constructed record, so later tests can use either one as the
    // baseline.
    EXPECT_EQ(d, Settings{});
    EXPECT_EQ(d.schema, 1u);
    EXPECT_TRUE(d.general.start_minimized);
    EXPECT_EQ(d.general.after_launch, AfterLaunch::Minimize);
    EXPECT_EQ(d.appearance.theme, Theme::Dark);
    EXPECT_EQ(d.appearance.background_dim, 55);
    EXPECT_TRUE(d.discord.show_game);
    EXPECT_EQ(d.servers.region, "us-east");
    EXPECT_EQ(d.shaders.preset, "cinematic");
    EXPECT_EQ(d.shaders.params.contrast, 1.12f);
    EXPECT_EQ(d.shaders.params.tonemap, 0.7f);
    EXPECT_FALSE(d.shaders.hotkey);
    EXPECT_EQ(d.advanced.log_level, "info");
    EXPECT_FALSE(d.last_launch);
    EXPECT_FALSE(d.original_fps_cap);
}

TEST(SettingsRecord, EmptyObjectAndEmptyArrayGiveTheDefaults) {
    EXPECT_EQ(read_ok("{}"), Settings::defaults());
    // An empty positional array reads like an empty object, leaving every field at its default.
    EXPECT_EQ(read_ok("[]"), Settings::defaults());
}

TEST(SettingsRecord, MissingKeysInsideAPresentSectionTakeTheSectionDefault) {
    // When a section is present, its missing keys take the section struct's own defaults, and
    // those can differ from the record default. For example, show_game is true in Settings{} but
    // false after reading {"discord": {}}.
    Settings with_empty_discord = read_ok(R"({"discord": {}})");
    Settings without_discord = read_ok(R"({})");
    EXPECT_FALSE(with_empty_discord.discord.show_game);
    EXPECT_TRUE(without_discord.discord.show_game);
    // Flipping only show_game on the read section must give the record default. This proves
    // show_game is the only field where the two defaults differ.
    DiscordSettings adjusted = with_empty_discord.discord;
    adjusted.show_game = true;
    EXPECT_EQ(adjusted, without_discord.discord);
    // The array form of a present section defaults the same way.
    EXPECT_FALSE(read_ok(R"({"discord": [true]})").discord.show_game);

    // An empty shaders object equals default_shader_settings(). An empty params object keeps the
    // preset "cinematic" but falls back to neutral params.
    Settings empty_shaders = read_ok(R"({"shaders": {}})");
    EXPECT_EQ(empty_shaders.shaders, default_shader_settings());

    Settings empty_params = read_ok(R"({"shaders": {"params": {}}})");
    EXPECT_EQ(empty_params.shaders.preset, "cinematic");
    EXPECT_EQ(empty_params.shaders.params, kNeutral);
    EXPECT_EQ(kNeutral.contrast, 1.0f);
    EXPECT_EQ(kNeutral.saturation, 1.0f);
    EXPECT_EQ(kNeutral.exposure, 0.0f);

    // An explicit null clears the optional preset instead of falling back to the default.
    EXPECT_FALSE(read_ok(R"({"shaders": {"preset": null}})").shaders.preset);
    // An integer is accepted for a float parameter and read as 3.0.
    EXPECT_EQ(read_ok(R"({"shaders": {"params": {"bloom": 3}}})").shaders.params.bloom, 3.0f);
}

// An enum is read either from its camelCase name or from a one-key object whose value is null.
// Names are case sensitive. The object form is refused when its value is not null, when it has two
// keys or none, and a bare number is refused too.
TEST(SettingsRecord, EnumerationsByNameOrOneKeyObject) {
    EXPECT_EQ(read_ok(R"({"general": {"closeBehavior": {"quit": null}}})").general.close_behavior,
              CloseBehavior::Quit);
    EXPECT_EQ(read_ok(R"({"servers": {"pick": "lowestPing"}})").servers.pick,
              ServerPickMode::LowestPing);
    EXPECT_EQ(read_error(R"({"general": {"closeBehavior": "Quit"}})"),
              "unknown variant `Quit`, expected `tray` or `quit`");
    EXPECT_NE(read_error(R"({"general": {"closeBehavior": {"quit": 1}}})").find("invalid type"),
              std::string::npos);
    EXPECT_FALSE(from_value(R"({"general": {"closeBehavior": {"quit": null, "tray": null}}})"));
    EXPECT_FALSE(from_value(R"({"general": {"closeBehavior": {}}})"));
    EXPECT_FALSE(from_value(R"({"general": {"closeBehavior": 1}})"));
    // enum_from_text and enum_text convert both ways between an enum value and its camelCase text.
    EXPECT_EQ(enum_from_text<FlagMode>("keepApplied"), FlagMode::KeepApplied);
    EXPECT_EQ(enum_text(Motion::Reduced), "reduced");
}

// Each case pairs an input with the exact error text, and an empty error means the input must
// read. Widths are checked strictly: 70000 overflows u16, -1 falls below u8, and the whole-valued
// float 1000.0 is still refused for u32. The positional forms need the exact field count: five for
// LastLaunch and at most fourteen for Settings. Unknown keys are ignored at the top level and
// inside sections. A signed cap of -1 reads.
TEST(SettingsRecord, ValueRulesAndTheirErrors) {
    struct Case {
        const char* text;
        const char* error;  // empty: reads
    };
    const Case cases[] = {
        {R"({"performance": {"sampleMs": 1000.0}})",
         "invalid type: floating point `1000`, expected u32"},
        {R"({"appearance": {"scale": 70000}})", "invalid value: integer `70000`, expected u16"},
        {R"({"appearance": {"backgroundDim": -1}})", "invalid value: integer `-1`, expected u8"},
        {R"({"games": {"profiles": {"place:1": 5}}})",
         "invalid type: integer `5`, expected a string"},
        {R"({"games": {"profiles": ["place:1"]}})", "invalid type: sequence, expected a map"},
        {R"({"general": null})", "invalid type: null, expected struct General"},
        {R"({"general": {"startMinimized": 1}})", "invalid type: integer `1`, expected a boolean"},
        {R"({"roblox": {"installDir": 5}})", "invalid type: integer `5`, expected a string"},
        {R"({"advanced": {"logLevel": null}})", "invalid type: null, expected a string"},
        {R"({"lastLaunch": {"at": "2025-01-01T00:00:00Z", "target": "Roblox app",
             "outcome": "started"}})",
         "missing field `profile`"},
        {R"({"lastLaunch": {"at": "yesterday", "profile": "p", "target": "t", "outcome": "o"}})",
         "input contains invalid characters"},
        {R"({"lastLaunch": ["2025-01-01T00:00:00Z", null, "p", "t"]})",
         "invalid length 4, expected struct LastLaunch with 5 elements"},
        {R"([1, true, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, null, null, 1])",
         "invalid length 15, expected struct Settings with 14 elements"},
        {R"(5)", "invalid type: integer `5`, expected struct Settings"},
        {R"({"performance": {"sampleMs": 7}})", ""},
        {R"({"originalFpsCap": -1})", ""},
        {R"({"lastLaunch": null})", ""},
        {R"({"whatever": [1, {"x": null}], "general": {"alsoUnknown": "x"}})", ""},
    };
    for (const auto& c : cases) {
        // An empty error string marks a case that must read; read_ok reports its failure.
        if (*c.error == '\0') {
            read_ok(c.text);
        } else {
            EXPECT_EQ(read_error(c.text), c.error) << c.text;
        }
    }
    // The loop only checked success, so these lines confirm the values actually landed in the
    // right fields.
    EXPECT_EQ(read_ok(R"({"performance": {"sampleMs": 7}})").performance.sample_ms, 7u);
    EXPECT_EQ(read_ok(R"({"originalFpsCap": -1})").original_fps_cap, -1);
    EXPECT_EQ(read_ok(R"({"whatever": 1})"), Settings::defaults());
}

// The +02:00 offset is converted, so 12:00 local becomes 10:00Z. The version field is absent from
// the input and stays empty.
TEST(SettingsRecord, LastLaunchTimesAreTakenToUtc) {
    Settings s =
        read_ok(R"({"lastLaunch": {"at": "2025-03-01T12:00:00+02:00", "profile": "Balanced",
                          "target": "Experience 1818", "outcome": "started"}})");
    ASSERT_TRUE(s.last_launch);
    EXPECT_EQ(util::format_rfc3339(s.last_launch->at), "2025-03-01T10:00:00Z");
    EXPECT_FALSE(s.last_launch->roblox_version);
    EXPECT_EQ(s.last_launch->target, "Experience 1818");
}

TEST(SettingsRecord, ArrayFormTakesFieldsInDeclarationOrder) {
    // A shorter array is accepted: 1 fills schema and true fills first_run_complete, and every
    // later field keeps its default. A longer array, such as the 15-element one above, is refused.
    Settings s = read_ok("[1, true]");
    Settings expected = Settings::defaults();
    expected.first_run_complete = true;
    EXPECT_EQ(s, expected);
}

// The text reader refuses a repeated top-level key and reports its position. Column 29 is the
// closing brace of the second value. Inside the profiles map, however, a repeated key silently
// replaces the earlier one.
TEST(SettingsRecord, TextReaderRefusesARepeatedFieldButLetsALaterGameKeyWin) {
    auto repeated = settings_from_json_text("{\"general\": {}, \"general\": {}}");
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().text(), "duplicate field `general` at line 1 column 29");
    auto games = settings_from_json_text(
        R"({"games": {"profiles": {"place:1": "first", "place:1": "second"}}})");
    ASSERT_TRUE(games) << games.error().text();
    EXPECT_EQ(games->games.profiles.at("place:1"), "second");
}

// ---- Sanitising ------------------------------------------------------------------------------

Settings sanitized(Settings s) {
    // The record is taken by value, so the caller's copy stays unchanged and calls can be chained
    // to check idempotence.
    s.sanitize();
    return s;
}

// The defaults are already a fixed point of sanitize. A second pass over a sanitised messy record
// must change nothing, and schema is forced back to 1.
TEST(SettingsSanitize, DefaultsAreAlreadySanitisedAndSanitisingIsIdempotent) {
    EXPECT_EQ(sanitized(Settings::defaults()), Settings::defaults());
    Settings messy;
    messy.schema = 7;
    messy.appearance.scale = 95;
    messy.performance.sample_ms = 0;
    messy.appearance.background = "../background.png";
    messy.shaders.params.contrast = std::numeric_limits<float>::quiet_NaN();
    messy.servers.region = "EU-WEST";
    messy.roblox.pinned_build = "version-1";
    Settings once = sanitized(messy);
    EXPECT_EQ(sanitized(once), once);
    EXPECT_EQ(once.schema, 1u);
}

TEST(SettingsSanitize, NumbersAreBroughtIntoRange) {
    struct Case {
        uint16_t scale;
        uint16_t scale_after;
    };
    // Scale is not clamped. 90, 110 and 150 are kept, but 95 and 0 both become 100, whereas 0
    // would become 90 if it were clamped.
    for (auto [in, out] :
         {Case{95, 100}, Case{110, 110}, Case{90, 90}, Case{150, 150}, Case{0, 100}}) {
        Settings s;
        s.appearance.scale = in;
        EXPECT_EQ(sanitized(s).appearance.scale, out) << in;
    }
    // The sample period is clamped into 500..5000 ms. For example, 0 becomes 500 and 5001 becomes
    // 5000.
    for (auto [in, out] :
         {std::pair<uint32_t, uint32_t>{0, 500}, {500, 500}, {5001, 5000}, {4999, 4999}}) {
        Settings s;
        s.performance.sample_ms = in;
        EXPECT_EQ(sanitized(s).performance.sample_ms, out) << in;
    }
    Settings s;
    // The upper bounds are inclusive: dim 255 drops to 90, blur 41 drops to 40, and 40 stays.
    s.appearance.background_dim = 255;
    s.appearance.background_blur = 41;
    s = sanitized(s);
    EXPECT_EQ(s.appearance.background_dim, 90);
    EXPECT_EQ(s.appearance.background_blur, 40);
    s.appearance.background_blur = 40;
    EXPECT_EQ(sanitized(s).appearance.background_blur, 40);
}

TEST(SettingsSanitize, BackgroundNames) {
    struct Case {
        std::optional<std::string> in;
        bool kept;
    };
    // A background name is kept only if it starts with exactly "background." and has no separator
    // or second dot after the prefix; "background." alone passes. Any other name, the empty string
    // and nullopt all end as nullopt.
    const Case cases[] = {
        {"background.jpg", true},     {"background.", true},
        {"backgrund.jpg", false},     {"my-background.jpg", false},
        {"background./x.jpg", false}, {"background.\\x.jpg", false},
        {"background..jpg", false},   {"", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        Settings s;
        s.appearance.background = c.in;
        auto out = sanitized(s).appearance.background;
        if (c.kept)
            EXPECT_EQ(out, c.in);
        else
            EXPECT_FALSE(out) << c.in.value_or("<none>");
    }
}

TEST(SettingsSanitize, ShaderParamsPresetAndHotkey) {
    const float inf = std::numeric_limits<float>::infinity();
    // Out-of-range numbers move to a bound: contrast 3 becomes 1.5 and exposure -4 becomes -1.
    // Non-finite values also end in range: +inf sharpen and -inf vignette both become 0.5, and NaN
    // saturation or contrast becomes 1.0.
    Settings s;
    s.shaders.params.contrast = 3;
    s.shaders.params.exposure = -4;
    s.shaders.params.sharpen = inf;
    s.shaders.params.saturation = std::numeric_limits<float>::quiet_NaN();
    s.shaders.params.vignette = -inf;
    s = sanitized(s);
    EXPECT_EQ(s.shaders.params.contrast, 1.5f);
    EXPECT_EQ(s.shaders.params.exposure, -1.0f);
    EXPECT_EQ(s.shaders.params.sharpen, 0.5f);
    EXPECT_EQ(s.shaders.params.saturation, 1.0f);
    EXPECT_EQ(s.shaders.params.vignette, 0.5f);
    ShaderParams nan_contrast;
    nan_contrast.contrast = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(clamp_shader_params(nan_contrast).contrast, 1.0f);

    // Preset ids are case sensitive, so "Vivid" is cleared while "noir" is kept. Keeping a preset
    // never rewrites the params to match it.
    s.shaders.preset = "Vivid";
    EXPECT_FALSE(sanitized(s).shaders.preset);
    s.shaders.preset = "noir";
    ShaderParams before = s.shaders.params;
    EXPECT_EQ(sanitized(s).shaders.preset, "noir");
    EXPECT_EQ(sanitized(s).shaders.params, before);  // the preset never changes the params
    s.shaders.preset.reset();
    EXPECT_FALSE(sanitized(s).shaders.preset);

    struct HotkeyCase {
        std::string in;
        bool kept;
    };
    // A hotkey is kept exactly as given, including surrounding spaces. It is cleared if it is only
    // white space, which includes Unicode white space, or if it is longer than 60 bytes. "A" plus
    // 59 spaces is 60 bytes and is kept.
    const HotkeyCase hotkeys[] = {
        {"Ctrl+Shift+F8", true},
        {" Ctrl+F8 ", true},
        {"   ", false},
        {"\xE3\x80\x80\t", false},  // ideographic space and a tab
        {"A" + std::string(59, ' '), true},
        {"A" + std::string(60, ' '), false},  // 61 bytes, mostly white space
    };
    for (const auto& c : hotkeys) {
        Settings h;
        h.shaders.hotkey = c.in;
        auto out = sanitized(h).shaders.hotkey;
        if (c.kept)
            EXPECT_EQ(out, c.in);
        else
            EXPECT_FALSE(out) << "[" << c.in << "]";
    }
}

TEST(SettingsSanitize, ShaderLooksTable) {
    // The looks table holds seven entries in a fixed order. Lookup is exact and case sensitive,
    // and an empty id is not found. Every built-in look must already lie inside the clamp ranges.
    ASSERT_EQ(kShaderLooks.size(), 7u);
    EXPECT_EQ(kShaderLooks[3].id, "warm");
    EXPECT_EQ(kShaderLooks[3].label, "Golden hour");
    auto cool = lookup_shader_preset("cool");
    ASSERT_TRUE(cool);
    EXPECT_EQ(cool->temperature, -0.45f);
    EXPECT_EQ(cool->exposure, -0.1f);
    EXPECT_FALSE(lookup_shader_preset("Cool"));
    EXPECT_FALSE(lookup_shader_preset(""));
    for (const auto& look : kShaderLooks) EXPECT_EQ(clamp_shader_params(look.params), look.params);
}

TEST(SettingsSanitize, GameProfiles) {
    Settings s;
    // A profile survives only if its key is "place:" or "universe:" followed by 1 to 20 digits and
    // its value is 1 to 80 bytes. Entries that fail are dropped, not repaired.
    s.games.profiles = {
        {"place:123", "fps"},
        {"universe:", "x"},
        {"place:12a", "x"},
        {"game:1", "x"},
        {"universe:" + std::string(21, '1'), "x"},
        {"universe:5", ""},
        {"universe:6", std::string(81, 'p')},
        {"universe:7", std::string(80, 'p')},
    };
    auto out = sanitized(s).games.profiles;
    std::map<std::string, std::string> expected = {{"place:123", "fps"},
                                                   {"universe:7", std::string(80, 'p')}};
    EXPECT_EQ(out, expected);
}

TEST(SettingsSanitize, GameKeys) {
    // A valid key has a lowercase prefix followed by digits only: no sign, no trailing space, at
    // most 20 digits.
    EXPECT_TRUE(is_valid_game_key("universe:1"));
    EXPECT_TRUE(is_valid_game_key("place:" + std::string(20, '9')));
    EXPECT_FALSE(is_valid_game_key("place:" + std::string(21, '9')));
    EXPECT_FALSE(is_valid_game_key("Place:1"));
    EXPECT_FALSE(is_valid_game_key("universe:-1"));
    EXPECT_FALSE(is_valid_game_key("place:"));
    EXPECT_FALSE(is_valid_game_key("place:1 "));
}

TEST(SettingsSanitize, ServerRegions) {
    struct Case {
        std::string in;
        std::string out;
    };
    // A region is kept if it is a table id, matched case sensitively, or a "city:" id with exactly
    // country and city parts and at most 80 bytes. Otherwise it resets to "us-east" while pick
    // stays Region. long_city is 81 bytes and fails the length check. substr(1) is 80 bytes but
    // lost its "c", so it fails the prefix check. substr(0, 80) passes.
    const std::string long_city = "city:us:" + std::string(73, 'x');  // 81 bytes
    const Case cases[] = {
        {"eu-west", "eu-west"},
        {"EU-WEST", "us-east"},
        {"africa", "africa"},
        {"city:de:Frankfurt", "city:de:Frankfurt"},
        {"city:de", "us-east"},
        {"city:de:Frankfurt:x", "us-east"},
        {long_city, "us-east"},
        {long_city.substr(1), "us-east"},
        {long_city.substr(0, 80), long_city.substr(0, 80)},
    };
    for (const auto& c : cases) {
        Settings s;
        s.servers.pick = ServerPickMode::Region;
        s.servers.region = c.in;
        Settings out = sanitized(s);
        EXPECT_EQ(out.servers.region, c.out) << c.in;
        EXPECT_EQ(out.servers.pick, ServerPickMode::Region);
    }
    // Every id in the region table must pass the region check.
    for (const auto& row : config::kServerRegions) EXPECT_TRUE(is_server_region_id(row.id));
}

TEST(SettingsSanitize, LogLevels) {
    Settings s;
    // sanitize keeps only exact lowercase level names, so "Debug" resets to "info".
    // parse_log_level, in contrast, ignores case but does not trim, so " debug" and unknown names
    // like "verbose" map to Info.
    s.advanced.log_level = "debug";
    EXPECT_EQ(sanitized(s).advanced.log_level, "debug");
    s.advanced.log_level = "Debug";
    EXPECT_EQ(sanitized(s).advanced.log_level, "info");
    EXPECT_EQ(parse_log_level("Debug"), core::LogLevel::Debug);
    EXPECT_EQ(parse_log_level(" debug"), core::LogLevel::Info);
    EXPECT_EQ(parse_log_level("ERROR"), core::LogLevel::Error);
    EXPECT_EQ(parse_log_level("warn"), core::LogLevel::Warn);
    EXPECT_EQ(parse_log_level("trace"), core::LogLevel::Trace);
    EXPECT_EQ(parse_log_level("info"), core::LogLevel::Info);
    EXPECT_EQ(parse_log_level("verbose"), core::LogLevel::Info);
}

TEST(SettingsSanitize, InstallFolderAndPinnedBuild) {
    struct Case {
        std::optional<std::string> dir;
        std::optional<std::string> pin;
        std::optional<std::string> dir_after;
        std::optional<std::string> pin_after;
    };
    // install_dir is kept only when it is absolute, and it is not normalised: the trailing slash
    // survives. In these cases a pin survives only when it equals the folder's last name. A
    // mismatch, a missing folder, a relative folder or "/" all clear it.
    const Case cases[] = {
        // A real folder of this system is absolute and kept.
        {"/home/me/Roblox/Versions/version-abc", "version-abc",
         "/home/me/Roblox/Versions/version-abc", "version-abc"},
        {"/home/me/Roblox/Versions/version-abc/", "version-abc",
         "/home/me/Roblox/Versions/version-abc/", "version-abc"},
        {"/home/me/Roblox/Versions/version-abc", "version-def",
         "/home/me/Roblox/Versions/version-abc", std::nullopt},
        {std::nullopt, "version-abc", std::nullopt, std::nullopt},
        {"Versions/version-abc", "version-abc", std::nullopt, std::nullopt},
        {"/home/me/Roblox", std::nullopt, "/home/me/Roblox", std::nullopt},
        {"/", "version-abc", "/", std::nullopt},
    };
    for (const auto& c : cases) {
        Settings s;
        if (c.dir) s.roblox.install_dir = std::filesystem::path(*c.dir);
        s.roblox.pinned_build = c.pin;
        s = sanitized(s);
        std::optional<std::string> dir;
        if (s.roblox.install_dir) dir = s.roblox.install_dir->string();
        EXPECT_EQ(dir, c.dir_after) << c.dir.value_or("<none>");
        EXPECT_EQ(s.roblox.pinned_build, c.pin_after) << c.dir.value_or("<none>");
    }
}

}  // namespace
}  // namespace corvyn::config
