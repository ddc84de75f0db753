/*
 * Answers questions about the running process on Linux: environment variables, the account's home
 * folder from the password database, and the executable's path read from /proc/self/exe.
 */
#include "platform/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os_error.h"

namespace corvyn::platform {

std::optional<std::string> read_env(std::string_view name) {
    std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string_view os_display_name() { return "Linux"; }

// The lookup reads the live environment at each call, so later changes to the environment are
// seen.
EnvLookup process_env() { return [](std::string_view name) { return read_env(name); }; }

std::optional<std::filesystem::path> account_home_folder() {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no limit, so 16384 bytes is the first guess; each ERANGE
    // doubles the buffer, and growth stops once it reaches 1 MiB.
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir) return std::nullopt;
    std::filesystem::path home(found->pw_dir);
    // A relative or empty home entry counts as having no home folder.
    if (!home.is_absolute()) return std::nullopt;
    return home;
}

tl::expected<std::filesystem::path, util::IoError> executable_path() {
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return tl::unexpected(io_error_from_code(ec));
    return target;
}

}  // namespace corvyn::platform
