// Discord Rich Presence through the real core: a fake Discord at the host's runtime folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "support/build_paths.h"
#include "support/fake_discord_peer.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"
#include "util/json.h"
#include "util/json_writer.h"

namespace corvyn {
namespace {

using namespace std::chrono_literals;
using testing::FakeDiscordPeer;

int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A data folder whose settings switch Rich Presence and the game on, and the environment that
// keeps Roblox players of other tests out of the host's view (the launcher form says whether
// Roblox runs).
struct DiscordHost {
    testing::TempDir dir;
    std::map<std::string, std::string> env{{"CORVYN_TESTHOST_PROCESSES_UNDER", (dir / "players").string()}};
    DiscordHost() {
        testing::write_text(dir / "roaming/Corvyn/settings.json",
                            R"({"discord":{"richPresence":true,"showGame":true}})");
        std::filesystem::create_directories(dir / "players");
    }
    std::filesystem::path endpoint(int n) const { return dir / "run" / ("discord-ipc-" + std::to_string(n)); }
};

std::string ok_json(const json::Value& answer) {
    const json::Value* ok = answer.find("ok");
    return ok ? json::write_compact(*ok) : "not ok: " + json::write_compact(answer);
}

// The messages of the host's log lines of an area, oldest first.
std::vector<std::string> log_lines(const testing::TestHostProcess& host, std::string_view area) {
    std::vector<std::string> out;
    auto tail = host.invoke("logs_tail", R"({"limit":400})");
    if (const json::Value* ok = tail.find("ok"))
        for (const auto& entry : ok->items)
            if (entry.find("area") && entry.find("area")->text == area) out.push_back(entry.find("msg")->text);
    return out;
}

// Asks until the answer is the one expected or the time is up.
bool status_becomes(const testing::TestHostProcess& host, const std::string& expected, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (ok_json(host.invoke("discord_status")) == expected) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The payload of a SET_ACTIVITY frame split into its activity, pid and nonce.
struct SetActivity {
    std::string activity;
    int64_t pid = 0;
    std::string nonce;
};

SetActivity read_set_activity(const FakeDiscordPeer::Frame& frame) {
    SetActivity out;
    auto payload = json::parse(frame.payload);
    EXPECT_TRUE(payload && frame.opcode == 1) << frame.payload;
    if (!payload) return out;
    const json::Value* args = payload->find("args");
    EXPECT_TRUE(args && payload->find("cmd") && payload->find("cmd")->text == "SET_ACTIVITY") << frame.payload;
    if (!args) return out;
    out.activity = json::write_compact(*args->find("activity"));
    out.pid = static_cast<int64_t>(args->find("pid")->magnitude);
    out.nonce = payload->find("nonce")->text;
    return out;
}

bool is_v4_uuid(const std::string& text) {
    if (text.size() != 36 || text[14] != '4' || std::string("89ab").find(text[19]) == std::string::npos) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (text[i] == '-')) return false;
        if (!dash && std::string("0123456789abcdef").find(text[i]) == std::string::npos) return false;
    }
    return true;
}

TEST(TestHostDiscord, ConnectsShowsTheLauncherFollowsTheProfileAndClearsAtQuit) {
    DiscordHost fx;
    FakeDiscordPeer peer(fx.endpoint(3));
    const int64_t before = unix_now();
    testing::TestHostProcess host(corvyn::testing::testhost_program(), fx.dir, fx.env);
    // The presence thread takes its start on its own, possibly after the host has said it is up;
    // it can't be later than the activity that carries it.
    ASSERT_TRUE(peer.wait_for_frames(3));
    const int64_t after = unix_now();
    auto frames = peer.frames();
    auto hello = json::parse(frames[0].payload);
    ASSERT_TRUE(hello);
    const std::string id = hello->find("client_id")->text;
    EXPECT_EQ(id.size(), 19u);
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(frames[0].payload, R"({"client_id":")" + id + R"(","v":1})");
    EXPECT_EQ(frames[0].opcode, 0u);

    SetActivity sent = read_set_activity(frames[2]);
    auto start = json::parse(sent.activity)->find("timestamps")->find("start")->magnitude;
    EXPECT_GE(static_cast<int64_t>(start), before);
    EXPECT_LE(static_cast<int64_t>(start), after);
    EXPECT_EQ(sent.activity,
              R"({"assets":{"large_image":"corvyn","large_text":"Corvyn · Roblox, tuned and verified",)"
              R"("small_image":"idle","small_text":"In the launcher"},)"
              R"("buttons":[{"label":"Get Corvyn","url":"https://corvyn.app/corvyn"}],"details":"Using Corvyn",)"
              R"("instance":false,"state":"In the launcher · Balanced profile","timestamps":{"start":)" +
                  std::to_string(start) + "}}");
    EXPECT_EQ(sent.pid, host.pid());
    EXPECT_TRUE(is_v4_uuid(sent.nonce)) << sent.nonce;

    EXPECT_EQ(ok_json(host.invoke("discord_status")), R"({"status":{"state":"connected"},"configured":true})");
    const std::string boot = ok_json(host.invoke("bootstrap"));
    EXPECT_NE(boot.find(R"("presence":{"state":"connected"},"discordConfigured":true)"), std::string::npos);
    auto lines = log_lines(host, "discord.presence");
    EXPECT_EQ(lines, (std::vector<std::string>{"Discord presence: Connecting", "Discord presence: Connected"}));

    host.invoke("profiles_set_active", R"({"id":"quality"})");
    ASSERT_TRUE(peer.wait_for_frames(4));
    EXPECT_NE(read_set_activity(peer.frames()[3]).activity.find("In the launcher · Quality profile"), std::string::npos);
    host.invoke("profiles_set_active", R"({"id":"quality"})");
    host.invoke("profiles_set_active", R"({"id":"potato"})");
    ASSERT_TRUE(peer.wait_for_frames(5));
    EXPECT_NE(read_set_activity(peer.frames()[4]).activity.find("Potato profile"),
              std::string::npos)
        << "the repeated choice sent nothing";

    host.invoke("app_quit");
    EXPECT_EQ(host.close_input_and_wait(60s), 0);
    ASSERT_TRUE(peer.wait_for_frames(6));
    EXPECT_EQ(read_set_activity(peer.frames()[5]).activity, "null");
    EXPECT_TRUE(peer.wait_for_closed(1));
    EXPECT_EQ(peer.frames().size(), 6u);
}

TEST(TestHostDiscord, WithoutDiscordItWaitsAndConnectsWhenDiscordStarts) {
    DiscordHost fx;
    testing::TestHostProcess host(corvyn::testing::testhost_program(), fx.dir, fx.env);
    ASSERT_TRUE(status_becomes(host, R"({"status":{"state":"discordNotRunning"},"configured":true})", 60s));
    FakeDiscordPeer peer(fx.endpoint(0));
    // The next attempt, 5 s after the first, finds it and sends the stored activity at once.
    ASSERT_TRUE(status_becomes(host, R"({"status":{"state":"connected"},"configured":true})", 60s));
    ASSERT_TRUE(peer.wait_for_frames(2));
    EXPECT_NE(read_set_activity(peer.frames()[1]).activity.find("Balanced profile"), std::string::npos);
    EXPECT_EQ(log_lines(host, "discord.presence"),
              (std::vector<std::string>{"Discord presence: Connecting", "Discord presence: DiscordNotRunning",
                                        "Discord presence: Connected"}));
}

TEST(TestHostDiscord, AHandshakeClosedByDiscordIsRejected) {
    DiscordHost fx;
    FakeDiscordPeer peer(fx.endpoint(3), {FakeDiscordPeer::Mode::CloseHandshake, 7, "bye"});
    testing::TestHostProcess host(corvyn::testing::testhost_program(), fx.dir, fx.env);
    ASSERT_TRUE(status_becomes(host, R"x({"status":{"state":"rejected","detail":"bye (7)"},"configured":true})x", 60s));
    auto lines = log_lines(host, "discord.presence");
    EXPECT_EQ(lines.back(), R"x(Discord presence: Rejected("bye (7)"))x");
}

TEST(TestHostDiscord, QuitEndsInTimeWhenDiscordStopsAnsweringAfterReady) {
    DiscordHost fx;
    FakeDiscordPeer peer(fx.endpoint(3), {FakeDiscordPeer::Mode::SilentAfterReady});
    testing::TestHostProcess host(corvyn::testing::testhost_program(), fx.dir, fx.env);
    ASSERT_TRUE(peer.wait_for_frames(2));  // the handshake and an activity that gets no answer
    host.invoke("app_quit");
    // The exchange and the clear each end at their limit (PresenceThread's tests hold them to
    // it); here only a quit that waited on Discord for ever would run past the guard.
    EXPECT_EQ(host.close_input_and_wait(60s), 0);
}

TEST(TestHostDiscord, AnEndpointOfAnotherUserGetsNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a socket to another user";
    DiscordHost fx;
    FakeDiscordPeer theirs(fx.endpoint(0));
    ASSERT_EQ(chown(fx.endpoint(0).c_str(), 65534, 65534), 0);
    FakeDiscordPeer ours(fx.endpoint(1));
    testing::TestHostProcess host(corvyn::testing::testhost_program(), fx.dir, fx.env);
    ASSERT_TRUE(ours.wait_for_frames(2));
    EXPECT_EQ(theirs.connections(), 0);
    EXPECT_TRUE(theirs.frames().empty());
}

}  // namespace
}  // namespace corvyn
