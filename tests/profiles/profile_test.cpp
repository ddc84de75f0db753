/*
 * Tests the built-in presets, the profile and store JSON writers, and read_profile_value. The
 * reader is checked for optional keys, fpsCap objects, the affinity range, forbidden forms and
 * timestamp conversion, and the file ends with the profile lookups and fps_cap_text. Profiles are
 * parsed through read_profile and often written back with profile_json_compact, so that the exact
 * text can be compared.
 */
#include "profiles/profile.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "flags/validation.h"

namespace corvyn::profiles {
namespace {

// A fixed whole-second instant, so created and updated times serialise to known text.
const util::SysTime kNow = util::SysTime(std::chrono::seconds(1'772'388'245));  // 2026-03-01T18:04:05Z

std::string profile_object(std::string_view extra) {
    // Holds every required key with a fixed id and timestamps. extra goes right before the closing
    // brace, so it must start with a comma, and the doubled braces are fmt escapes.
    return fmt::format(R"({{"id": "p-0123456789ab", "name": "Mine", "description": "",
        "flags": {{}}, "createdAt": "2026-03-01T18:04:05Z", "updatedAt": "2026-03-01T18:04:05Z"{}}})",
                       extra);
}

tl::expected<Profile, json::Error> read_profile(std::string_view text) {
    // A parse failure and a reader failure come back as the same json::Error type.
    auto value = json::parse(text);
    if (!value) return tl::unexpected(value.error());
    return read_profile_value(*value);
}

TEST(Presets, HoldTheirFixedValues) {
    const Profile potato = builtin_profile(PresetKind::Potato, kNow);
    EXPECT_EQ(potato.id, "potato");
    EXPECT_EQ(potato.name, "Potato");
    EXPECT_EQ(potato.builtin, PresetKind::Potato);
    EXPECT_EQ(potato.fps_cap, FpsCap::fixed(60));
    EXPECT_EQ(potato.flags.size(), 7u);
    // The flag map is ordered by name, so begin and rbegin give the alphabetically first and last
    // flags.
    EXPECT_EQ(potato.flags.begin()->first, "DFFlagTextureQualityOverrideEnabled");
    EXPECT_EQ(potato.flags.rbegin()->first, "FIntFRMMinGrassDistance");
    EXPECT_EQ(potato.created_at, kNow);
    EXPECT_EQ(potato.updated_at, kNow);
    EXPECT_FALSE(potato.affinity.has_value());

    const Profile competitive = builtin_profile(PresetKind::Competitive, kNow);
    EXPECT_EQ(competitive.priority, ProcessPriority::AboveNormal);
    EXPECT_EQ(competitive.fps_cap, FpsCap::unlimited());
    EXPECT_EQ(competitive.flags.size(), 4u);

    const Profile quality = builtin_profile(PresetKind::Quality, kNow);
    EXPECT_EQ(quality.description,
              "Full-resolution rendering on scaled displays, 4\u00D7 multisampling and the highest "
              "texture quality, capped to your display's refresh rate.");
    EXPECT_EQ(builtin_profile(PresetKind::Balanced, kNow).flags,
              (flags::FlagMap{{"FFlagHandleAltEnterFullscreenManually", "False"}}));

    // Every preset's flags pass the same checks a user's flags do.
    for (PresetKind kind : kPresetKinds) {
        const Profile p = builtin_profile(kind, kNow);
        // Each preset's id is its kind's word, and its flags must pass the same lint a user's
        // flags do.
        EXPECT_EQ(p.id, preset_kind_word(kind));
        EXPECT_TRUE(flags::lint_flags(p.flags).empty()) << p.id;
    }
}

TEST(Presets, AreWrittenInTheirJsonForms) {
    // The Custom preset has empty flags, null fpsCap and affinity, and normal priority, with keys
    // in the order shown.
    EXPECT_EQ(profile_json_compact(builtin_profile(PresetKind::Custom, kNow)),
              R"({"id":"custom","name":"Custom","description":"Starts empty: Roblox's defaults with )"
              R"(nothing changed. Add any flags and options you like.","builtin":"custom","flags":{},)"
              R"("fpsCap":null,"priority":"normal","affinity":null,"createdAt":"2026-03-01T18:04:05Z",)"
              R"("updatedAt":"2026-03-01T18:04:05Z"})");
    const std::string potato = profile_json_compact(builtin_profile(PresetKind::Potato, kNow));
    // Flags are written first, and the fixed cap follows them as a mode and value object.
    EXPECT_NE(potato.find(R"("flags":{"DFFlagTextureQualityOverrideEnabled":"True",)"), std::string::npos);
    EXPECT_NE(potato.find(R"("FIntFRMMinGrassDistance":"0"},"fpsCap":{"mode":"fixed","value":60},)"),
              std::string::npos);
}

TEST(ProfileStoreJson, PrettyAndCompactLayouts) {
    // The store's members are given in order: active, default, profiles.
    ProfileStore store{"custom", "custom", {builtin_profile(PresetKind::Custom, kNow)}};
    store.profiles[0].affinity = 3;
    const std::string pretty = profile_store_json_pretty(store);
    // The pretty layout uses two-space indents and ": " separators, and has no trailing newline.
    EXPECT_TRUE(pretty.starts_with("{\n  \"active\": \"custom\",\n  \"default\": \"custom\",\n  \"profiles\": [\n    {\n      \"id\": \"custom\",\n"));
    EXPECT_NE(pretty.find("      \"flags\": {},\n      \"fpsCap\": null,\n      \"priority\": \"normal\",\n      \"affinity\": 3,\n"), std::string::npos);
    EXPECT_TRUE(pretty.ends_with("\n    }\n  ]\n}"));
    ProfileStore small = store;
    small.profiles[0].description = "d";
    // The flags are given out of order but written sorted by name.
    small.profiles[0].flags = {{"FIntB", "2"}, {"DFFlagA", "True"}};
    EXPECT_EQ(profile_store_json_compact(small),
              R"({"active":"custom","default":"custom","profiles":[{"id":"custom","name":"Custom",)"
              R"("description":"d","builtin":"custom","flags":{"DFFlagA":"True","FIntB":"2"},)"
              R"("fpsCap":null,"priority":"normal","affinity":3,"createdAt":"2026-03-01T18:04:05Z",)"
              R"("updatedAt":"2026-03-01T18:04:05Z"}]})");

    // Reading the pretty text back must give the same store, including the affinity of 3.
    auto back = read_profile_store_document(pretty);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, store);
}

TEST(ProfileReader, OptionalKeysAndTheirDefaults) {
    auto user = read_profile(profile_object(""));
    ASSERT_TRUE(user) << user.error().text();
    EXPECT_FALSE(user->builtin.has_value());
    EXPECT_FALSE(user->fps_cap.has_value());
    EXPECT_FALSE(user->affinity.has_value());
    EXPECT_EQ(user->priority, ProcessPriority::Normal);

    // Explicit nulls for builtin, fpsCap and affinity read the same as absent keys.
    auto nulls = read_profile(profile_object(R"(, "builtin": null, "fpsCap": null, "affinity": null)"));
    ASSERT_TRUE(nulls);
    EXPECT_EQ(*nulls, *user);

    auto null_priority = read_profile(profile_object(R"(, "priority": null)"));
    // A null priority is refused, unlike an absent one.
    EXPECT_FALSE(null_priority);

    // An unknown key is ignored when read and is not written back out.
    auto colour = read_profile(profile_object(R"(, "color": "red", "priority": "high")"));
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->priority, ProcessPriority::High);
    EXPECT_EQ(profile_json_compact(*colour).find("color"), std::string::npos);
}

TEST(ProfileReader, FpsCapObjects) {
    struct Case {
        std::string fps_cap;
        std::optional<FpsCap> expected;  // none: refused
    };
    // unlimited accepts a null value but no number. fixed needs an integer value, and 5000000000
    // is refused while 5 is taken. Key order is free and mode is required, while extra keys are
    // tolerated. Mode words are case-sensitive, a repeated key is refused, and a bare string is
    // not an fpsCap.
    const Case cases[] = {
        {R"({"mode": "unlimited"})", FpsCap::unlimited()},
        {R"({"mode": "unlimited", "value": null})", FpsCap::unlimited()},
        {R"({"mode": "unlimited", "value": 5})", std::nullopt},
        {R"({"mode": "fixed"})", std::nullopt},
        {R"({"value": 30, "mode": "fixed"})", FpsCap::fixed(30)},
        {R"({"mode": "fixed", "value": 5})", FpsCap::fixed(5)},
        {R"({"mode": "fixed", "value": 5000000000})", std::nullopt},
        {R"({"mode": "fixed", "value": 60.5})", std::nullopt},
        {R"({"value": 60})", std::nullopt},
        {R"({"mode": "matchDisplay", "other": 1})", FpsCap::match_display()},
        {R"({"mode": "robloxDefault"})", FpsCap::roblox_default()},
        {R"({"mode": "RobloxDefault"})", std::nullopt},
        {R"({"mode": "fixed", "value": 1, "value": 2})", std::nullopt},
        {R"("unlimited")", std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = read_profile(profile_object(", \"fpsCap\": " + c.fps_cap));
        if (!c.expected) {
            EXPECT_FALSE(p) << c.fps_cap;
            continue;
        }
        ASSERT_TRUE(p) << c.fps_cap << ": " << p.error().text();
        EXPECT_EQ(p->fps_cap, c.expected) << c.fps_cap;
    }
}

TEST(ProfileReader, AffinityIsAnUnsigned64BitMask) {
    // The largest unsigned 64-bit value is read and written back exactly. Zero is accepted by the
    // reader, while negative and fractional masks are refused.
    auto largest = read_profile(profile_object(R"(, "affinity": 18446744073709551615)"));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->affinity, UINT64_MAX);
    EXPECT_NE(profile_json_compact(*largest).find(R"("affinity":18446744073709551615)"), std::string::npos);
    auto zero = read_profile(profile_object(R"(, "affinity": 0)"));
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->affinity, 0u);
    EXPECT_FALSE(read_profile(profile_object(R"(, "affinity": -1)")));
    EXPECT_FALSE(read_profile(profile_object(R"(, "affinity": 1.5)")));
}

TEST(ProfileReader, RefusesWhatTheFormForbids) {
    // Refused, in turn: an absent updatedAt, a flag value that isn't a string, an unknown builtin
    // word, a repeated name key, a capitalised priority word and a timestamp that can't be parsed.
    const std::string cases[] = {
        R"({"id": "x", "name": "n", "description": "", "flags": {}, "createdAt": "2026-03-01T18:04:05Z"})",
        profile_object(R"(, "flags": {"FFlagA": true})"),
        profile_object(R"(, "builtin": "fast")"),
        profile_object(R"(, "name": "again")"),
        profile_object(R"(, "priority": "Normal")"),
        R"({"id": "x", "name": "n", "description": "", "flags": {}, "createdAt": "yesterday", "updatedAt": "2026-03-01T18:04:05Z"})",
    };
    for (const auto& text : cases) EXPECT_FALSE(read_profile(text)) << text;
}

TEST(ProfileReader, TimestampsAreConvertedToUtc) {
    // The offset +02:00 is moved to Z. The fraction keeps its digits and is written with nine, so
    // .1234567 becomes .123456700.
    auto p = read_profile(R"({"id": "x", "name": "n", "description": "", "flags": {},
        "createdAt": "2026-03-01T20:04:05+02:00", "updatedAt": "2026-03-01T18:04:05.1234567Z"})");
    ASSERT_TRUE(p) << p.error().text();
    const std::string text = profile_json_compact(*p);
    EXPECT_NE(text.find(R"("createdAt":"2026-03-01T18:04:05Z")"), std::string::npos);
    EXPECT_NE(text.find(R"("updatedAt":"2026-03-01T18:04:05.123456700Z")"), std::string::npos);
}

TEST(ProfileLookups, FindTheFirstMatchAndFallBackToTheFirstProfile) {
    // Active names an id that no profile has, and two profiles share the id "quality".
    ProfileStore store{"gone", "balanced", {}};
    Profile first = builtin_profile(PresetKind::Quality, kNow);
    Profile twin = builtin_profile(PresetKind::Potato, kNow);
    twin.id = "quality";
    store.profiles = {first, twin};
    // Lookups return the first match and compare ids case-sensitively.
    EXPECT_EQ(find_profile(store.profiles, "quality"), &store.profiles[0]);
    EXPECT_EQ(find_profile(store.profiles, "Quality"), nullptr);
    // When no profile has the active id, the first profile is used.
    EXPECT_EQ(&active_profile(store), &store.profiles[0]);
    store.active = "quality";
    EXPECT_EQ(active_profile(store).name, "Quality");
    store.profiles.clear();
    // Even with no profiles at all, active_profile returns a profile of kind Custom.
    EXPECT_EQ(active_profile(store).builtin, PresetKind::Custom) << "no crash on a broken store";
}

TEST(FpsCapText, NamesEachVariant) {
    EXPECT_EQ(fps_cap_text(FpsCap::fixed(60)), "Fixed(60)");
    EXPECT_EQ(fps_cap_text(FpsCap::match_display()), "MatchDisplay");
    EXPECT_EQ(fps_cap_text(FpsCap::unlimited()), "Unlimited");
    EXPECT_EQ(fps_cap_text(FpsCap::roblox_default()), "RobloxDefault");
}

}  // namespace
}  // namespace corvyn::profiles
