/*
 * Starts corvyn-testhost as a child with a controlled environment and reads the one line it
 * announces on standard output to learn its URL, port and token, which the HTTP calls then use.
 * The host's standard input stays open in the test, and closing it is the signal for the host to
 * end; the destructor uses SIGKILL when the host doesn't end on its own. Free helpers turn {"ok"}
 * and {"err"} answers into nlohmann JSON, read the host's shell list and poll a condition in real
 * time.
 */
#include "support/testhost_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "util/json_writer.h"

extern char** environ;

namespace corvyn::testing {

TestHostProcess::TestHostProcess(const std::string& program, const TempDir& dir,
                                 std::map<std::string, std::string> extra_env, Input input) {
    // in[0] becomes the child's fd 0 and in[1] stays with the test; out[1] becomes the child's fd
    // 1 and out[0] is read here.
    int in[2], out[2];
    if (input == Input::Socket) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in), 0);
    } else {
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    }
    EXPECT_EQ(pipe(out), 0);
    std::map<std::string, std::string> env = {
        {"APPDATA", (dir / "roaming").string()},
        {"LOCALAPPDATA", (dir / "local").string()},
        {"PATH", "/usr/bin:/bin"},
        // Discord is looked for here, never in the runtime folder of whoever runs the tests.
        {"XDG_RUNTIME_DIR", (dir / "run").string()},
        // Fake players of tests run side by side are never taken for this host's Roblox.
        {"CORVYN_TESTHOST_PROCESSES_UNDER", dir.path().string()},
    };
    // Entries in extra_env replace the defaults above that have the same name.
    for (auto& [k, v] : extra_env) env[k] = v;
    std::vector<std::string> env_text;
    for (auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    // envp points into env_text, which must stay alive until posix_spawn has returned.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child's copy of the write end is closed, so the host sees end of input as soon as the
    // test closes stdin_.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // The test's copies of the child's ends are closed, so the read below sees end of file if the
    // host exits before it announces anything.
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    auto space = line.find(' ');
    url_ = line.substr(0, space);
    token_ = space == std::string::npos ? "" : line.substr(space + 1);
    auto colon = url_.rfind(':');
    // rfind takes the colon before the port rather than the one after the scheme; when there are
    // no digits, atoi gives 0, which the expectation below reports.
    port_ = colon == std::string::npos ? 0 : std::atoi(url_.c_str() + colon + 1);
    EXPECT_NE(port_, 0) << "corvyn-testhost announced: " << line;
}

std::optional<int> TestHostProcess::close_input_and_wait(std::chrono::milliseconds limit) {
    if (stdin_ >= 0) {
        close(stdin_);
        stdin_ = -1;
    }
    // Once the host has been reaped, its pid may belong to another process, so it is never waited
    // on or killed again.
    if (reaped_ || pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // Polls every 20 ms with WNOHANG until the host ends or the deadline passes.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        usleep(20000);
    }
    reaped_ = true;
    // A death by signal maps to 128 plus the signal number, so SIGKILL (9) gives 137.
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::optional<int>(128 + WTERMSIG(status));
}

TestHostProcess::~TestHostProcess() {
    // The host is given 5 s to end after its input closes, and is killed and reaped only when it
    // hasn't ended by then.
    close_input_and_wait(std::chrono::seconds(5));
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

json::Value TestHostProcess::invoke(const std::string& name, const std::string& args) const {
    auto c = client();
    c.set_read_timeout(60, 0);
    // Each invoke sends the announced token in the X-Corvyn-Token header.
    auto res = c.Post(("/invoke/" + name).c_str(), {{"X-Corvyn-Token", token_}}, args, "application/json");
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 200) << name;
    auto parsed = json::parse(res->body);
    EXPECT_TRUE(parsed) << res->body;
    return parsed ? *parsed : json::Value{};
}

std::string err_text(const json::Value& answer) {
    const json::Value* err = answer.find("err");
    return err && err->is_string() ? err->text : "";
}

nlohmann::json ok_of(const json::Value& answer) {
    const json::Value* ok = answer.find("ok");
    EXPECT_TRUE(ok) << json::write_compact(answer);
    // The value is converted between the two JSON libraries by writing it as compact text and
    // parsing that text again.
    return ok ? nlohmann::json::parse(json::write_compact(*ok)) : nlohmann::json();
}

nlohmann::json err_of(const json::Value& answer) {
    const json::Value* err = answer.find("err");
    EXPECT_TRUE(err) << json::write_compact(answer);
    return err ? nlohmann::json::parse(json::write_compact(*err)) : nlohmann::json();
}

nlohmann::json shell_ops(const TestHostProcess& host) {
    // Here the token goes in the query string rather than in a header.
    auto res = host.client().Get(("/shell?token=" + host.token()).c_str());
    EXPECT_TRUE(res && res->status == 200);
    return res ? nlohmann::json::parse(res->body) : nlohmann::json::array();
}

// Polls every 20 ms; done is checked once more before the deadline test, so a condition that holds
// right away returns true without sleeping.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace corvyn::testing
