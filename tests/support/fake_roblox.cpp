/*
 * Gives tests a fake Roblox install under a temporary root. The constructor points LOCALAPPDATA at
 * that root, and the destructor puts it back. Installs are copies of the fake player binary under
 * the player's or installer's name, with the behaviour set in a "fake-player.json" beside them.
 * spawn starts a program with fork and exec, applying a nice value and a CPU mask. wait_for_run
 * polls for the ".run.json" record a started program writes, and wait_exit and is_running watch
 * the process. Every installed path is remembered, so the destructor can kill what is still
 * running.
 */
#include "support/build_paths.h"
#include "support/fake_roblox.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace corvyn::testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;

fs::path fake_player_binary() { return fs::path(corvyn::testing::fake_player_program()); }

FakeRoblox::FakeRoblox() {
    // The old value is kept so the destructor can restore it, or unset the variable if there was
    // none.
    if (const char* old = std::getenv("LOCALAPPDATA")) old_local_app_data_ = old;
    ::setenv("LOCALAPPDATA", root_.path().c_str(), 1);
    fs::create_directories(versions_folder());
}

FakeRoblox::~FakeRoblox() {
    // End every fake program still running from this fixture's folders.
    for (const auto& program : programs_) {
        // The run record is the only place the fixture learns a program's pid, since players
        // started by an installer were never spawned here.
        fs::path record = program;
        record += ".run.json";
        std::ifstream in(record);
        if (!in) continue;
        Json run = Json::parse(in, nullptr, false);
        if (!run.is_object() || !run.contains("pid")) continue;
        int pid = run["pid"].get<int>();
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        // The link names the program by its canonical path; an installed path may hold "..".
        if (!ec && exe == fs::weakly_canonical(program, ec)) ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, WNOHANG);
    }
    if (old_local_app_data_)
        ::setenv("LOCALAPPDATA", old_local_app_data_->c_str(), 1);
    else
        ::unsetenv("LOCALAPPDATA");
}

fs::path FakeRoblox::versions_folder() const { return root_.path() / "Roblox" / "Versions"; }
fs::path FakeRoblox::logs_folder() const { return root_.path() / "Roblox" / "logs"; }

void FakeRoblox::merge_config(const fs::path& folder, const Json& config) const {
    fs::path file = folder / "fake-player.json";
    Json merged = Json::object();
    if (std::ifstream in(file); in) {
        // An unreadable or non-object file is replaced rather than merged into.
        merged = Json::parse(in, nullptr, false);
        if (!merged.is_object()) merged = Json::object();
    }
    // Top-level keys from the new config overwrite the old ones, so a later install can add to one
    // folder's settings.
    merged.update(config);
    std::ofstream(file, std::ios::trunc) << merged.dump(2);
}

static fs::path install_as(const fs::path& folder, std::string_view name) {
    fs::create_directories(folder);
    fs::path target = folder / name;
    fs::copy_file(fake_player_binary(), target, fs::copy_options::overwrite_existing);
    // The copy is made executable by its owner, with the permissions replaced outright.
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    return target;
}

fs::path FakeRoblox::install_player(std::string_view folder, const Json& config) {
    fs::path dir = versions_folder() / folder;
    programs_.push_back(install_as(dir, "RobloxPlayerBeta.exe"));
    merge_config(dir, config);
    return dir;
}

fs::path FakeRoblox::install_installer(const fs::path& version_folder, const Json& config) {
    // The installer shares the version folder, and so the config file, with the player installed
    // there.
    fs::path program = install_as(version_folder, "RobloxPlayerInstaller.exe");
    programs_.push_back(program);
    merge_config(version_folder, config);
    return program;
}

void FakeRoblox::write_flags(const fs::path& version_folder, std::string_view text) const {
    fs::create_directories(version_folder / "ClientSettings");
    std::ofstream(version_folder / "ClientSettings" / "ClientAppSettings.json",
                  std::ios::binary | std::ios::trunc)
        << text;
}

std::optional<Json> FakeRoblox::wait_for_run(const fs::path& program,
                                             std::chrono::milliseconds timeout) const {
    fs::path record = program;
    record += ".run.json";
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::ifstream in(record); in) {
            Json run = Json::parse(in, nullptr, false);
            // A record read while it is still being written fails to parse and is read again on
            // the next pass.
            if (run.is_object()) return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

int FakeRoblox::spawn(const fs::path& program, const std::vector<std::string>& args,
                      const fs::path& working_dir, std::optional<int> nice,
                      std::optional<uint64_t> affinity) {
    // Everything the child needs is prepared before the fork; after it only system calls run.
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These point into argv_text's strings, so argv_text must not change until execv.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string path = program.string();
    std::string dir = working_dir.string();
    cpu_set_t set;
    CPU_ZERO(&set);
    // Only the low 64 CPUs can be named; for example, mask 5 sets CPUs 0 and 2.
    if (affinity)
        for (int i = 0; i < 64; ++i)
            if (*affinity & (uint64_t{1} << i)) CPU_SET(i, &set);

    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
        }
        // Exit codes 126 for a bad directory and 127 for a failed exec tell these cases apart in
        // wait_exit.
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        if (nice) ::setpriority(PRIO_PROCESS, 0, *nice);
        if (affinity) ::sched_setaffinity(0, sizeof set, &set);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

std::optional<int> FakeRoblox::wait_exit(int pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        // A signalled child reports 128 plus the signal, so SIGKILL gives 137.
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // A pid that is not this process's child, or was already reaped, makes waitpid fail and
        // ends the wait at once.
        if (done < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool FakeRoblox::is_running(int pid) {
    // A zombie has ended; only a live process counts.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    auto close = text.rfind(')');
    // The name in parentheses may itself hold ')', so the state letter is found two characters
    // after the last one.
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

}  // namespace corvyn::testing
