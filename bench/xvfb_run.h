/*
 * Finds xvfb-run and dbus-run-session on PATH and runs a command under both in a child process. It
 * returns the child's standard output and error as one text, and whether the child exited by
 * itself with 0. find_xvfb_tools gives no tools unless both programs are found.
 */
#pragma once

// Running a probe under an X server and a session bus of its own (xvfb-run, dbus-run-session),
// for the benchmarks that start the real program.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace corvyn::bench {

inline std::optional<std::string> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    // Without PATH, the search falls back to /usr/bin:/bin.
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // `<=` lets the entry after the last colon be tried. Empty entries such as "::" are skipped by
    // the end > start check, not read as the current folder.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        // The first executable match in PATH order wins.
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

struct XvfbTools {
    std::string xvfb_run;
    std::string dbus_run_session;
};

inline std::optional<XvfbTools> find_xvfb_tools() {
    auto xvfb_run = find_program("xvfb-run");
    auto dbus_run_session = find_program("dbus-run-session");
    if (!xvfb_run || !dbus_run_session) return std::nullopt;
    return XvfbTools{*xvfb_run, *dbus_run_session};
}

struct ProbeOutput {
    bool succeeded = false;  // ended by itself with 0
    std::string said;        // standard output and error together
};

// Runs `probe arguments...` under xvfb-run and dbus-run-session and collects what it said.
inline ProbeOutput run_probe_under_xvfb(const XvfbTools& tools, const std::vector<std::string>& command) {
    ProbeOutput out;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return out;
    // -a picks a free display number, and -s passes the screen setting to the X server.
    // dbus-run-session -- then runs the command on its own session bus.
    std::vector<std::string> words{tools.xvfb_run, "-a", "-s", "-screen 0 1280x1024x24", tools.dbus_run_session,
                                   "--"};
    words.insert(words.end(), command.begin(), command.end());
    std::vector<char*> argv;
    // The argv pointers point into `words`, which has to stay alive until execv.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    // In the child, both output streams go to the pipe's write end. If execv fails, the child
    // exits with 127, which counts as failure.
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::dup2(pipe_fds[1], STDERR_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // The parent closes its write end first so the reads below see end-of-file once the child and
    // its descendants close theirs. If fork failed, the result stays unsucceeded with no output.
    if (pid < 0) {
        ::close(pipe_fds[0]);
        return out;
    }
    // Output is read to end-of-file before waitpid, so a child that fills the pipe isn't left
    // waiting on a reader.
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.said.append(buffer, static_cast<size_t>(got));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A death by signal or a nonzero exit, including 127 from a failed exec, leaves succeeded
    // false.
    out.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out;
}

}  // namespace corvyn::bench
