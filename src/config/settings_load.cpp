/*
 * Reads settings.json at start-up. load_settings either turns the file into a sanitised record or,
 * when the file exists but cannot be read or parsed, falls back to the defaults and moves the file
 * aside through set_aside_file. read_startup_log_level does the same read and parse with no side
 * effects, only to pick a log level.
 */
#include "config/settings_load.h"

#include <fmt/format.h>

#include "config/set_aside.h"
#include "config/settings_read.h"
#include "util/fs.h"

namespace corvyn::config {

namespace {

const core::Logger settings_load_log{"corvyn::config"};

}  // namespace

std::filesystem::path settings_file_path(const std::filesystem::path& config_dir) {
    return config_dir / kSettingsFileName;
}

LoadedSettings load_settings(const std::filesystem::path& settings_file, const util::Clock& clock) {
    LoadedSettings out;
    std::string warning;
    auto bytes = read_store_file(settings_file, kSettingsFileLimit);
    // A read that succeeds but yields no text is the missing-file case: the result is the
    // defaults, with nothing moved, nothing kept and no warning.
    if (bytes && !*bytes) return out;
    if (!bytes) {
        warning =
            fmt::format("settings.json couldn't be read ({}); using defaults", bytes.error().text);
    } else {
        auto parsed = settings_from_json_text(**bytes);
        if (parsed) {
            out.settings = std::move(*parsed);
            // The reader does not sanitise, so every parsed record is sanitised here before it is
            // used.
            out.settings.sanitize();
            return out;
        }
        warning =
            fmt::format("settings.json was unreadable ({}); using defaults", parsed.error().text());
    }

    // A rename needs no read access, so an unreadable file is moved aside like an unparsable one.
    if (auto moved = set_aside_file(settings_file, clock)) {
        out.set_aside = *moved;
    } else {
        // The file stays in place, and keep_file carries the move's error so the store built from
        // this result refuses to write over it for the rest of the run.
        warning += set_aside_failed_note(moved.error());
        out.keep_file = moved.error();
    }
    settings_load_log.warn("{}", warning);
    return out;
}

core::LogLevel read_startup_log_level(const std::filesystem::path& settings_file) {
    auto bytes = read_store_file(settings_file, kSettingsFileLimit);
    // Every failure falls back to the default level without moving the file or logging, because
    // logging has not started yet.
    if (!bytes || !*bytes) return parse_log_level(default_log_level());
    auto parsed = settings_from_json_text(**bytes);
    if (!parsed) return parse_log_level(default_log_level());
    // The level is sanitised first, so it matches the level the full load will store.
    parsed->sanitize();
    return parse_log_level(parsed->advanced.log_level);
}

}  // namespace corvyn::config
