/*
 * Drives run_discord_thread on its own thread with a WaitClock, so time moves only when a test
 * advances it. Commands arrive through a channel, status changes come back through on_status as
 * serialized JSON, and a FakeDiscordPeer listening in a temp folder stands in for Discord. Each
 * step is synchronized by counting waits: a command or clock advance counts as handled once the
 * thread has begun one more wait and sleeps in it. The length of that wait shows the schedule the
 * thread chose. The tests cover back-off, rejection, change-only sends and refresh, id checks,
 * failed sends, the clearing stop and the debug status texts.
 */
#include "discord/presence.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/logging.h"
#include "support/fake_discord_peer.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace corvyn::discord {
namespace {

using namespace std::chrono_literals;
using testing::FakeDiscordPeer;
using K = PresenceStatus::Kind;

// A manual clock that keeps the length of every wait the thread asks for.
class WaitClock final : public util::Clock {
public:
    util::SysTime now() const override { return inner_.now(); }
    util::MonoTime monotonic() const override { return inner_.monotonic(); }
    // Records the requested length before sleeping, so a test can read back the schedule the
    // thread chose.
    bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) const override {
        {
            std::lock_guard lock(mutex_);
            waits_.push_back(duration);
        }
        return inner_.sleep_for(duration, stop);
    }
    void advance(std::chrono::nanoseconds by) { inner_.advance(by); }
    // Waits (real time) until the thread has begun `count` waits and sleeps in the last one.
    bool wait_for_waits(size_t count) const {
        const auto guard = std::chrono::steady_clock::now() + 30s;  // hang guard
        while (std::chrono::steady_clock::now() < guard) {
            // A sleeper is required too, so the thread is really asleep and a following advance
            // reaches it rather than racing it.
            if (waits().size() >= count && inner_.sleepers() > 0) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    std::vector<std::chrono::nanoseconds> waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }
    std::chrono::nanoseconds last_wait() const {
        auto all = waits();
        // -1 means no wait yet, a length the thread never asks for.
        return all.empty() ? std::chrono::nanoseconds(-1) : all.back();
    }

private:
    // ManualClock owns the time; the mutable fields let the const sleep_for record each wait.
    testing::ManualClock inner_;
    mutable std::mutex mutex_;
    mutable std::vector<std::chrono::nanoseconds> waits_;
};

// The presence thread on a manual clock, looking for Discord in a folder of the test's own.
struct PresenceThread {
    testing::TempDir dir;
    std::shared_ptr<WaitClock> clock = std::make_shared<WaitClock>();
    std::shared_ptr<StatusSlot> status = std::make_shared<StatusSlot>();
    mutable std::mutex mutex;
    std::vector<std::string> events;
    std::optional<util::Sender<DiscordCommand>> sender;
    std::thread thread;

    explicit PresenceThread(IpcLimits limits = {}) {
        DiscordThreadSetup setup;
        // The same three kinds of place open_discord_connection searches, under the test's own
        // folder.
        setup.folders = {dir / "run", dir / "run/app/com.discordapp.Discord", dir / "run/snap.discord"};
        setup.status = status;
        setup.clock = clock;
        setup.limits = limits;
        // Runs on the presence thread, hence the lock.
        setup.on_status = [this](const PresenceStatus& s) {
            std::lock_guard lock(mutex);
            events.push_back(serialize_presence_status_json(s));
        };
        auto [tx, rx] = util::make_channel<DiscordCommand>();
        sender.emplace(std::move(tx));
        // The thread owns the receiver and setup; the test keeps only the sender.
        thread = std::thread([rx = std::move(rx), setup = std::move(setup)]() mutable {
            run_discord_thread(std::move(rx), std::move(setup));
        });
        // Waits for the first sleep so each test starts from an idle thread.
        EXPECT_TRUE(clock->wait_for_waits(1));
    }
    ~PresenceThread() { stop(); }

    std::filesystem::path endpoint(int n = 0) const { return dir / "run" / ("discord-ipc-" + std::to_string(n)); }
    // Sends one command and waits until the thread has handled it and sleeps again.
    void send(DiscordCommand command) {
        // Counting first means one more wait marks this command handled.
        const size_t before = clock->waits().size();
        sender->send(std::move(command));
        ASSERT_TRUE(clock->wait_for_waits(before + 1));
    }
    // Moves the clock on and waits for the thread's next wait.
    void advance(std::chrono::nanoseconds by) {
        const size_t before = clock->waits().size();
        clock->advance(by);
        ASSERT_TRUE(clock->wait_for_waits(before + 1));
    }
    void stop() {
        if (!thread.joinable()) return;
        // An explicit stop; dropping the sender also ends the thread, as a later test shows.
        sender->send(DiscordCommand::stop());
        thread.join();
    }
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex);
        return events;
    }
};

// Enabled, with a valid numeric id.
DiscordCommand configure(const char* id = "123") { return DiscordCommand::configure(true, std::string(id)); }

// show_profile makes the launcher state "<name> profile".
PresenceActivity with_profile(const std::string& name) {
    PresenceActivity activity;
    activity.profile_name = name;
    activity.show_profile = true;
    return activity;
}

const std::string kConnecting = R"({"state":"connecting"})";
const std::string kConnected = R"({"state":"connected"})";
const std::string kNotRunning = R"({"state":"discordNotRunning"})";
const std::string kDisabled = R"({"state":"disabled"})";

// Switched off, the thread waits 3600 s. Switched on with Discord absent, it doubles the wait from
// 5 s up to a 60 s cap and emits a status only when the status changes.
TEST(PresenceThread, DiscordAbsentBacksOffAndAConfigureTriesAtOnce) {
    PresenceThread t;
    EXPECT_EQ(t.clock->last_wait(), 3600s) << "switched off, it waits an hour";
    t.send(configure());
    EXPECT_EQ(t.seen(), (std::vector<std::string>{kConnecting, kNotRunning}));
    for (auto gap : {5s, 10s, 20s, 40s, 60s, 60s}) {
        EXPECT_EQ(t.clock->last_wait(), gap);
        t.advance(gap);
    }
    EXPECT_EQ(t.seen(), (std::vector<std::string>{kConnecting, kNotRunning})) << "no change, no event";

    // Advancing half of a 60 s wait doesn't wake the thread; the configure does.
    t.clock->advance(30s);  // halfway through the next wait
    t.send(configure());
    EXPECT_EQ(t.clock->last_wait(), 5s) << "a reminder tries at once and starts the back-off again";

    // Discord starts; the next attempt connects and sends the activity stored meanwhile.
    t.send(DiscordCommand::presence(with_profile("Balanced")));
    // Endpoint 3 shows a listening socket is found under any number, not only 0.
    FakeDiscordPeer peer(t.endpoint(3));
    t.advance(5s);
    ASSERT_TRUE(peer.wait_for_frames(2));
    EXPECT_EQ(peer.frames()[0].payload, R"({"client_id":"123","v":1})");
    EXPECT_NE(peer.frames()[1].payload.find(R"("state":"Balanced profile")"), std::string::npos);
    EXPECT_EQ(t.seen(), (std::vector<std::string>{kConnecting, kNotRunning, kConnected}));
    EXPECT_EQ(t.status->get().kind, K::Connected);
}

// A close during the handshake gives "rejected" with detail "bye (7)" and a fixed 60 s wait
// instead of back-off. Each attempt shows connecting again and logs one line.
TEST(PresenceThread, ARejectedHandshakeWaitsAMinuteAndShowsConnectingEachTime) {
    core::init_logging(testing::TempDir().path(), core::LogLevel::Info);
    PresenceThread t;
    FakeDiscordPeer peer(t.endpoint(0), {FakeDiscordPeer::Mode::CloseHandshake, 7, "bye"});
    t.send(configure());
    const std::string rejected = R"x({"state":"rejected","detail":"bye (7)"})x";
    EXPECT_EQ(t.seen(), (std::vector<std::string>{kConnecting, rejected}));
    EXPECT_EQ(t.clock->last_wait(), 60s);
    t.advance(60s);
    EXPECT_EQ(t.seen(), (std::vector<std::string>{kConnecting, rejected, kConnecting, rejected}));
    EXPECT_EQ(t.clock->last_wait(), 60s);
    int lines = 0;
    for (const auto& entry : core::tail_logs(50))
        if (entry.area == "discord.presence" && entry.msg == R"x(Discord presence: Rejected("bye (7)"))x") ++lines;
    EXPECT_EQ(lines, 2);
}

// While connected, the thread waits 60 s between refreshes, sends an activity only when it differs
// from the last one sent, and ignores a configure that changes nothing.
TEST(PresenceThread, ConnectedItSendsChangesOnlyAndRefreshesAfterAMinute) {
    PresenceThread t;
    FakeDiscordPeer peer(t.endpoint(0));
    t.send(configure());
    ASSERT_TRUE(peer.wait_for_frames(2));  // the handshake and the activity held so far
    EXPECT_EQ(t.clock->last_wait(), 60s);

    t.send(DiscordCommand::presence(with_profile("Balanced")));
    ASSERT_TRUE(peer.wait_for_frames(3));
    t.send(DiscordCommand::presence(with_profile("Balanced")));
    t.send(configure());  // a reminder while connected changes nothing
    EXPECT_EQ(peer.frames().size(), 3u) << "an equal activity causes no traffic";

    t.clock->advance(59s);
    t.send(DiscordCommand::presence(with_profile("Balanced")));
    // 59 s have passed since the last send, so 1 s remains.
    EXPECT_EQ(t.clock->last_wait(), 1s) << "the refresh counts from the last send";
    t.advance(1s);
    ASSERT_TRUE(peer.wait_for_frames(4));
    // The refresh repeats the stored activity; only the first 40 characters are compared because
    // the nonce comes later in the payload.
    EXPECT_EQ(peer.frames()[3].payload.substr(0, 40), peer.frames()[2].payload.substr(0, 40));
    EXPECT_EQ(peer.connections(), 1);

    // Switched off: Discord is cleared, the link closed.
    t.send(DiscordCommand::configure(false, std::string("123")));
    ASSERT_TRUE(peer.wait_for_frames(5));
    EXPECT_NE(peer.frames()[4].payload.find(R"("activity":null)"), std::string::npos);
    ASSERT_TRUE(peer.wait_for_closed(1));
    EXPECT_EQ(t.seen(), (std::vector<std::string>{kConnecting, kConnected, kDisabled}));
    EXPECT_EQ(t.clock->last_wait(), 3600s);
}

// A missing, non-numeric or empty id reports notConfigured once and doesn't connect. A valid id
// later connects, and an invalid one while connected closes the link.
TEST(PresenceThread, WithoutAValidIdItIsNotConfigured) {
    PresenceThread t;
    FakeDiscordPeer peer(t.endpoint(0));
    const std::string not_configured = R"({"state":"notConfigured"})";
    t.send(DiscordCommand::configure(true, std::nullopt));
    t.send(DiscordCommand::configure(true, std::string("12a")));
    t.send(DiscordCommand::configure(true, std::string("")));
    EXPECT_EQ(t.seen(), (std::vector<std::string>{not_configured}));
    EXPECT_EQ(t.clock->last_wait(), 3600s);
    t.send(configure());
    ASSERT_TRUE(peer.wait_for_frames(2));
    t.send(DiscordCommand::configure(true, std::string("x")));
    ASSERT_TRUE(peer.wait_for_closed(1)) << "connected, then no id: the link closes";
    EXPECT_EQ(t.seen(), (std::vector<std::string>{not_configured, kConnecting, kConnected, not_configured}));
    EXPECT_EQ(peer.connections(), 1);
}

// With a 200 ms exchange limit and a peer that stops answering after READY, the send times out.
// The thread logs it at debug level, reports discordNotRunning, closes the link and reconnects
// after the 5 s back-off.
TEST(PresenceThread, AFailedSendCountsAsDiscordNotRunningAndReconnects) {
    testing::TempDir logs;
    core::init_logging(logs.path(), core::LogLevel::Debug);
    IpcLimits limits;
    limits.exchange = 200ms;
    PresenceThread t(limits);
    FakeDiscordPeer peer(t.endpoint(0), {FakeDiscordPeer::Mode::SilentAfterReady});
    t.send(configure());
    EXPECT_EQ(t.seen(), (std::vector<std::string>{kConnecting, kConnected, kNotRunning}));
    EXPECT_EQ(t.clock->last_wait(), 5s);
    bool logged = false;
    for (const auto& entry : core::tail_logs(50))
        logged |= entry.level == "DEBUG" && entry.area == "discord.presence" &&
                  entry.msg.starts_with("Discord update failed: ") && entry.msg.find("timed out") != std::string::npos;
    EXPECT_TRUE(logged);
    ASSERT_TRUE(peer.wait_for_closed(1));
    t.advance(5s);
    EXPECT_EQ(peer.connections(), 2) << "the next attempt connects again";
}

// Stop clears Discord with a null activity, waits for the reply only up to limits.clear rather
// than limits.exchange, and leaves the status as it was.
TEST(PresenceThread, StopClearsDiscordAndEndsWithinTheLimitWhenDiscordFallsSilent) {
    IpcLimits limits;
    limits.clear = 300ms;
    limits.exchange = 1h;  // a stop that waited by this limit would run far past the guard
    PresenceThread t(limits);
    FakeDiscordPeer::Options options;
    options.command_replies = 1;  // the first activity is answered, nothing after
    FakeDiscordPeer peer(t.endpoint(0), options);
    t.send(configure());
    ASSERT_TRUE(peer.wait_for_frames(2));
    const auto started = std::chrono::steady_clock::now();
    t.stop();
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_GE(ended, started + limits.clear) << "the clear wasn't waited for until its limit";
    EXPECT_LT(ended, started + 30s) << "hang guard";
    ASSERT_TRUE(peer.wait_for_frames(3));
    EXPECT_NE(peer.frames()[2].payload.find(R"("activity":null)"), std::string::npos);
    ASSERT_TRUE(peer.wait_for_closed(1));
    EXPECT_EQ(t.status->get().kind, K::Connected) << "the status stays as it was";
}

// Dropping the only sender ends the thread and leaves the status Disabled.
TEST(PresenceThread, EndsWhenEverySenderIsGone) {
    PresenceThread t;
    t.sender.reset();
    t.thread.join();
    EXPECT_EQ(t.status->get().kind, K::Disabled);
}

TEST(PresenceStatusText, DebugTexts) {
    struct Case {
        PresenceStatus status;
        std::string text;
    };
    const Case cases[] = {
        {{K::Disabled, ""}, "Disabled"},
        {{K::NotConfigured, ""}, "NotConfigured"},
        {{K::Connecting, ""}, "Connecting"},
        {{K::Connected, ""}, "Connected"},
        {{K::DiscordNotRunning, ""}, "DiscordNotRunning"},
        {{K::Rejected, "bye (7)"}, R"x(Rejected("bye (7)"))x"},
        {{K::Error, "a \"b\" \\ c\nd\x01"}, R"x(Error("a \"b\" \\ c\nd\u{1}"))x"},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_presence_status(c.status), c.text);
}

}  // namespace
}  // namespace corvyn::discord
