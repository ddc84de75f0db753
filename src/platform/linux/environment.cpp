#include "platform/environment.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "util/fs.h"

namespace corvyn::platform {

std::optional<std::string> read_env(std::string_view name) {
    std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string_view os_display_name() { return "Linux"; }

EnvLookup process_env() { return [](std::string_view name) { return read_env(name); }; }

tl::expected<std::filesystem::path, util::IoError> executable_path() {
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return tl::unexpected(util::io_error_from_code(ec));
    return target;
}

}  // namespace corvyn::platform
