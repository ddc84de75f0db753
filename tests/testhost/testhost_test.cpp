/*
 * Runs the testhost program as a child process and talks to it over HTTP on the loopback address,
 * checking its token and origin guard, its command replies, its event stream and how it stops when
 * its standard input ends. Each test creates a TempDir first, because the host is built from it
 * and must not outlive it. Some tests pass CORVYN_TESTHOST_WEB so the host's web requests go to a
 * FakeWebServer, which lets a test script or stall those answers. Commands go through invoke, and
 * raw requests go through client with the host's token.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "support/build_paths.h"
#include "support/fake_web_server.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"
#include "util/json.h"
#include "util/json_writer.h"

namespace corvyn {
namespace {

// Starts corvyn-testhost with its standard input on a pipe; closing the pipe ends it.
class TestHost : public testing::TestHostProcess {
public:
    // The input kind defaults to a pipe; the parameterised suite below also passes Input::Socket.
    // extra_env is moved into the base, which starts the process.
    explicit TestHost(const testing::TempDir& dir, std::map<std::string, std::string> extra_env = {},
                      Input input = Input::Pipe)
        : TestHostProcess(corvyn::testing::testhost_program(), dir, std::move(extra_env), input) {}
};

using testing::err_text;

TEST(TestHost, AnnouncesItselfAndGuardsEveryDoorWithTheToken) {
    testing::TempDir dir;
    TestHost host(dir);
    // rfind with position 0 is a prefix test, so the URL must begin with the loopback scheme, host
    // and a port.
    ASSERT_EQ(host.url().rfind("http://127.0.0.1:", 0), 0u);
    // The token must be exactly 32 characters, all lowercase hexadecimal digits.
    ASSERT_EQ(host.token().size(), 32u);
    EXPECT_EQ(host.token().find_first_not_of("0123456789abcdef"), std::string::npos);
    auto c = host.client();
    // Each refusal below is a 403: no token header, a wrong token, /shell without a token, and a
    // wrong token in the events query string.
    EXPECT_EQ(c.Post("/invoke/bootstrap", "{}", "application/json")->status, 403);
    EXPECT_EQ(c.Post("/invoke/bootstrap", {{"X-Corvyn-Token", "0"}}, "{}", "application/json")->status, 403);
    EXPECT_EQ(c.Get("/shell")->status, 403);
    EXPECT_EQ(c.Get("/events?token=nope")->status, 403);
    // A correct token is still refused when the Origin header names a foreign site.
    EXPECT_EQ(c.Post("/invoke/bootstrap", {{"X-Corvyn-Token", host.token()}, {"Origin", "http://evil.example"}},
                     "{}", "application/json")->status, 403);
    // The root page is the one route served without a token.
    auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The policy header must contain the host URL minus its final character, so a trailing slash
    // on the URL doesn't break the match.
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find(host.url().substr(0, host.url().size() - 1)),
              std::string::npos);
    // GET routes take the token in the query string; /shell answers with a JSON array of shell
    // operations.
    auto shell_ops = c.Get(("/shell?token=" + host.token()).c_str());
    ASSERT_TRUE(shell_ops);
    EXPECT_EQ(shell_ops->status, 200);
    EXPECT_TRUE(json::parse(shell_ops->body)->is_array());
}

TEST(TestHost, CommandsAnswerWithThePayloadOrThePreciseRefusal) {
    testing::TempDir dir;
    TestHost host(dir);
    auto boot = host.invoke("bootstrap");
    const json::Value* ok = boot.find("ok");
    ASSERT_TRUE(ok && ok->is_object()) << json::write_compact(boot);
    std::vector<std::string> keys;
    for (const auto& [k, v] : ok->members) keys.push_back(k);
    // The comparison keeps order, so both the set of bootstrap keys and their order are part of
    // what is checked.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "portable", "settings", "profiles", "detection",
                                              "catalog", "verification", "system", "presence",
                                              "discordConfigured", "update", "launch", "robloxRunning",
                                              "latestRoblox", "published", "notices"}));
    // Command names are case sensitive: "Bootstrap" is unknown, not a form of "bootstrap".
    EXPECT_EQ(err_text(host.invoke("Bootstrap")), "Command Bootstrap not found");
    EXPECT_EQ(err_text(host.invoke("history_pin", R"({"jobId":"a","pinned":"yes"})")),
              "invalid args `pinned` for command `history_pin`: invalid type: string \"yes\", expected a boolean");
    // %7C is the URL-encoded '|', and the error shows it decoded. set_size is refused by the ACL
    // while is_maximized below is allowed and reports false.
    EXPECT_EQ(err_text(host.invoke("plugin:window%7Cset_size", R"({"label":"main"})")),
              "Command plugin:window|set_size not allowed by ACL");
    auto maximized = host.invoke("plugin:window%7Cis_maximized", R"({"label":"main"})");
    ASSERT_TRUE(maximized.find("ok"));
    EXPECT_FALSE(maximized.find("ok")->boolean);
    auto tail = host.invoke("logs_tail", R"({"limit":5})");
    ASSERT_TRUE(tail.find("ok") && tail.find("ok")->is_array());
    // The log already holds lines from startup, so a tail of 5 is non-empty.
    EXPECT_FALSE(tail.find("ok")->items.empty());
}

TEST(TestHost, AsynchronousCommandsReachTheRedirectedWebAndStreamEvents) {
    testing::FakeWebServer web;
    web.http().Get("/clientsettings.roblox.com/v2/client-version/WindowsPlayer",
                   [](const httplib::Request&, httplib::Response& res) {
                       res.set_content(R"({"version":"0.650.0.6500862","clientVersionUpload":"version-0123456789abcdef","bootstrapperVersion":"1.0"})",
                                       "application/json");
                   });
    web.start();
    testing::TempDir dir;
    TestHost host(dir, {{"CORVYN_TESTHOST_WEB", web.base_url()}});
    auto latest = host.invoke("roblox_latest", R"({"refresh":true})");
    const json::Value* ok = latest.find("ok");
    ASSERT_TRUE(ok && ok->is_object()) << json::write_compact(latest);
    // versionHash must be taken from clientVersionUpload in the fake answer above.
    EXPECT_EQ(ok->find("versionHash")->text, "version-0123456789abcdef");

    // The event stream opens with a comment at once, then carries what the core emits.
    auto events = host.client();
    std::mutex mutex;
    std::condition_variable arrived;
    std::string received;
    // Returning false from the content callback ends the streaming GET, so the reader thread
    // finishes once the detection event has been seen and join can return.
    std::thread reader([&] {
        events.Get(("/events?token=" + host.token()).c_str(), [&](const char* data, size_t n) {
            std::lock_guard lock(mutex);
            received.append(data, n);
            arrived.notify_all();
            return received.find("roblox://detection") == std::string::npos;
        });
    });
    {
        std::unique_lock lock(mutex);
        // The stream must be open before roblox_detect runs, or the event could be sent with no
        // listener and the reader would never stop. Waiting for the first bytes, a ':' comment
        // line, proves it is open.
        EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(60), [&] { return !received.empty(); }));
        EXPECT_EQ(received.rfind(":", 0), 0u);
    }
    host.invoke("roblox_detect");
    reader.join();
    EXPECT_NE(received.find("event: roblox://detection\ndata: {"), std::string::npos) << received;
}

// A call still waiting for its answer when the host stops doesn't keep the host running: the
// call is refused as unanswered (503) and the host ends.
TEST(TestHost, AStopLetsGoOfCallsStillWaitingForTheirAnswer) {
    std::atomic<bool> give_up{false};
    // The gate is shared with the handler, which blocks in wait until the test ends, so the call
    // stays unanswered for as long as the test needs.
    auto gate = std::make_shared<testing::Gate>();
    testing::FakeWebServer web;
    web.http().Get("/clientsettings.roblox.com/v2/client-version/WindowsPlayer",
                   [&](const httplib::Request&, httplib::Response& res) {
                       gate->wait(give_up);
                       res.set_content("{}", "application/json");
                   });
    web.start();
    testing::TempDir dir;
    TestHost host(dir, {{"CORVYN_TESTHOST_WEB", web.base_url()}});
    std::optional<int> status;
    std::thread call([&] {
        auto c = host.client();
        // A 600-second read timeout keeps the client from giving up first, so the status it
        // records comes from the host's stop.
        c.set_read_timeout(600, 0);
        auto res = c.Post("/invoke/roblox_latest", {{"X-Corvyn-Token", host.token()}}, R"({"refresh":true})",
                          "application/json");
        // If no response arrives, status stays empty and the 503 check below fails.
        if (res) status = res->status;
    });
    // One request reaching the fake server proves the call is in flight inside the host before
    // input is closed.
    EXPECT_TRUE(testing::eventually([&] { return web.requests() >= 1; }, std::chrono::seconds(60)));
    // The host must exit with code 0 within 240 seconds even though the handler is still blocked.
    EXPECT_EQ(host.close_input_and_wait(std::chrono::seconds(240)), std::optional<int>(0));
    call.join();
    EXPECT_EQ(status, std::optional<int>(503));
    // The gate never opened, so the 503 can only have come from the stop, not from an answer.
    EXPECT_FALSE(gate->is_open());
    // The flag given to the handler's wait is raised only after the checks, and before web is
    // destroyed at the end of the scope.
    give_up = true;
}

class TestHostInput : public ::testing::TestWithParam<testing::TestHostProcess::Input> {};

// Node.js gives a child's "pipe" as a socket pair, so the end of input must count for both kinds.
TEST_P(TestHostInput, EndOfInputEndsTheHost) {
    testing::TempDir dir;
    TestHost host(dir, {}, GetParam());
    ASSERT_TRUE(host.invoke("bootstrap").find("ok"));
    EXPECT_EQ(host.close_input_and_wait(std::chrono::seconds(4)), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Kinds, TestHostInput,
                         ::testing::Values(testing::TestHostProcess::Input::Pipe,
                                           testing::TestHostProcess::Input::Socket),
                         [](const auto& info) {
                             // Gives the two instances readable names instead of numeric indexes.
                             return info.param == testing::TestHostProcess::Input::Pipe ? "Pipe" : "Socket";
                         });

}  // namespace
}  // namespace corvyn
