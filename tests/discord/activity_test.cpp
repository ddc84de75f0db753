/*
 * Checks the pure presence-building layer. activity_json turns a PresenceActivity into the
 * activity object sent to Discord, and activity_buttons and clamp_activity_text supply its buttons
 * and length-limited texts. application_id_from picks the client id, and compose_presence_activity
 * derives a PresenceActivity from settings and the now-playing record. Most cases compare whole
 * compact texts, so they also pin member order and spelling. The launcher form and the game form
 * are tested separately because a present game replaces the details, state, images and start time.
 */
#include "discord/activity.h"

#include <gtest/gtest.h>

#include "util/json_writer.h"

namespace corvyn::discord {
namespace {

// Renders compactly through json::Writer, so a comparison with a literal checks spacing and member
// order as well as values.
std::string text_of(const json::Value& value) {
    json::Writer w;
    w.value(value);
    return w.take();
}

// The button activity_buttons adds when fewer than two of the join and profile links exist, so it
// is the whole button list in the launcher cases here, which set neither link.
constexpr const char* kGetCorvyn = R"({"label":"Get Corvyn","url":"https://corvyn.app/corvyn"})";

// In the launcher form, show_roblox_status decides the small image and the "In the launcher" or
// "Playing Roblox" part of the state. show_profile adds "<name> profile" when a name exists, and
// the two parts join with " · ". When both parts are empty the state member is left out entirely,
// as the last two cases expect.
TEST(PresenceActivityJson, LauncherFormOverStatusProfileAndRunning) {
    struct Case {
        bool show_status;
        bool show_profile;
        std::optional<std::string> profile;
        bool running;
        std::string small;  // the small image members, or ""
        std::string state;  // the state member, or ""
    };
    const Case cases[] = {
        {true, true, "Balanced", false, R"(,"small_image":"idle","small_text":"In the launcher")",
         R"("state":"In the launcher · Balanced profile",)"},
        {true, true, "Balanced", true, R"(,"small_image":"playing","small_text":"Playing Roblox")",
         R"("state":"Playing Roblox · Balanced profile",)"},
        {true, false, "Balanced", true, R"(,"small_image":"playing","small_text":"Playing Roblox")",
         R"("state":"Playing Roblox",)"},
        {true, true, std::nullopt, false, R"(,"small_image":"idle","small_text":"In the launcher")",
         R"("state":"In the launcher",)"},
        {false, true, "Performance", true, "", R"("state":"Performance profile",)"},
        {false, false, "Performance", true, "", ""},
        {false, true, std::nullopt, false, "", ""},
    };
    for (const Case& c : cases) {
        PresenceActivity activity;
        activity.profile_name = c.profile;
        activity.roblox_running = c.running;
        activity.show_profile = c.show_profile;
        activity.show_roblox_status = c.show_status;
        // Only the small image members and the state vary; with no game, timestamps.start is the
        // now argument passed below, 1'700'000'000.
        const std::string expected =
            R"({"assets":{"large_image":"corvyn","large_text":"Corvyn · Roblox, tuned and verified")" + c.small +
            R"(},"buttons":[)" + kGetCorvyn + R"(],"details":"Using Corvyn","instance":false,)" + c.state +
            R"("timestamps":{"start":1700000000}})";
        // The streamed flags name the failing case, since the cases carry no label.
        EXPECT_EQ(text_of(activity_json(activity, 1'700'000'000)), expected)
            << c.show_status << c.show_profile << c.running;
    }
}

TEST(PresenceActivityJson, LauncherStateIsCutAt128Characters) {
    PresenceActivity activity;
    // With no status part the state would be 150 p's then " profile", 158 characters; only the
    // first 128, all p, remain.
    activity.profile_name = std::string(150, 'p');
    activity.show_profile = true;
    auto json = activity_json(activity, 0);
    EXPECT_EQ(json.find("state")->text, std::string(128, 'p'));
}

// The game form takes its large image from the icon URL, details from the game name, state from
// "by " plus the creator, and start from the game rather than from the now argument 5.
TEST(PresenceActivityJson, GameForm) {
    PresenceActivity activity;
    activity.game = PresenceGame{1'700'000'123, "Natural Disaster Survival", "Stickmasterluke",
                                 "https://tr.rbxcdn.com/icon.png"};
    activity.profile_name = "Balanced";  // plays no part in the game form
    activity.roblox_running = true;
    activity.show_profile = activity.show_roblox_status = true;
    EXPECT_EQ(text_of(activity_json(activity, 5)),
              std::string(R"({"assets":{"large_image":"https://tr.rbxcdn.com/icon.png",)"
                          R"("large_text":"Natural Disaster Survival","small_image":"corvyn",)"
                          R"("small_text":"Playing with Corvyn"},"buttons":[)") +
                  kGetCorvyn +
                  R"(],"details":"Natural Disaster Survival","instance":false,"state":"by Stickmasterluke",)"
                  R"("timestamps":{"start":1700000123}})");

    // Without a start the timestamps member disappears, unlike the launcher form, which uses now.
    // Without an icon the large image falls back to the launcher's fixed asset, and an empty
    // creator still leaves "by ".
    activity.game->start.reset();
    activity.game->icon_url.reset();
    activity.game->creator = "";
    auto json = activity_json(activity, 5);
    EXPECT_EQ(json.find("timestamps"), nullptr);
    EXPECT_EQ(json.find("state")->text, "by ");
    EXPECT_EQ(json.find("assets")->find("large_image")->text, "corvyn");
}

// Join comes first and profile second; when one or both are missing, kGetCorvyn fills the list,
// which holds at most two buttons in these cases.
TEST(PresenceActivityJson, Buttons) {
    struct Case {
        std::optional<std::string> join;
        std::optional<std::string> profile;
        std::string expected;
    };
    const std::string join = R"({"label":"Join server","url":"J"})";
    const std::string profile = R"({"label":"Roblox profile","url":"P"})";
    const Case cases[] = {
        {"J", "P", "[" + join + "," + profile + "]"},
        {"J", std::nullopt, "[" + join + "," + kGetCorvyn + "]"},
        {std::nullopt, "P", "[" + profile + "," + kGetCorvyn + "]"},
        {std::nullopt, std::nullopt, std::string("[") + kGetCorvyn + "]"},
    };
    for (const Case& c : cases) {
        PresenceActivity activity;
        activity.join_url = c.join;
        activity.profile_url = c.profile;
        EXPECT_EQ(text_of(activity_buttons(activity)), c.expected);
    }
}

// Lengths count UTF-8 characters. Text under two characters gets two spaces appended, and longer
// text is cut to 128 characters, so 129 z's lose one and "XY" stays as it is.
TEST(PresenceActivityJson, ClampKeepsCharactersNotBytes) {
    std::string many;
    for (int i = 0; i < 100; ++i) many += "aé";  // 200 characters, 300 bytes
    std::string first128;
    // 64 pairs are 128 characters but 192 bytes, so a cut by bytes would end elsewhere.
    for (int i = 0; i < 64; ++i) first128 += "aé";
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"X", "X  "},
        {"é", "é  "},
        {"", "  "},
        {"XY", "XY"},
        {"by ", "by "},
        {many, first128},
        {std::string(128, 'z'), std::string(128, 'z')},
        {std::string(129, 'z'), std::string(128, 'z')},
    };
    for (const Case& c : cases) EXPECT_EQ(clamp_activity_text(c.in), c.out) << c.in;
}

// An empty or whitespace-only override yields the built-in 19-character id, and surrounding
// whitespace is trimmed. Any other non-digit, a sign or inner space included, yields no id at all
// rather than the built-in one.
TEST(PresenceActivityJson, ApplicationIdFromTheOverride) {
    const std::optional<std::string> built_in = application_id_from("");
    ASSERT_TRUE(built_in);
    EXPECT_EQ(built_in->size(), 19u);
    struct Case {
        std::string override_text;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"  ", built_in},
        {"\t\n", built_in},
        {" 123 ", "123"},
        {"12a", std::nullopt},
        {"-5", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(application_id_from(c.override_text), c.id) << c.override_text;
    EXPECT_EQ(discord_application_id(), built_in) << "this build sets no override";
}

// The play as the now-playing records hold it, and what each setting makes of it.
TEST(PresenceActivityCompose, SettingsChooseWhatIsShown) {
    PresencePlay::Game game;
    game.name = "Doors";
    game.creator = "LSPLASH";
    game.icon_url = "https://icon";
    // 1'700'000'100'900 ms becomes start 1'700'000'100 in whole seconds, dropping the 900 ms.
    game.joined_at = util::SysTime(std::chrono::milliseconds(1'700'000'100'900));
    game.place_id = 6516141723;
    game.job_id = "0f4e";
    struct Case {
        const char* what;
        bool show_game, play_time, join_button, profile_button, public_server, has_game, has_account;
        bool expect_game;
        std::optional<int64_t> start;
        std::optional<std::string> join;
        std::optional<std::string> profile;
    };
    // The join link is built from place_id and job_id, the profile link from the account id 77 set
    // in each case.
    const std::string join = "https://www.roblox.com/games/start?placeId=6516141723&gameInstanceId=0f4e";
    const std::string profile = "https://www.roblox.com/users/77/profile";
    // Each flag removes only its own part. Hiding or lacking the game drops the game and the join
    // link but keeps the profile link. A private server or a switched-off join button drops only
    // the join link, and no account id drops the profile link.
    const Case cases[] = {
        {"everything", true, true, true, true, true, true, true, true, 1'700'000'100, join, profile},
        {"no play time", true, false, true, true, true, true, true, true, std::nullopt, join, profile},
        {"game hidden", false, true, true, true, true, true, true, false, std::nullopt, std::nullopt, profile},
        {"private server", true, true, true, false, false, true, true, true, 1'700'000'100, std::nullopt,
         std::nullopt},
        {"not cached yet", true, true, true, true, true, false, true, false, std::nullopt, std::nullopt, profile},
        {"no account", true, true, false, true, true, true, false, true, 1'700'000'100, std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        PresenceInputs inputs;
        inputs.discord.show_game = c.show_game;
        inputs.discord.show_play_time = c.play_time;
        inputs.discord.join_button = c.join_button;
        inputs.discord.profile_button = c.profile_button;
        // These launcher-side values pass through unchanged, as the last four checks of each case
        // expect.
        inputs.discord.show_profile = false;
        inputs.discord.show_roblox_status = true;
        inputs.profile_name = "Balanced";
        inputs.roblox_running = true;
        if (c.has_game) {
            inputs.play.game = game;
            inputs.play.game->public_server = c.public_server;
        }
        if (c.has_account) inputs.play.account_id = 77;
        PresenceActivity a = compose_presence_activity(inputs);
        EXPECT_EQ(a.game.has_value(), c.expect_game) << c.what;
        if (a.game) {
            EXPECT_EQ(a.game->start, c.start) << c.what;
            EXPECT_EQ(a.game->name, "Doors");
            EXPECT_EQ(a.game->icon_url, "https://icon");
        }
        EXPECT_EQ(a.join_url, c.join) << c.what;
        EXPECT_EQ(a.profile_url, c.profile) << c.what;
        EXPECT_EQ(a.profile_name, "Balanced");
        EXPECT_TRUE(a.roblox_running);
        EXPECT_FALSE(a.show_profile);
        EXPECT_TRUE(a.show_roblox_status);
    }
}

}  // namespace
}  // namespace corvyn::discord
