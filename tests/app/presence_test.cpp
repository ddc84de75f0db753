/*
 * Tests that Rich Presence reaches a fake Discord IPC peer only once the presence thread runs. It
 * also checks that profile changes, restores, Roblox starting and stopping, a known game and
 * quitting each send the expected activity frame. The fixture enables presence in the settings
 * before loading the state and listens as the peer at the run folder's discord-ipc-3 endpoint.
 * Frames are read by index: frame 0 is the handshake, frame 1 carries the activity held at
 * connect, frame 2 the first update, and each later change is checked as the next index.
 */
#include "app/presence.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/window_rules.h"
#include "shell/headless.h"
#include "support/fake_discord_peer.h"
#include "support/fake_neighbours.h"
#include "support/state_fixture.h"
#include "util/json.h"

namespace corvyn::app {
namespace {

using testing::FakeDiscordPeer;

// A state whose settings switch Rich Presence on, and a fake Discord at the fourth endpoint of the
// runtime folder the state was given.
struct Presence : ::testing::Test {
    testing::StateFixture fx{false};
    std::unique_ptr<FakeDiscordPeer> peer;

    void SetUp() override {
        testing::write_text(fx.dir / "roaming/Corvyn/settings.json",
                            R"({"discord":{"richPresence":true,"showGame":true}})");
        // The settings file has to exist before load so that richPresence and showGame are read
        // when the state is built.
        fx.load();
        peer = std::make_unique<FakeDiscordPeer>(fx.dir / "run/discord-ipc-3");
    }
    // Stopping presence here ends the thread before the fixture and the peer are torn down, so
    // nothing writes to them afterwards.
    void TearDown() override { stop_discord_presence(*fx.state); }

    // The activity of the n-th frame (0-based) the peer received, once it has arrived.
    std::string activity(size_t n) {
        // Index n exists only once n+1 frames have arrived; on a timeout the expectation fails and
        // the size check below returns an empty string.
        EXPECT_TRUE(peer->wait_for_frames(n + 1));
        auto frames = peer->frames();
        if (frames.size() <= n) return "";
        const std::string& payload = frames[n].payload;
        // The activity sits between the 20-character prefix {"args":{"activity": and ,"pid":, so a
        // cleared activity such as {"args":{"activity":null,"pid":...} yields "null".
        auto start = payload.find(R"({"args":{"activity":)");
        auto end = payload.find(R"(,"pid":)");
        // A payload that doesn't open with the prefix, or has no pid, is returned whole so that a
        // failing comparison prints it.
        if (start != 0 || end == std::string::npos) return payload;
        return payload.substr(20, end - 20);
    }
    std::vector<std::string> status_events() {
        std::vector<std::string> out;
        // Payloads are kept in the order the events were emitted, which lets tests compare whole
        // sequences.
        for (const auto& e : fx.events.named(kDiscordStatusEvent)) out.push_back(e.payload);
        return out;
    }
};

// Compared whole in the first test, so any added, removed or reordered field in the launcher form
// fails it.
constexpr const char* kLauncher =
    R"({"assets":{"large_image":"corvyn","large_text":"Corvyn · Roblox, tuned and verified",)"
    R"("small_image":"idle","small_text":"In the launcher"},)"
    R"("buttons":[{"label":"Get Corvyn","url":"https://corvyn.app/corvyn"}],"details":"Using Corvyn",)"
    R"("instance":false,"state":"In the launcher · Balanced profile","timestamps":{"start":1700000000}})";

TEST_F(Presence, NothingGoesOutBeforeTheThreadRunsThenTheLauncherForm) {
    // Before the thread starts there is no handle and the status is disabled, so this update must
    // send nothing; the single connection counted below confirms it.
    update_presence(*fx.state);
    EXPECT_FALSE(fx.state->discord.handle.has_value());
    EXPECT_EQ(fx.call("discord_status").json, R"({"status":{"state":"disabled"},"configured":true})");

    ASSERT_TRUE(start_discord_thread(*fx.state));
    // Waiting for frame 2 means three frames arrived: the handshake, the activity held at connect,
    // and this first update.
    EXPECT_EQ(activity(2), kLauncher);
    auto frames = peer->frames();
    EXPECT_EQ(frames[0].opcode, 0u);
    auto hello = json::parse(frames[0].payload);
    ASSERT_TRUE(hello);
    // The handshake holds exactly a 19-character client_id and protocol version 1, with no other
    // keys.
    EXPECT_EQ(hello->find("client_id")->text.size(), 19u);
    EXPECT_EQ(frames[0].payload, R"({"client_id":")" + hello->find("client_id")->text + R"(","v":1})");
    // The connect sends the activity held so far; the first update's activity follows at once.
    EXPECT_EQ(frames[1].payload.substr(0, 40), R"({"args":{"activity":{"assets":{"large_im)");
    EXPECT_EQ(frames[2].opcode, 1u);
    // The first update is opcode 1 and carries this process's pid, the SET_ACTIVITY command and a
    // nonce.
    EXPECT_NE(frames[2].payload.find(R"(,"pid":)" + std::to_string(getpid()) + R"(},"cmd":"SET_ACTIVITY","nonce":")"),
              std::string::npos);
    EXPECT_EQ(peer->connections(), 1) << "nothing reached Discord before the thread ran";

    // The status moves through connecting to connected, and the same state shows in
    // discord_status, bootstrap and the diagnostics text.
    EXPECT_EQ(status_events(), (std::vector<std::string>{R"({"state":"connecting"})", R"({"state":"connected"})"}));
    EXPECT_EQ(fx.call("discord_status").json, R"({"status":{"state":"connected"},"configured":true})");
    const std::string boot = fx.call("bootstrap").json;
    EXPECT_NE(boot.find(R"("presence":{"state":"connected"},"discordConfigured":true)"), std::string::npos);
    const auto report = json::parse(fx.call("diagnostics_text").json);
    ASSERT_TRUE(report);
    EXPECT_NE(report->text.find("\nDiscord     Connected\n"), std::string::npos) << report->text;
}

TEST_F(Presence, AProfileChangeSendsTheNewNameOnce) {
    ASSERT_TRUE(start_discord_thread(*fx.state));
    ASSERT_NE(activity(2).find("Balanced profile"), std::string::npos);
    EXPECT_TRUE(fx.call("profiles_set_active", R"({"id":"quality"})").ok);
    EXPECT_NE(activity(3).find(R"("state":"In the launcher · Quality profile")"), std::string::npos);
    // Choosing the already active profile again sends no frame, so the next frame belongs to the
    // Potato choice.
    EXPECT_TRUE(fx.call("profiles_set_active", R"({"id":"quality"})").ok);
    EXPECT_TRUE(fx.call("profiles_set_active", R"({"id":"potato"})").ok);
    // The frame after Quality is Potato's: the repeated choice sent nothing.
    EXPECT_NE(activity(4).find("Potato profile"), std::string::npos);
}

TEST_F(Presence, ARestoredProfileReachesDiscord) {
    ASSERT_TRUE(start_discord_thread(*fx.state));
    ASSERT_NE(activity(2).find("Balanced profile"), std::string::npos);
    const auto made = json::parse(fx.call("backups_create").json);
    ASSERT_TRUE(made);
    EXPECT_TRUE(fx.call("profiles_set_active", R"({"id":"quality"})").ok);
    ASSERT_NE(activity(3).find("Quality profile"), std::string::npos);
    // The backup was made while Balanced was active, so restoring it sends Balanced again as frame
    // 4.
    EXPECT_TRUE(fx.call("backups_restore", R"({"id":")" + made->find("id")->text + R"("})").ok);
    EXPECT_NE(activity(4).find(R"("state":"In the launcher · Balanced profile")"), std::string::npos);
}

TEST_F(Presence, RobloxStartingAndClosingChangeTheStatus) {
    ASSERT_TRUE(start_discord_thread(*fx.state));
    activity(2);
    const uint32_t pids[] = {4242};
    // One running pid switches the activity to the playing form; an empty list below switches it
    // back to the launcher form.
    fx.state->neighbours->reconcile_roblox_running(nullptr, pids);
    EXPECT_NE(activity(3).find(R"("small_image":"playing","small_text":"Playing Roblox"},)"), std::string::npos);
    EXPECT_NE(activity(3).find(R"("state":"Playing Roblox · Balanced profile")"), std::string::npos);
    fx.state->neighbours->reconcile_roblox_running(nullptr, {});
    EXPECT_NE(activity(4).find(R"("state":"In the launcher · Balanced profile")"), std::string::npos);
}

TEST_F(Presence, AnActiveIdThatNamesNoProfileShowsTheFirstProfile) {
    ASSERT_TRUE(start_discord_thread(*fx.state));
    activity(2);
    // An active id that matches no profile falls back to the first profile's name; update_presence
    // is called explicitly to send the change.
    fx.state->profiles.modify([](profiles::ProfileStore& store) { store.active = "gone"; });
    update_presence(*fx.state);
    const std::string first = fx.state->profiles.snapshot().profiles.at(0).name;
    EXPECT_NE(activity(3).find("In the launcher · " + first + " profile"), std::string::npos);
}

TEST_F(Presence, TheGameFormShowsWhatIsPlayed) {
    // The fake neighbours report a game before the thread starts, so the very first update already
    // uses the game form: game icon and name, "by" the creator, and the game's own start time.
    auto neighbours = std::make_shared<testing::FakeNeighbours>();
    discord::PresencePlay play;
    play.game = discord::PresencePlay::Game{"Doors", "LSPLASH", "https://tr.rbxcdn.com/doors.png",
                                            util::SysTime(std::chrono::seconds(1'700'000'500)), 6516141723, "0f4e",
                                            true};
    neighbours->set_presence_play(play);
    fx.state->neighbours = neighbours;
    ASSERT_TRUE(start_discord_thread(*fx.state));
    EXPECT_EQ(activity(2),
              R"({"assets":{"large_image":"https://tr.rbxcdn.com/doors.png","large_text":"Doors",)"
              R"("small_image":"corvyn","small_text":"Playing with Corvyn"},)"
              R"("buttons":[{"label":"Get Corvyn","url":"https://corvyn.app/corvyn"}],"details":"Doors",)"
              R"("instance":false,"state":"by LSPLASH","timestamps":{"start":1700000500}})");
}

TEST_F(Presence, QuitClearsDiscordBeforeTheLinkCloses) {
    ASSERT_TRUE(start_discord_thread(*fx.state));
    activity(2);
    shell::HeadlessShell shell;
    // Quitting sends a null activity as frame 3 before the link closes, clears the handle and
    // exits with code 0.
    quit_app(*fx.state, shell);
    EXPECT_EQ(activity(3), "null");
    EXPECT_TRUE(peer->wait_for_closed(1));
    EXPECT_FALSE(fx.state->discord.handle.has_value());
    EXPECT_EQ(shell.exit_code(), 0);
    EXPECT_EQ(fx.call("discord_status").json, R"({"status":{"state":"disabled"},"configured":true})");
}

}  // namespace
}  // namespace corvyn::app
