/*
 * Builds, writes and checks the XDG autostart entry that starts Corvyn at sign-in. Each argument
 * is quoted on its own by quote_exec_argument, desktop_exec_line joins the program and arguments
 * and then escapes the whole line, and autostart_entry puts that line into a fixed set of keys.
 * default_autostart_dir picks the folder from the environment or from the account's home. The
 * caller passes that folder to set_autostart_entry, which writes or removes the entry, and to
 * autostart_entry_exists, which checks for it.
 */
#include "shell/autostart.h"

#include <system_error>

#include "util/fs.h"

namespace corvyn::shell {
namespace {

// Characters that make an argument need quotes in an Exec line.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// Escapes of a desktop entry's string values, applied to the whole Exec value.
std::string escape_string_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Only backslash, newline, tab and carriage return change, so `a\b` becomes `a\\b`. This
        // runs after quoting, so a backslash that quoting doubled is doubled again: one backslash
        // in an argument ends up as four in the file.
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
    // An empty argument is quoted so it still appears as `""` and isn't lost between the
    // separating spaces. `my app` is quoted because of the space; `app` is left bare.
    const bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    for (char c : argument) {
        // `%` is doubled whether or not the argument is quoted, because a single `%` in an Exec
        // value starts a field code.
        if (c == '%') {
            out += "%%";
            continue;
        }
        // Inside quotes only these four characters get a backslash, so `a$b c` becomes `"a\$b c"`.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

std::string desktop_exec_line(const std::filesystem::path& program,
                              const std::vector<std::string>& args) {
    // The program path is quoted by the same rule as the arguments, so a path with a space ends up
    // in quotes.
    std::string line = quote_exec_argument(program.string());
    for (const auto& arg : args) {
        line += ' ';
        line += quote_exec_argument(arg);
    }
    // The string escapes are applied once, to the finished line, after all quoting is done.
    return escape_string_value(line);
}

std::string autostart_entry(std::string_view name, const std::filesystem::path& program,
                            const std::vector<std::string>& args) {
    std::string entry = "[Desktop Entry]\n";
    entry += "Type=Application\n";
    entry += "Version=1.0\n";
    // The name is escaped too, so a newline in it can't start a new key line.
    entry += "Name=" + escape_string_value(name) + "\n";
    entry += "Exec=" + desktop_exec_line(program, args) + "\n";
    entry += "Terminal=false\n";
    entry += "StartupNotify=false\n";
    entry += "X-GNOME-Autostart-enabled=true\n";
    return entry;
}

tl::expected<std::filesystem::path, std::string> default_autostart_dir(
    const platform::EnvLookup& env, const AccountHome& account_home) {
    // A variable that is unset or holds a relative path counts as unset.
    auto absolute = [&](std::string_view name) -> std::optional<std::filesystem::path> {
        auto value = env(name);
        if (!value || !std::filesystem::path(*value).is_absolute()) return std::nullopt;
        return std::filesystem::path(*value);
    };
    // XDG_CONFIG_HOME takes priority over any home folder.
    if (auto config = absolute("XDG_CONFIG_HOME")) return *config / "autostart";
    auto home = absolute("HOME");
    // The user database is asked only when HOME is missing or relative, and only if an
    // `account_home` function was given.
    if (!home && account_home) home = account_home();
    // The database's answer is checked again, so a relative home from it also ends in the error.
    if (!home || !home->is_absolute())
        return tl::unexpected(std::string(
            "your home folder is unknown: HOME isn't set to a full path and the user database "
            "names none"));
    return *home / ".config" / "autostart";
}

tl::expected<void, std::string> set_autostart_entry(const std::filesystem::path& dir, bool enabled,
                                                    std::string_view name,
                                                    const std::filesystem::path& program,
                                                    const std::vector<std::string>& args) {
    const auto file = dir / kAutostartFileName;
    if (!enabled) {
        auto removed = util::remove_file(file);
        // A missing file counts as success, so disabling twice is harmless; any other removal
        // failure is returned as text.
        if (!removed && removed.error().kind != util::IoKind::NotFound)
            return tl::unexpected(removed.error().text);
        return {};
    }
    std::error_code ec;
    // The error_code overload doesn't throw, and a folder that already exists is not an error.
    std::filesystem::create_directories(dir, ec);
    if (ec) return tl::unexpected(util::io_error_from_code(ec).text);
    // The entry is rebuilt from the current name, program and arguments every time it is enabled.
    if (auto written = util::write_file_atomic(file, autostart_entry(name, program, args)); !written)
        return tl::unexpected(written.error().text);
    return {};
}

tl::expected<bool, std::string> autostart_entry_exists(const std::filesystem::path& dir) {
    std::error_code ec;
    // A missing file or folder gives false, not an error, and so does a folder or other
    // non-regular entry with this name. Other failures, such as a denied permission, are returned
    // as errors.
    bool exists = std::filesystem::is_regular_file(dir / kAutostartFileName, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return tl::unexpected(util::io_error_from_code(ec).text);
    return exists;
}

}  // namespace corvyn::shell
