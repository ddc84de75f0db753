#include "support/build_paths.h"
#include "config/settings_json.h"
#include "config/settings_read.h"

#include <gtest/gtest.h>

#include <limits>

#include "config/settings_text.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace corvyn::config {
namespace {

std::string golden(std::string_view name) {
    return testing::read_text(std::filesystem::path(corvyn::testing::source_dir()) / "tests/config/golden" /
                              std::string(name));
}

using testing::settings_compact;
using testing::settings_pretty;

util::SysTime at_millis(int64_t seconds, int64_t nanos) {
    return util::SysTime(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos));
}

// A record with every optional member set and values that exercise escaping and signs.
Settings busy_settings() {
    Settings s;
    s.first_run_complete = true;
    s.general.close_behavior = CloseBehavior::Quit;
    s.general.after_launch = AfterLaunch::Hidden;
    s.appearance.theme = Theme::Light;
    s.appearance.background = "background.png";
    s.roblox.install_dir = std::filesystem::path("/opt/roblox/Versions/version-1");
    s.roblox.pinned_build = "version-1";
    s.roblox.flag_mode = FlagMode::KeepApplied;
    s.servers = {ServerPickMode::Region, "city:de:Frankfurt"};
    s.games.profiles = {{"universe:2", "fps \"boost\""}, {"place:1", "balanced"}};
    s.shaders.preset.reset();
    s.shaders.params.exposure = -0.25f;
    s.shaders.hotkey = "Ctrl+Shift+F8";
    s.updates.channel = UpdateChannel::Beta;
    s.advanced.log_level = "trace";
    s.last_launch = LastLaunch{at_millis(1'700'000'000, 120'000'000), "version-1", "Balanced",
                               "Experience 1818", "started"};
    s.original_fps_cap = -1;
    return s;
}

TEST(SettingsJson, DefaultRecordMatchesTheGoldenTextsByteForByte) {
    EXPECT_EQ(settings_pretty(Settings::defaults()), golden("default_settings.pretty.json"));
    EXPECT_EQ(settings_compact(Settings::defaults()), golden("default_settings.compact.json"));
}

TEST(SettingsJson, WrittenTextReadsBackEqual) {
    for (const Settings& s : {Settings::defaults(), busy_settings()}) {
        for (const std::string& text : {settings_pretty(s), settings_compact(s)}) {
            auto back = settings_from_json_text(text);
            ASSERT_TRUE(back) << back.error().text();
            EXPECT_EQ(*back, s);
        }
    }
}

TEST(SettingsJson, PrettyAndCompactCarryTheSameMembers) {
    Settings s = busy_settings();
    auto a = json::parse(settings_pretty(s));
    auto b = json::parse(settings_compact(s));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(json::write_compact(*a), settings_compact(s));
}

TEST(SettingsJson, ValueEncodings) {
    Settings s = busy_settings();
    std::string text = settings_compact(s);
    EXPECT_NE(text.find(R"("profiles":{"place:1":"balanced","universe:2":"fps \"boost\""})"),
              std::string::npos);
    EXPECT_NE(text.find(R"("exposure":-0.25,"contrast":1.12)"), std::string::npos);
    EXPECT_NE(text.find(R"("preset":null)"), std::string::npos);
    EXPECT_NE(text.find(R"("installDir":"/opt/roblox/Versions/version-1")"), std::string::npos);
    EXPECT_NE(text.find(R"("originalFpsCap":-1})"), std::string::npos);
    EXPECT_NE(text.find(R"("at":"2023-11-14T22:13:20.120Z")"), std::string::npos);

    Settings p;
    p.shaders.params.contrast = 1;
    p.shaders.params.bloom = std::numeric_limits<float>::quiet_NaN();
    p.shaders.params.sharpen = std::numeric_limits<float>::infinity();
    p.roblox.install_dir = std::filesystem::path("C:\\Games\\Roblox");
    text = settings_compact(p);
    EXPECT_NE(text.find(R"("contrast":1.0,)"), std::string::npos);
    EXPECT_NE(text.find(R"("bloom":null,)"), std::string::npos);
    EXPECT_NE(text.find(R"("sharpen":null,)"), std::string::npos);
    EXPECT_NE(text.find(R"("installDir":"C:\\Games\\Roblox")"), std::string::npos);
    EXPECT_EQ(text.find("\\/"), std::string::npos);
}

TEST(SettingsJson, LastLaunchFractions) {
    struct Case {
        int64_t nanos;
        const char* text;
    };
    const Case cases[] = {
        {0, "2023-11-14T22:13:20Z"},
        {120'000'000, "2023-11-14T22:13:20.120Z"},
        {120'500'000, "2023-11-14T22:13:20.120500Z"},
        {120'500'100, "2023-11-14T22:13:20.120500100Z"},
    };
    for (const auto& c : cases) {
        Settings s;
        s.last_launch = LastLaunch{at_millis(1'700'000'000, c.nanos), std::nullopt, "p",
                                   "Roblox app", "failed"};
        EXPECT_NE(settings_compact(s).find(std::string("\"at\":\"") + c.text + "\",\"robloxVersion\":null"),
                  std::string::npos)
            << c.text;
    }
}

TEST(SettingsJson, PrettyFormNestsInsideAnotherDocument) {
    std::string nested;
    ASSERT_TRUE(serialize_settings_json_pretty(Settings::defaults(), nested, 1));
    // Every line after the first is indented two more spaces; the first starts at "{".
    std::string flat = golden("default_settings.pretty.json");
    std::string shifted;
    for (char c : flat) {
        shifted += c;
        if (c == '\n') shifted += "  ";
    }
    EXPECT_EQ(nested, shifted);

    json::Writer bundle(json::Writer::Style::Pretty);
    bundle.begin_object().key("format").string("x").key("settings");
    ASSERT_TRUE(write_settings_json(bundle, Settings::defaults()));
    bundle.end_object();
    EXPECT_EQ(bundle.str(), "{\n  \"format\": \"x\",\n  \"settings\": " + shifted + "\n}");
}

TEST(SettingsJson, InstallFolderThatIsNotUnicodeCannotBeWritten) {
    Settings s;
    s.roblox.install_dir = std::filesystem::path(std::string("/games/\xff\xfe"));
    std::string out = "kept";
    auto result = serialize_settings_json(s, out);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(serialize_settings_json_pretty(s, out));
}

}  // namespace
}  // namespace corvyn::config
