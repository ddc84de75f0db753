/*
 * Exercises the flag commands through the state fixture's `call`, which takes a command name and
 * JSON argument text and returns an `ok` flag with the reply text. `flags_validate` is checked
 * against complete, ordered arrays of findings built by the small JSON helpers below.
 * `flags_installed` runs against a fake Roblox version folder that the fixture creates and detects
 * before each test. `flags_published` runs against a local web server playing the client-settings
 * service, with the cache file written before the state loads so each case can start from a chosen
 * cached value. Injected file faults, a named pipe and a sparse file cover the reads and writes
 * each command must survive.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "core/redact.h"
#include "flags/apply.h"
#include "flags/published.h"
#include "roblox/detect.h"
#include "support/blocking_files.h"
#include "support/fake_web_server.h"
#include "support/file_faults.h"
#include "support/state_fixture.h"

namespace corvyn::commands {
namespace {

using testing::StateFixture;

// The three graphics-preference flags; any two of them turned on together give one conflict
// finding for that pair.
constexpr std::string_view kD3D11 = "FFlagDebugGraphicsPreferD3D11";
constexpr std::string_view kOpenGL = "FFlagDebugGraphicsPreferOpenGL";
constexpr std::string_view kVulkan = "FFlagDebugGraphicsPreferVulkan";
// Text appended to every conflict message after the name of the other flag.
constexpr std::string_view kOneApi = "Only one graphics API can be preferred.";
constexpr std::string_view kRemovalAnnounced =
    "Roblox has said it will remove this flag. It may stop having an effect.";
// Message for a flag the catalog has no entry for, as `FFlagNotInTheCatalog` shows in the
// validation cases.
constexpr std::string_view kNotAllowlisted =
    "Not on Roblox's allowlist. Roblox has ignored local flags like this since September 2025. "
    "Corvyn will confirm after your next launch.";

using Json = nlohmann::ordered_json;  // keeps keys in the order written, as the replies do

// Builds one finding with its keys in the reply's order; `fix` defaults to null, so a finding with
// no suggested change still carries that key, holding null.
Json finding(std::string_view flag, std::string_view severity, std::string_view code,
             std::string_view message, Json fix = nullptr) {
    return Json{{"flag", flag},       {"severity", severity}, {"code", code},
                                  {"message", message}, {"fix", fix}};
}

// Suggested change that deletes `flag` from the set.
Json remove_fix(std::string_view flag) {
    return Json{{"kind", "remove"}, {"flag", flag}};
}

// Suggested change that gives `flag` the text `value`.
Json set_fix(std::string_view flag, std::string_view value) {
    return Json{{"kind", "set"}, {"flag", flag}, {"value", value}};
}

// An error on `flag` whose suggested change removes `other`; for example `conflict(kD3D11,
// kVulkan)` reads "Conflicts with FFlagDebugGraphicsPreferVulkan: Only one graphics API can be
// preferred." and removes the Vulkan flag.
Json conflict(std::string_view flag, std::string_view other) {
    return finding(flag, "error", "conflict",
                   std::string("Conflicts with ") + std::string(other) + ": " + std::string(kOneApi),
                   remove_fix(other));
}

// The reply compared as ordered JSON, so both the values and the key order count.
Json parsed(const std::string& text) { return Json::parse(text); }

// Each case states the whole expected array, so count, contents and order all matter: in these
// cases conflicts come first, then warnings, then the info finding about the D3D11 flag.
TEST(FlagsValidateCommand, RepliesExactlyTheFindingsOfEachFlagSet) {
    StateFixture f;
    struct Case {
        std::string name;
        Json flags;
        Json findings;
    };
    // The loose-writing case shows that " true " and "TRUE" count as on while "False" is off, so
    // only D3D11 and Vulkan conflict. The D3D11 removal notice appears even when no API flag is
    // on. The last case shows that once any name or value is invalid, only those errors are
    // replied and the catalog finding on the frame-rate flag is left out.
    const std::vector<Case> cases = {
        {"empty set", Json::object(), Json::array()},
        {"all three graphics APIs",
         {{kD3D11, "True"}, {kOpenGL, "True"}, {kVulkan, "True"}},
         Json::array({conflict(kD3D11, kVulkan), conflict(kD3D11, kOpenGL),
                                        conflict(kOpenGL, kVulkan),
                                        finding(kD3D11, "info", "removal_announced", kRemovalAnnounced)})},
        {"two of them, written loosely",
         {{kD3D11, " true "}, {kOpenGL, "False"}, {kVulkan, "TRUE"}},
         Json::array({conflict(kD3D11, kVulkan),
                                        finding(kD3D11, "info", "removal_announced", kRemovalAnnounced)})},
        {"OpenGL and Vulkan only",
         {{kOpenGL, "True"}, {kVulkan, "True"}},
         Json::array({conflict(kOpenGL, kVulkan)})},
        {"none of them on",
         {{kD3D11, "False"}, {kOpenGL, "False"}, {kVulkan, "False"}},
         Json::array({finding(kD3D11, "info", "removal_announced", kRemovalAnnounced)})},
        {"known-ignored flags and an unknown one",
         {{"DFIntTaskSchedulerTargetFps", "240"},
          {"FFlagDebugDisablePostFx", "True"},
          {"FFlagNotInTheCatalog", "True"}},
         Json::array(
             {finding("DFIntTaskSchedulerTargetFps", "warning", "not_allowlisted",
                      "Not on Roblox's allowlist. Use Corvyn's frame-rate limit instead, which sets "
                      "Roblox's own frame-rate cap setting.",
                      remove_fix("DFIntTaskSchedulerTargetFps")),
              finding("FFlagDebugDisablePostFx", "warning", "not_allowlisted",
                      "Not on Roblox's allowlist. Denied by Roblox 0.741.0.7411058 on 2026-10-07 "
                      "(client log).",
                      remove_fix("FFlagDebugDisablePostFx")),
              finding("FFlagNotInTheCatalog", "warning", "not_allowlisted", kNotAllowlisted,
                      remove_fix("FFlagNotInTheCatalog"))})},
        {"a requirement and a conflict: the error comes first",
         {{"DFIntTextureQualityOverride", "2"}, {kOpenGL, "True"}, {kVulkan, "True"}},
         Json::array(
             {conflict(kOpenGL, kVulkan),
              finding("DFIntTextureQualityOverride", "warning", "requires",
                      "Has no effect unless DFFlagTextureQualityOverrideEnabled is True. The level is "
                      "ignored unless the texture quality override is enabled.",
                      set_fix("DFFlagTextureQualityOverrideEnabled", "True"))})},
        {"invalid names and values alone, without catalog findings",
         {{"FFlagGame", "yes"}, {"Bad-Name", "1"}, {"DFIntTaskSchedulerTargetFps", "60"}},
         Json::array(
             {finding("Bad-Name", "error", "invalid_name",
                      "Flag names may only contain letters, digits and underscores."),
              finding("FFlagGame", "error", "invalid_value", "Use True or False.")})},
    };
    // One fixture serves every case, since validation only reads its arguments.
    for (const auto& c : cases) {
        Json args{{"flags", c.flags}};
        auto answer = f.call("flags_validate", args.dump());
        ASSERT_TRUE(answer.ok) << c.name << ": " << answer.json;
        // Equal ordered JSON still allows different spacing, so the next check compares the text
        // itself against the compact dump.
        EXPECT_EQ(parsed(answer.json), c.findings) << c.name;
        EXPECT_EQ(answer.json, c.findings.dump()) << c.name << " (compact, in key order)";
    }
    // Validation announces nothing, whatever it finds.
    EXPECT_TRUE(f.events.events().empty());
}

// Arguments that don't fit a map of strings to strings fail before any validation runs, and the
// reply is one JSON string naming the argument and the command.
TEST(FlagsValidateCommand, ABadFlagRecordIsRefusedByExtraction) {
    StateFixture f;
    struct Case {
        std::string args, answer;
    };
    // The cases cover a number value, an array, null in place of the map, and a missing `flags`
    // key.
    const Case cases[] = {
        {R"({"flags":{"FFlagA":"True","FIntB":60}})",
         "invalid args `flags` for command `flags_validate`: invalid type: integer `60`, expected a string"},
        {R"({"flags":["FFlagA"]})",
         "invalid args `flags` for command `flags_validate`: invalid type: sequence, expected a map"},
        {R"({"flags":null})",
         "invalid args `flags` for command `flags_validate`: invalid type: null, expected a map"},
        {R"({})",
         "invalid args `flags` for command `flags_validate`: command flags_validate missing required key flags"},
    };
    for (const auto& c : cases) {
        auto answer = f.call("flags_validate", c.args);
        EXPECT_FALSE(answer.ok) << c.args;
        EXPECT_EQ(nlohmann::json::parse(answer.json), c.answer) << c.args;
    }
}

// Adds a Roblox version folder, reruns detection and stops the test if no install is found; `file`
// is that version's ClientAppSettings.json, which no test creates until it writes it.
class FlagsInstalledCommand : public ::testing::Test {
protected:
    void SetUp() override {
        version = f.add_roblox_version();
        f.redetect();
        ASSERT_TRUE(roblox::current_roblox_install(f.state->detection));
        file = flags::client_app_settings_path(version);
    }
    // Calls `flags_installed`, records a failed call as a test failure and returns the parsed
    // reply.
    Json installed() {
        auto answer = f.call("flags_installed");
        EXPECT_TRUE(answer.ok) << answer.json;
        return parsed(answer.json);
    }

    StateFixture f;
    std::filesystem::path version;
    std::filesystem::path file;
};

// With no install every field is null and `writtenByCorvyn` is false, with the keys in exactly
// this order.
TEST(FlagsInstalledWithoutInstall, RepliesNullsAndNotWritten) {
    StateFixture f;
    auto answer = f.call("flags_installed");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, R"({"file":null,"flags":null,"error":null,"writtenByCorvyn":false})");
}

TEST_F(FlagsInstalledCommand, AMissingFileGivesItsPathAndNoFlags) {
    auto reply = installed();
    // The reply gives the path in its redacted form, which still ends with the version's relative
    // path.
    EXPECT_EQ(reply["file"], core::redact_path_text(file));
    EXPECT_TRUE(reply["file"].get<std::string>().ends_with(
        "Roblox/Versions/version-0123456789abcdef/ClientSettings/ClientAppSettings.json"));
    EXPECT_TRUE(reply["flags"].is_null());
    EXPECT_TRUE(reply["error"].is_null());
    EXPECT_EQ(reply["writtenByCorvyn"], false);
}

TEST_F(FlagsInstalledCommand, ValuesBecomeFlagTextAndOthersAreLeftOut) {
    // Two keys are "A", and the later false wins. True and false become "True" and "False",
    // numbers become their text, strings stay as they are, and null, arrays and objects are
    // dropped. The reply lists A, B, C even though the file began with C.
    testing::write_text(file, R"({"C": "x", "A": true, "B": 60, "D": null, "E": [1], "F": {"x": 1}, "A": false})");
    auto reply = installed();
    EXPECT_EQ(reply["flags"].dump(), R"({"A":"False","B":"60","C":"x"})");
    EXPECT_TRUE(reply["error"].is_null());
    EXPECT_EQ(reply["writtenByCorvyn"], false);
    // `file` must be the reply's first key.
    EXPECT_EQ(reply.dump().find(R"({"file":)"), 0u);
}

TEST_F(FlagsInstalledCommand, TextThatIsNotOneObjectIsReportedWithTheReadersPosition) {
    // Each text is something other than exactly one JSON object: leading bytes before the brace,
    // an array, a trailing comma, content after the object, and an empty file.
    const std::string_view texts[] = {
        "\xEF\xBB\xBF{\"FFlagA\": \"True\"}",
        "[\"FFlagA\"]",
        "{\"FFlagA\": \"True\",}",
        "{\"FFlagA\": \"True\"} {}",
        "",
    };
    for (auto text : texts) {
        testing::write_text(file, text);
        auto reply = installed();
        ASSERT_TRUE(reply["error"].is_string()) << text;
        const std::string error = reply["error"];
        EXPECT_TRUE(error.starts_with("ClientAppSettings.json isn't valid JSON: ")) << error;
        // Every error carries the reader's position, and each of these texts goes wrong on its
        // first line.
        EXPECT_NE(error.find(" at line 1 column "), std::string::npos) << error;
        EXPECT_TRUE(reply["flags"].is_null()) << text;
    }
}

// Content that isn't UTF-8, and a file that can't be opened, both give null flags and a null error
// rather than a message.
TEST_F(FlagsInstalledCommand, UnreadableOrNonUtf8FilesShowNeitherFlagsNorError) {
    testing::write_text(file, "{\"FStringA\": \"\xFF\"}");
    auto reply = installed();
    EXPECT_TRUE(reply["flags"].is_null());
    EXPECT_TRUE(reply["error"].is_null());

    testing::write_text(file, R"({"FFlagA": "True"})");
    testing::FileFaults faults;
    faults.fail(util::FileOp::Open, "ClientAppSettings.json");
    reply = installed();
    EXPECT_TRUE(reply["flags"].is_null());
    EXPECT_TRUE(reply["error"].is_null());
    EXPECT_EQ(reply["writtenByCorvyn"], false);
    EXPECT_EQ(reply["file"], core::redact_path_text(file));
}

// A pipe at the file's path must not block the read; `finishes_within` waits up to 30 seconds and
// is given the path as well.
TEST_F(FlagsInstalledCommand, APipeOrAHugeFileIsAnsweredAtOnceWithoutFlags) {
    testing::make_fifo(file);
    Json reply;
    ASSERT_TRUE(testing::finishes_within(std::chrono::seconds(30), [&] { reply = installed(); }, file));
    EXPECT_TRUE(reply["flags"].is_null());
    EXPECT_EQ(reply["writtenByCorvyn"], false);

    std::filesystem::remove(file);
    // One byte over `kFlagsFileLimit` yields no flags and, as the message below says, no error
    // either.
    testing::make_sparse_file(file, flags::kFlagsFileLimit + 1);
    reply = installed();
    EXPECT_TRUE(reply["flags"].is_null());
    EXPECT_TRUE(reply["error"].is_null()) << "the file was read, not refused";
}

TEST_F(FlagsInstalledCommand, TellsWhetherTheBytesAreStillWhatCorvynWrote) {
    {
        // The ownership mutex is held because `apply_flags_to_version` records what it wrote in
        // the ledger the commands read.
        std::lock_guard lock(f.state->ownership.mutex);
        ASSERT_TRUE(flags::apply_flags_to_version(version, {{"FFlagDebugSkyGray", "True"}},
                                                  f.state->ownership.ledger,
                                                  f.state->folders.backups / "roblox", *f.clock));
    }
    auto reply = installed();
    // While the file's bytes match what the ledger recorded, `writtenByCorvyn` is true.
    EXPECT_EQ(reply["writtenByCorvyn"], true);
    EXPECT_EQ(reply["flags"].dump(), R"({"FFlagDebugSkyGray":"True"})");

    // The user's edit makes the file theirs.
    testing::write_text(file, "{\n  \"FFlagDebugSkyGray\": \"False\"\n}\n");
    reply = installed();
    EXPECT_EQ(reply["writtenByCorvyn"], false);
    EXPECT_EQ(reply["flags"].dump(), R"({"FFlagDebugSkyGray":"False"})");
}

// The path the fake server answers, under the real service's host name.
constexpr std::string_view kPublishedPath =
    "/clientsettings.roblox.com/v2/settings/application/PCDesktopClient";

// Roblox's client-settings service on 127.0.0.1, and states whose web look-ups go there.
class FlagsPublishedCommand : public ::testing::Test {
protected:
    // The service sends a boolean true and the string "2"; the reply shows both as flag text.
    void SetUp() override {
        web.http().Get(std::string(kPublishedPath), [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"applicationSettings":{"FFlagDebugSkyGray":true,"DFIntTextureQualityOverride":"2"}})",
                            "application/json");
        });
        web.start();
    }
    // Builds the state, with published.json written first when `seeded` is given.
    void load(StateFixture& state, const std::optional<flags::PublishedValues>& seeded) {
        // The cache file is written before `load`, so loading picks up the seeded value.
        if (seeded)
            testing::write_text(flags::published_path(state.folders().cache),
                                flags::published_values_json_pretty(*seeded));
        state.load();
        // Rerouting after `load` sends every later web look-up to the local server.
        state.state->endpoints = state.state->endpoints.rerouted_to(web.base_url());
    }
    void load(const std::optional<flags::PublishedValues>& seeded) { load(f, seeded); }
    // What the service's answer gives when fetched now.
    static std::string fetched_reply(const StateFixture& state) {
        return flags::serialize_published_values_json(
            {{{"DFIntTextureQualityOverride", "2"}, {"FFlagDebugSkyGray", "True"}}, state.clock->now()});
    }

    testing::FakeWebServer web;
    // Constructed with `false` and loaded only through `load`, so a cache file can be seeded
    // first.
    StateFixture f{false};
};

// 43,200 seconds is twelve hours. Ages count in whole seconds, so 43,199.999 s truncates to 43,199
// and is still fresh. A fetch time in the future counts as fresh. A time too far back to express
// as a nanosecond age must still count as stale rather than overflow.
TEST_F(FlagsPublishedCommand, ACachedValueServesUntilItIsTwelveHoursOld) {
    using std::chrono::seconds;
    struct Case {
        std::string name;
        std::chrono::nanoseconds age;
        bool fetches;
        std::optional<util::SysTime> at = std::nullopt;  // instead of the age: a fixed time
    };
    const std::vector<Case> cases = {
        {"just fetched", seconds(0), false},
        {"43,199 s", seconds(43'199), false},
        {"43,199.999 s (whole seconds count)", seconds(43'199) + std::chrono::milliseconds(999), false},
        {"43,200 s", seconds(43'200), true},
        {"two days", seconds(2 * 86'400), true},
        {"an hour in the future", -seconds(3'600), false},
        // Further back than a signed 64-bit count of nanoseconds can span from now.
        {"fetched in 1700", seconds(0), true, util::from_civil({1700, 1, 1, 0, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own state, while the server and its request count are shared.
        StateFixture state(false);
        const flags::PublishedValues seeded{{{"FFlagDebugSkyGray", "False"}},
                                            c.at.value_or(state.clock->now() - c.age)};
        load(state, seeded);
        // Requests are counted from this point because earlier cases have already hit the shared
        // server.
        const int before = web.requests();
        auto answer = state.call("flags_published", R"({"refresh":false})");
        ASSERT_TRUE(answer.ok) << answer.json;
        EXPECT_EQ(web.requests() - before, c.fetches ? 1 : 0);
        EXPECT_EQ(answer.json,
                  c.fetches ? fetched_reply(state) : flags::serialize_published_values_json(seeded));
    }
}

TEST_F(FlagsPublishedCommand, RefreshFetchesEvenAFreshValue) {
    load(flags::PublishedValues{{{"FFlagDebugSkyGray", "False"}}, f.clock->now()});
    auto answer = f.call("flags_published", R"({"refresh":true})");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(web.requests(), 1);
    EXPECT_EQ(answer.json, fetched_reply(f));
    // After the refresh the cache file holds the pretty form of the value now in memory.
    EXPECT_EQ(testing::read_text(flags::published_path(f.folders().cache)),
              flags::published_values_json_pretty(*f.state->published.get()));
}

TEST_F(FlagsPublishedCommand, AnUnwritableCacheStillServesTheNewValuesFromMemory) {
    load(std::nullopt);
    testing::FileFaults faults;
    // The rename that would put published.json in place fails, so the file never appears; the
    // fetched value must still be served from memory.
    faults.fail(util::FileOp::Rename, "published.json", util::IoKind::PermissionDenied);
    auto first = f.call("flags_published", R"({"refresh":false})");
    ASSERT_TRUE(first.ok) << first.json;
    EXPECT_EQ(first.json, fetched_reply(f));
    EXPECT_GT(faults.hits(), 0);
    EXPECT_FALSE(std::filesystem::exists(flags::published_path(f.folders().cache)));

    // One second short of twelve hours, the value in memory is still fresh, so the second call
    // makes no request and gives the same reply.
    f.clock->advance(std::chrono::seconds(43'199));
    auto second = f.call("flags_published", R"({"refresh":false})");
    ASSERT_TRUE(second.ok) << second.json;
    EXPECT_EQ(second.json, first.json);
    EXPECT_EQ(web.requests(), 1);
}

}  // namespace
}  // namespace corvyn::commands
