// corvyn-testhost: the real core behind a small web server on 127.0.0.1, for tests only (never
// installed or shipped). It runs the program's normal start up to the built state, with the
// headless shell in place of the window, and serves:
//   POST /invoke/<command>   header X-Corvyn-Token; body: the JSON arguments;
//                            answer {"ok": reply} or {"err": problem or text}
//   GET  /events             token header or ?token=: Server-Sent Events, one per core event
//   GET  /shell              token: the headless shell's recorded operations (JSON array)
//   GET  / and the page      no token: the embedded page with the app's policy, connect-src
//                            widened to this host's own origin
// On start it prints "http://127.0.0.1:PORT/ TOKEN" and serves until SIGTERM, or until standard
// input reaches end of file when it was a pipe, FIFO or socket at start (Node.js hands a child's
// "pipe" over as a socket pair).
//
// Test-only environment: CORVYN_TESTHOST_REGISTRY (a JSON file of registry values),
// CORVYN_TESTHOST_PROGRAMFILES (the all-users program folder), CORVYN_TESTHOST_WEB (a loopback
// base address that replaces every web service's base address), CORVYN_TESTHOST_PROCESSES_UNDER
// (a folder: only processes whose executable lies inside it are listed, so fake players of tests
// run side by side aren't taken for this host's), CORVYN_TESTHOST_PING (a port P: cloud region i
// is pinged at 127.0.0.(i+1):P; unset, no region is pinged), CORVYN_TESTHOST_UPDATER_PUBKEY (the
// updater's minisign public key, Base64 of its two-line text, made by the test), and
// CORVYN_TESTHOST_PROGRAM (a file an installed update replaces in place of the running program),
// CORVYN_TESTHOST_STARTUP_CHECKS ("1": the setup step starts the start-up task, which refreshes
// Roblox's version and checks for an update 8 s later; unset, it isn't started, so the web
// requests a test counts are only those its own calls make), CORVYN_TESTHOST_DISPLAY (the X display
// whose windows' frames the performance monitor counts and where the shader overlay draws over
// Roblox's window; unset, there is no display), CORVYN_TESTHOST_KILL_AT_WRITE ("N FOLDER": the host
// ends itself with SIGKILL at its Nth write-side file operation (a write, flush, rename, folder flush
// or removal) on a path inside FOLDER, counted from start, so a test can cut a save short at a
// chosen point; unset, nothing is ended).

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <iostream>
#include <list>
#include <set>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "core/logging.h"
#include "app/run.h"
#include "app/window_rules.h"
#include "commands/commands.h"
#include "platform/linux/x11_process_windows.h"
#include "platform/perf_source.h"
#include "shade/system_overlay.h"
#include "shell/app_config.h"
#include "shell/assets.h"
#include "shell/headless.h"
#include "support/memory_registry.h"
#include "support/scoped_processes.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/json_writer.h"

namespace {

using namespace corvyn;

std::string random_token() {
    std::random_device random;
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 32; ++i) token += hex[random() % 16];
    return token;
}

std::string json_string(std::string_view text) {
    json::Writer w;
    w.string(text);
    return w.take();
}

// The server's connections that hold a request not yet answered, by the client's port.
class ConnectionsAnswering {
public:
    void started(int client_port) {
        std::lock_guard lock(mutex_);
        ports_.insert(client_port);
    }
    // Called once the answer was written.
    void answered(int client_port) {
        std::lock_guard lock(mutex_);
        if (auto it = ports_.find(client_port); it != ports_.end()) ports_.erase(it);
    }
    bool answering(int client_port) const {
        std::lock_guard lock(mutex_);
        return ports_.count(client_port) > 0;
    }

private:
    mutable std::mutex mutex_;
    std::multiset<int> ports_;
};

// Ends the reading side of the idle connections the server accepted on `port`. The library's
// stop waits for each idle keep-alive connection to time out, and a browser keeps some open until
// then: most of a second of every stop after a page was loaded. A connection still answering a
// request is left to finish: the library writes nothing to a connection whose reading side ended.
void end_idle_connections(int port, const ConnectionsAnswering& connections) {
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return;
    while (const dirent* entry = readdir(fds)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || number == dirfd(fds)) continue;
        const int fd = static_cast<int>(number);
        sockaddr_in local{};
        socklen_t size = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) continue;
        if (size != sizeof local || local.sin_family != AF_INET || ntohs(local.sin_port) != port) continue;
        sockaddr_in peer{};
        size = sizeof peer;
        // The listening socket has no peer.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || size != sizeof peer) continue;
        if (connections.answering(ntohs(peer.sin_port))) continue;
        shutdown(fd, SHUT_RD);
    }
    closedir(fds);
}

// Every event the core emits, fanned out to the open event streams.
class EventHub {
public:
    struct Stream {
        std::deque<std::string> pending;
        bool closed = false;
    };

    std::shared_ptr<Stream> open() {
        std::lock_guard lock(mutex_);
        auto stream = std::make_shared<Stream>();
        streams_.push_back(stream);
        return stream;
    }
    void close(const std::shared_ptr<Stream>& stream) {
        std::lock_guard lock(mutex_);
        stream->closed = true;
        streams_.remove(stream);
        cv_.notify_all();
    }
    void publish(const std::string& name, const std::string& payload) {
        std::string frame = "event: " + name + "\ndata: " + (payload.empty() ? "null" : payload) + "\n\n";
        std::lock_guard lock(mutex_);
        for (auto& stream : streams_) stream->pending.push_back(frame);
        cv_.notify_all();
    }
    void shut_down() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        cv_.notify_all();
    }
    // The next frames of a stream; empty after a while with nothing new (a keep-alive is sent).
    std::optional<std::string> next(const std::shared_ptr<Stream>& stream) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(15),
                     [&] { return stopping_ || stream->closed || !stream->pending.empty(); });
        if (stopping_ || stream->closed) return std::nullopt;
        std::string out;
        while (!stream->pending.empty()) {
            out += stream->pending.front();
            stream->pending.pop_front();
        }
        return out.empty() ? std::string(": keep-alive\n\n") : out;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::list<std::shared_ptr<Stream>> streams_;
    bool stopping_ = false;
};

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// Ends the process at the Nth write-side file operation inside a folder ("N FOLDER").
bool kill_at_write(const std::string& spec) {
    const size_t space = spec.find(' ');
    if (space == std::string::npos || space == 0) return false;
    uint64_t n = 0;
    for (char c : spec.substr(0, space)) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    const std::string folder = spec.substr(space + 1);
    if (n == 0 || folder.empty()) return false;
    auto count = std::make_shared<std::atomic<uint64_t>>(0);
    util::set_file_fault_hook([n, folder, count](util::FileOp op, const std::filesystem::path& path)
                                  -> std::optional<util::IoError> {
        if (op == util::FileOp::Open || op == util::FileOp::Read) return std::nullopt;
        if (path.native().rfind(folder, 0) != 0) return std::nullopt;
        if (count->fetch_add(1) + 1 == n) raise(SIGKILL);
        return std::nullopt;
    });
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Signals are taken by one thread with sigwait, so block them before any thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    app::AppStateDeps deps;
    deps.args.assign(argv, argv + argc);
    deps.windows = std::make_shared<platform::HeadlessProcessWindows>();
    if (auto file = env_text("CORVYN_TESTHOST_REGISTRY")) {
        auto text = util::read_file(*file);
        if (!text) {
            std::cerr << "CORVYN_TESTHOST_REGISTRY can't be read: " << text.error().text << "\n";
            return 2;
        }
        auto registry = testing::MemoryRegistry::from_json(*text);
        if (!registry) {
            std::cerr << "CORVYN_TESTHOST_REGISTRY isn't valid: " << registry.error() << "\n";
            return 2;
        }
        deps.registry = std::make_shared<testing::MemoryRegistry>(std::move(*registry));
    }
    if (auto folder = env_text("CORVYN_TESTHOST_PROGRAMFILES")) deps.program_files_x86 = *folder;
    if (auto web = env_text("CORVYN_TESTHOST_WEB")) deps.endpoints = deps.endpoints.rerouted_to(*web);
    // Pings only ever go to the test's own loopback listeners.
    deps.endpoints.cloud_region_host.clear();
    if (auto port = env_text("CORVYN_TESTHOST_PING")) {
        deps.endpoints.cloud_region_host = "127.0.0.{n}";
        deps.endpoints.cloud_region_port = static_cast<uint16_t>(std::stoul(*port));
    }
    if (auto key = env_text("CORVYN_TESTHOST_UPDATER_PUBKEY")) deps.updater_public_key = *key;
    if (auto program = env_text("CORVYN_TESTHOST_PROGRAM")) deps.program = std::filesystem::path(*program);
    deps.startup_checks = env_text("CORVYN_TESTHOST_STARTUP_CHECKS") == std::optional<std::string>("1");
    if (auto spec = env_text("CORVYN_TESTHOST_KILL_AT_WRITE"); spec && !kill_at_write(*spec)) {
        std::cerr << "CORVYN_TESTHOST_KILL_AT_WRITE isn't \"N FOLDER\": " << *spec << "\n";
        return 2;
    }
    if (auto folder = env_text("CORVYN_TESTHOST_PROCESSES_UNDER"))
        deps.processes = std::make_shared<testing::ScopedProcesses>(platform::make_system_processes(), *folder);

    deps.perf = platform::make_system_perf_source(env_text("CORVYN_TESTHOST_DISPLAY"));
    deps.shader_overlay = shade::make_system_shader_overlay(env_text("CORVYN_TESTHOST_DISPLAY"));

    auto started = app::start_core(std::move(deps));
    if (!started) return started.error();
    app::AppState& state = **started;

    shell::HeadlessShell shell(shell::make_app_config());
    EventHub hub;
    shell.set_event_listener([&hub](const shell::HeadlessShell::Event& e) { hub.publish(e.name, e.payload); });
    state.set_event_sink(&shell);

    commands::Dispatcher dispatcher(commands::CommandContext{&state, &shell}, state.runtime);
    commands::register_all_commands(dispatcher);

    shell::ShellHooks hooks;
    hooks.window_event = [&](shell::Shell& s, shell::WindowEvent& e) { app::on_window_event(state, s, e); };
    hooks.command = [&](shell::CommandCall call) {
        std::string name = call.name;
        auto reply = call.reply;
        if (!dispatcher.invoke(std::move(call))) reply(false, json_string("Command " + name + " not found"));
    };
    hooks.run_event = [&](shell::Shell&, const shell::RunEvent& e) { app::on_run_event(state, e); };

    const std::string token = random_token();
    // Calls the page made that wait for the shell's answer; all are let go when the shell stops.
    struct InvokeWaits {
        std::mutex mutex;
        std::condition_variable answered;
        bool stopping = false;
    };
    auto waits = std::make_shared<InvokeWaits>();
    httplib::Server server;
    // A browser keeps a few connections open (preconnected ones included): idle ones go after 1 s
    // rather than the default 5, and a stop ends them at once (end_idle_connections).
    server.set_keep_alive_timeout(1);
    ConnectionsAnswering connections;
    // Everything goes out as it is, as the shell hands it over. For a client that accepts brotli
    // (any browser) the library would compress each reply at brotli's slowest setting: about a
    // second of processor time for the page's script and 15 ms for the smallest command reply.
    server.set_pre_routing_handler([&connections](const httplib::Request& req, httplib::Response&) {
        connections.started(req.remote_port);
        // The library's own request, which it reads the accepted encodings from when it answers.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_logger([&connections](const httplib::Request& req, const httplib::Response&) {
        connections.answered(req.remote_port);
    });
    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "corvyn-testhost couldn't listen on 127.0.0.1\n";
        return 1;
    }
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    const std::string policy = shell::policy_with_sources(
        shell::content_security_policy(), "connect-src", {"'self'", origin});

    auto authorised = [&](const httplib::Request& req) {
        std::string given = req.has_header("X-Corvyn-Token") ? req.get_header_value("X-Corvyn-Token")
                                                              : req.get_param_value("token");
        if (given != token) return false;
        // A request from a page of another origin is refused; one without Origin goes by its token.
        if (req.has_header("Origin") && req.get_header_value("Origin") != origin) return false;
        return true;
    };

    server.Post(R"(/invoke/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req)) {
            res.status = 403;
            return;
        }
        std::string name = httplib::detail::decode_url(req.matches[1].str(), false);
        auto answer = std::make_shared<std::optional<std::pair<bool, std::string>>>();
        shell::CommandCall call{name, req.body.empty() ? "{}" : req.body,
                                [answer, waits](bool ok, std::string json) {
                                    {
                                        std::lock_guard lock(waits->mutex);
                                        if (*answer) return;
                                        *answer = std::pair{ok, std::move(json)};
                                    }
                                    waits->answered.notify_all();
                                }};
        shell.post_to_main([&shell, call = std::move(call)]() mutable { shell.handle_page_call(std::move(call)); });
        std::unique_lock lock(waits->mutex);
        waits->answered.wait_for(lock, std::chrono::minutes(5), [&] { return answer->has_value() || waits->stopping; });
        if (!*answer) {
            // Once the shell has stopped nothing will answer: the server's stop waits for this.
            res.status = waits->stopping ? 503 : 504;
            return;
        }
        auto [ok, json] = std::move(**answer);
        lock.unlock();
        res.set_content(std::string(ok ? "{\"ok\":" : "{\"err\":") + json + "}", "application/json");
    });

    server.Get("/events", [&](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req)) {
            res.status = 403;
            return;
        }
        auto stream = hub.open();
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [&hub, stream, first = true](size_t, httplib::DataSink& sink) mutable {
                if (first) {
                    first = false;
                    const std::string hello = ": connected\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                auto frames = hub.next(stream);
                if (!frames) {
                    sink.done();
                    return true;
                }
                return sink.write(frames->data(), frames->size());
            },
            [&hub, stream](bool) { hub.close(stream); });
    });

    server.Get("/shell", [&](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req)) {
            res.status = 403;
            return;
        }
        res.set_content(shell.operations_json(), "application/json");
    });

    server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        auto asset = shell::serve_asset(shell::embedded_assets(), req.path, policy);
        if (!asset) {
            res.status = 404;
            return;
        }
        if (asset->content_security_policy) res.set_header("Content-Security-Policy", *asset->content_security_policy);
        res.set_content(asset->body, asset->content_type);
    });

    std::thread server_thread([&] { server.listen_after_bind(); });

    // Announced only once the shell runs: before that a posted call runs at once on the server's
    // thread, where no command hook is installed yet, and would be refused as unknown.
    hooks.setup = [&](shell::Shell& s) {
        auto ready = app::setup_app(state, s);
        if (ready) {
            std::printf("http://127.0.0.1:%d/ %s\n", port, token.c_str());
            std::fflush(stdout);
        }
        return ready;
    };

    std::thread signal_thread([&] {
        int received = 0;
        sigwait(&signals, &received);
        shell.exit(0);
    });
    signal_thread.detach();
    struct stat in {};
    if (fstat(STDIN_FILENO, &in) == 0 && (S_ISFIFO(in.st_mode) || S_ISSOCK(in.st_mode))) {
        std::thread([&] {
            char buffer[256];
            while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
            }
            shell.exit(0);
        }).detach();
    }

    int code = shell.run(std::move(hooks));
    {
        std::lock_guard lock(waits->mutex);
        waits->stopping = true;
    }
    waits->answered.notify_all();
    hub.shut_down();
    server.stop();
    end_idle_connections(port, connections);
    server_thread.join();
    core::flush_log_sink();
    std::_Exit(code);
}
