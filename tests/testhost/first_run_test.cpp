// first_run_finish through corvyn-testhost: the look, the starting profile and the Discord choice
// are saved and the first run marked done, or nothing changes at all.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "support/build_paths.h"
#include "config/settings_load.h"
#include "profiles/store.h"
#include "support/event_stream.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"
#include "util/json.h"
#include "util/json_writer.h"

namespace corvyn {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::EventStream;

// Takes the base by value and overwrites only its top-level keys with those of changes, so
// with(defaults, {{"backgroundDim", 90}, {"backgroundBlur", 40}}) is the defaults with just those
// two keys replaced and every other key left to be compared as is.
Json with(Json base, const Json& changes) {
    base.update(changes);
    return base;
}

// Each test writes its files under dir_ before calling start(), because the host reads them when
// it launches; the host is optional so that it can be built after those files exist.
class FirstRunHost : public ::testing::Test {
protected:
    fs::path config() const { return dir_ / "roaming" / "Corvyn"; }
    fs::path settings_file() const { return config() / config::kSettingsFileName; }
    fs::path profiles_file() const { return config() / profiles::kProfilesFileName; }

    // Must run before any invoke, which dereferences host_ without checking it.
    void start() { host_.emplace(corvyn::testing::testhost_program(), dir_); }

    Json invoke(const std::string& name, const Json& args = Json::object()) {
        // Sends the args as text and passes the host's answer back through compact JSON text, so
        // tests compare nlohmann values such as {"ok": ...} or {"err": ...}.
        return Json::parse(json::write_compact(host_->invoke(name, args.dump())));
    }
    static Json choices(const Json& appearance, const std::string& profile, bool rich_presence) {
        return {{"choices", {{"appearance", appearance}, {"profile", profile}, {"richPresence", rich_presence}}}};
    }
    bool first_run_complete() {
        Json boot = invoke("bootstrap");
        EXPECT_TRUE(boot.contains("ok")) << boot.dump();
        // get<bool> throws if bootstrap gave no boolean, so a failed bootstrap ends the test
        // rather than reading as false.
        return boot["ok"]["settings"]["firstRunComplete"].get<bool>();
    }
    // Every event up to a marker that roblox_detect emits after the calls before it.
    std::vector<testing::Event> events_until_marker(EventStream& events) {
        EXPECT_TRUE(invoke("roblox_detect").contains("ok"));
        EXPECT_TRUE(events.wait_for([](const std::vector<testing::Event>& e) {
            for (const auto& event : e)
                if (event.name == "roblox://detection") return true;
            return false;
        })) << events.describe();
        std::vector<testing::Event> out;
        // Keeps only settings and profiles change events, grouped by name rather than in arrival
        // order; the detection marker and all other events are dropped.
        for (const char* name : {"settings://changed", "profiles://changed"})
            for (auto& event : events.named(name)) out.push_back(std::move(event));
        return out;
    }

    testing::TempDir dir_;
    std::optional<testing::TestHostProcess> host_;
};

TEST_F(FirstRunHost, FinishingSavesTheChoicesAndRepliesTheWholePayload) {
    // A damaged settings file at start leaves one notice waiting.
    testing::write_text(settings_file(), "{");
    start();
    EventStream events(*host_);

    // The expectation below shows scale 300 reset to 100, dim 200 and blur 99 held at 90 and 40,
    // and the name background..jpg dropped to null, while the light theme is kept.
    Json reply = invoke("first_run_finish",
                        choices({{"theme", "light"}, {"scale", 300}, {"backgroundDim", 200}, {"backgroundBlur", 99},
                                 {"background", "background..jpg"}},
                                "competitive", true));
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    const Json& payload = reply["ok"];
    // The same payload bootstrap gives, which finds the notices already handed over.
    // Rich Presence was just switched on, so its link state may move on in between.
    const Json later = invoke("bootstrap")["ok"];
    // Replacing only notices and presence makes every other part of the reply match the later
    // bootstrap exactly.
    EXPECT_EQ(with(payload, {{"notices", Json::array()}, {"presence", later["presence"]}}), later);
    // Each of the two snapshots may show any one of these three states, so the test does not
    // depend on when the link state moves.
    for (const Json& presence : {payload["presence"], later["presence"]})
        EXPECT_TRUE(presence["state"] == "disabled" || presence["state"] == "connecting" ||
                    presence["state"] == "discordNotRunning")
            << presence.dump();
    EXPECT_EQ(payload["settings"]["firstRunComplete"], true);
    EXPECT_EQ(payload["settings"]["discord"]["richPresence"], true);
    EXPECT_EQ(payload["settings"]["appearance"],
              (Json{{"theme", "light"}, {"transparency", "full"}, {"motion", "system"}, {"density", "comfortable"},
                    {"scale", 100}, {"background", nullptr}, {"backgroundDim", 90}, {"backgroundBlur", 40}}));
    EXPECT_EQ(payload["profiles"]["active"], "competitive");
    EXPECT_EQ(payload["profiles"]["default"], "competitive");
    // The notice is delivered once, in this reply; the notices_take call below must then find
    // nothing left to take.
    EXPECT_EQ(payload["notices"], Json::array({config::kSettingsUnreadableNotice}));
    EXPECT_EQ(invoke("notices_take")["ok"], Json::array());

    // Saved to both files.
    Json saved = Json::parse(testing::read_text(settings_file()));
    EXPECT_EQ(saved["firstRunComplete"], true);
    EXPECT_EQ(saved["appearance"], payload["settings"]["appearance"]);
    Json stored = Json::parse(testing::read_text(profiles_file()));
    EXPECT_EQ(stored["active"], "competitive");
    EXPECT_EQ(stored["default"], "competitive");

    auto announced = events_until_marker(events);
    // Exactly one event is expected: the profile change is announced, but the settings change is
    // not.
    ASSERT_EQ(announced.size(), 1u) << events.describe();
    EXPECT_EQ(announced[0].name, "profiles://changed");
    EXPECT_EQ(announced[0].data, payload["profiles"]);
}

TEST_F(FirstRunHost, TheLookIsReplacedWholeAndSanitised) {
    testing::write_text(settings_file(), R"({"appearance":{"theme":"light","background":"background.png","scale":125}})");
    start();
    struct Case {
        Json appearance;
        Json expected;
    };
    // Defaults for this host; dim 55 and blur 12 here, against the 90 and 40 that the over-large
    // values in the third case become.
    const Json defaults = {{"theme", "dark"}, {"transparency", "full"}, {"motion", "system"},
                           {"density", "comfortable"}, {"scale", 100}, {"background", nullptr},
                           {"backgroundDim", 55}, {"backgroundBlur", 12}};
    // The cases run in order against one host; the fourth expects defaults right after the third,
    // which shows that nothing from an earlier call carries over.
    const Case cases[] = {
        // Without a background key the one chosen before is gone.
        {Json::object(), defaults},
        {{{"background", "background.jpg"}, {"scale", 90}, {"backgroundDim", 90}, {"backgroundBlur", 40},
          {"density", "compact"}, {"motion", "off"}, {"transparency", "reduced"}, {"theme", "system"}},
         {{"theme", "system"}, {"transparency", "reduced"}, {"motion", "off"}, {"density", "compact"},
          {"scale", 90}, {"background", "background.jpg"}, {"backgroundDim", 90}, {"backgroundBlur", 40}}},
        {{{"scale", 300}, {"backgroundDim", 200}, {"backgroundBlur", 99}, {"background", "background.x/y.jpg"}},
         with(defaults, {{"backgroundDim", 90}, {"backgroundBlur", 40}})},
        {{{"background", "wallpaper.jpg"}}, defaults},
        {{{"background", "background.a\\b.jpg"}}, defaults},
    };
    for (const auto& c : cases) {
        Json reply = invoke("first_run_finish", choices(c.appearance, "balanced", false));
        ASSERT_TRUE(reply.contains("ok")) << c.appearance.dump() << ": " << reply.dump();
        EXPECT_EQ(reply["ok"]["settings"]["appearance"], c.expected) << c.appearance.dump();
        EXPECT_EQ(Json::parse(testing::read_text(settings_file()))["appearance"], c.expected) << c.appearance.dump();
    }
}

TEST_F(FirstRunHost, ARefusedChoiceOrAnUnknownProfileChangesNothing) {
    testing::write_text(settings_file(), R"({"appearance":{"theme":"light"}})");
    start();
    // Done before the snapshots and before the event stream starts, so this change is neither
    // compared nor counted.
    ASSERT_TRUE(invoke("profiles_set_active", {{"id", "competitive"}}).contains("ok"));
    const std::string settings_before = testing::read_text(settings_file());
    const std::string profiles_before = testing::read_text(profiles_file());
    EventStream events(*host_);

    // Errors in decoding the arguments come back as a plain string with this prefix; the unknown
    // profile in the last case comes back as a structured error object instead.
    const std::string refused = "invalid args `choices` for command `first_run_finish`: ";
    struct Case {
        Json args;
        Json answer;
    };
    // Out of range for u16, a theme in the wrong case, a value below u8, a missing richPresence,
    // and a profile id that differs only in case.
    const Case cases[] = {
        {choices({{"scale", 70000}}, "balanced", true),
         {{"err", refused + "invalid value: integer `70000`, expected u16"}}},
        {choices({{"theme", "Dark"}}, "balanced", true),
         {{"err", refused + "unknown variant `Dark`, expected `system`, `dark`, or `light`"}}},
        {choices({{"backgroundDim", -1}}, "balanced", true),
         {{"err", refused + "invalid value: integer `-1`, expected u8"}}},
        {{{"choices", {{"appearance", Json::object()}, {"profile", "balanced"}}}},
         {{"err", refused + "missing field `richPresence`"}}},
        {choices(Json::object(), "Balanced", true),
         {{"err",
           {{"code", "profiles"}, {"title", "Profile not found"}, {"what", "That profile no longer exists."},
            {"why", "The profile didn't pass validation."}, {"fix", "Adjust the value and try again."},
            {"details", nullptr}, {"actions", Json::array({{{"kind", "openLogs"}}})}}}}},
    };
    // For every refusal, both files stay byte for byte as they were and the first run stays
    // unfinished.
    for (const auto& c : cases) {
        EXPECT_EQ(invoke("first_run_finish", c.args), c.answer) << c.args.dump();
        EXPECT_EQ(testing::read_text(settings_file()), settings_before) << c.args.dump();
        EXPECT_EQ(testing::read_text(profiles_file()), profiles_before) << c.args.dump();
        EXPECT_FALSE(first_run_complete()) << c.args.dump();
    }
    // No change event is announced across all the refused calls.
    EXPECT_TRUE(events_until_marker(events).empty()) << events.describe();

    // The page keeps its choices, so the same call with a valid id then finishes.
    Json done = invoke("first_run_finish", choices(Json::object(), "balanced", true));
    ASSERT_TRUE(done.contains("ok")) << done.dump();
    EXPECT_TRUE(first_run_complete());
}

}  // namespace
}  // namespace corvyn
