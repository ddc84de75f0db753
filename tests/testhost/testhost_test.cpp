#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "support/fake_web_server.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/json_writer.h"

extern char** environ;

namespace corvyn {
namespace {

// Starts corvyn-testhost with its standard input on a pipe; closing the pipe ends it.
class TestHost {
public:
    explicit TestHost(const testing::TempDir& dir, std::map<std::string, std::string> extra_env = {}) {
        int in[2], out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        std::map<std::string, std::string> env = {
            {"APPDATA", (dir / "roaming").string()},
            {"LOCALAPPDATA", (dir / "local").string()},
            {"PATH", "/usr/bin:/bin"},
        };
        for (auto& [k, v] : extra_env) env[k] = v;
        std::vector<std::string> env_text;
        for (auto& [k, v] : env) env_text.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string program = CORVYN_TESTHOST_PATH;
        char* argv[] = {program.data(), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        auto space = line.find(' ');
        url_ = line.substr(0, space);
        token_ = space == std::string::npos ? "" : line.substr(space + 1);
        port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
    }
    ~TestHost() {
        close(stdin_);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(50000);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }

    httplib::Client client() const { return httplib::Client("127.0.0.1", port_); }
    const std::string& url() const { return url_; }
    const std::string& token() const { return token_; }

    // POST /invoke/<name>: the parsed {"ok": ...} or {"err": ...} answer.
    json::Value invoke(const std::string& name, const std::string& args = "{}") const {
        auto c = client();
        c.set_read_timeout(60, 0);
        auto res = c.Post(("/invoke/" + name).c_str(), {{"X-Corvyn-Token", token_}}, args, "application/json");
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(res->status, 200) << name;
        auto parsed = json::parse(res->body);
        EXPECT_TRUE(parsed) << res->body;
        return parsed ? *parsed : json::Value{};
    }

private:
    pid_t pid_ = 0;
    int stdin_ = -1;
    std::string url_, token_;
    int port_ = 0;
};

std::string err_text(const json::Value& answer) {
    const json::Value* err = answer.find("err");
    return err && err->is_string() ? err->text : "";
}

TEST(TestHost, AnnouncesItselfAndGuardsEveryDoorWithTheToken) {
    testing::TempDir dir;
    TestHost host(dir);
    ASSERT_EQ(host.url().rfind("http://127.0.0.1:", 0), 0u);
    ASSERT_EQ(host.token().size(), 32u);
    EXPECT_EQ(host.token().find_first_not_of("0123456789abcdef"), std::string::npos);
    auto c = host.client();
    EXPECT_EQ(c.Post("/invoke/bootstrap", "{}", "application/json")->status, 403);
    EXPECT_EQ(c.Post("/invoke/bootstrap", {{"X-Corvyn-Token", "0"}}, "{}", "application/json")->status, 403);
    EXPECT_EQ(c.Get("/shell")->status, 403);
    EXPECT_EQ(c.Get("/events?token=nope")->status, 403);
    EXPECT_EQ(c.Post("/invoke/bootstrap", {{"X-Corvyn-Token", host.token()}, {"Origin", "http://evil.example"}},
                     "{}", "application/json")->status, 403);
    auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find(host.url().substr(0, host.url().size() - 1)),
              std::string::npos);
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
    ASSERT_TRUE(ok && ok->is_object());
    std::vector<std::string> keys;
    for (const auto& [k, v] : ok->members) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "portable", "settings", "profiles", "detection",
                                              "catalog", "verification", "system", "presence",
                                              "discordConfigured", "update", "launch", "robloxRunning",
                                              "latestRoblox", "published", "notices"}));
    EXPECT_EQ(err_text(host.invoke("Bootstrap")), "Command Bootstrap not found");
    EXPECT_EQ(err_text(host.invoke("history_pin", R"({"jobId":"a","pinned":"yes"})")),
              "invalid args `pinned` for command `history_pin`: invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(err_text(host.invoke("plugin:window%7Cset_size", R"({"label":"main"})")),
              "Command plugin:window|set_size not allowed by ACL");
    auto maximized = host.invoke("plugin:window%7Cis_maximized", R"({"label":"main"})");
    ASSERT_TRUE(maximized.find("ok"));
    EXPECT_FALSE(maximized.find("ok")->boolean);
    auto tail = host.invoke("logs_tail", R"({"limit":5})");
    ASSERT_TRUE(tail.find("ok") && tail.find("ok")->is_array());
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
    EXPECT_EQ(ok->find("versionHash")->text, "version-0123456789abcdef");

    // The event stream opens with a comment at once, then carries what the core emits.
    auto events = host.client();
    std::string received;
    std::thread reader([&] {
        events.Get(("/events?token=" + host.token()).c_str(), [&](const char* data, size_t n) {
            received.append(data, n);
            return received.find("roblox://detection") == std::string::npos;
        });
    });
    for (int i = 0; i < 100 && received.empty(); ++i) usleep(20000);
    EXPECT_EQ(received.rfind(":", 0), 0u);
    host.invoke("roblox_detect");
    reader.join();
    EXPECT_NE(received.find("event: roblox://detection\ndata: {"), std::string::npos) << received;
}

}  // namespace
}  // namespace corvyn
