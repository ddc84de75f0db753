/*
 * Registers four Fast Flag commands: checking a flag map against the catalog, showing the current
 * install's ClientAppSettings.json, fetching published flag values, and removing applied flags.
 * The ownership ledger is read and changed only while state.ownership.mutex is held. Replies are
 * compact JSON built with json::Writer.
 */
#include <mutex>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/flags_keeper.h"
#include "core/redact.h"
#include "commands/commands.h"
#include "flags/apply.h"
#include "flags/cleanup.h"
#include "flags/flag_map.h"
#include "flags/ledger.h"
#include "flags/published.h"
#include "flags/validation.h"
#include "roblox/detect.h"
#include "util/fs.h"
#include "util/json_writer.h"
#include "util/text.h"

namespace corvyn::commands {

namespace {

const core::Logger cmd_log{"corvyn::commands"};

// Installed as the record check for flags_validate's flags argument, so a flag map that can't be
// read is refused during extraction with the reader's error.
tl::expected<void, json::Error> check_flag_map(const json::Value& value) {
    auto flags = flags::read_flag_map_value(value);
    if (!flags) return tl::unexpected(flags.error());
    return {};
}

Reply flags_validate(CommandContext&, const Args& args) {
    auto flags = flags::read_flag_map_value(args.json("flags"));
    // Extraction has already checked the record; this only guards against a missing check.
    if (!flags) return tl::unexpected(Failure(flags.error().text()));
    // Replies with the lint issues for the parsed map, checked against flag_catalog().
    return reply_json(flags::serialize_flag_issues_json(flags::lint_flags(flags::flag_catalog(), *flags)));
}

Reply flags_installed(CommandContext& ctx, const Args&) {
    app::AppState& state = *ctx.state;
    json::Writer w;
    const auto install = roblox::current_roblox_install(state.detection);
    if (!install) {
        // With no current install every field is null and writtenByCorvyn is false, which keeps
        // the same shape as the normal reply.
        w.begin_object()
            .key("file").null()
            .key("flags").null()
            .key("error").null()
            .key("writtenByCorvyn").boolean(false)
            .end_object();
        return reply_json(w.take());
    }

    const auto path = roblox::client_app_settings_path(install->dir);
    // One read serves both questions, so the ownership answer and the flags shown are of the
    // same bytes.
    auto bytes = util::read_file_bounded(path, flags::kFlagsFileLimit);
    bool written_by_corvyn = false;
    // A failed read leaves writtenByCorvyn false, and both flags and error stay null below.
    if (bytes) {
        std::lock_guard lock(state.ownership.mutex);
        written_by_corvyn = flags::ledger_owns_file(state.ownership.ledger, path, *bytes);
    }

    std::optional<flags::FlagMap> flag_map;
    std::optional<std::string> error;
    // Bytes that aren't valid UTF-8 are neither parsed nor reported, so flags and error both stay
    // null.
    if (bytes && util::is_valid_utf8(*bytes)) {
        if (auto values = flags::read_flag_value_map(*bytes))
            flag_map = flags::flag_map_from_values(*values);
        else
            error = "ClientAppSettings.json isn't valid JSON: " + values.error().text();
    }

    // The reply shows the path after redact_path_text, not as it was read.
    w.begin_object().key("file").string(core::redact_path_text(path)).key("flags");
    if (flag_map) {
        w.begin_object();
        for (const auto& [name, value] : *flag_map) w.key(name).string(value);
        w.end_object();
    } else {
        w.null();
    }
    w.key("error").optional_string(error).key("writtenByCorvyn").boolean(written_by_corvyn).end_object();
    return reply_json(w.take());
}

Reply flags_published(CommandContext& ctx, const Args& args) {
    app::AppState& state = *ctx.state;
    auto published = flags::get_published_values(
        state.published, state.folders.cache, *state.clock, args.flag("refresh"), [&state] {
            return flags::fetch_published_values(*state.web_client, state.endpoints.client_settings,
                                                 flags::flag_catalog(), *state.clock);
        });
    return reply_json(flags::serialize_published_reply(published));
}

Reply flags_remove_applied(CommandContext& ctx, const Args& args) {
    app::AppState& state = *ctx.state;
    const bool force = args.flag("force");
    const auto copies = state.folders.backups / "roblox";
    flags::CleanupSummary summary;
    {
        std::lock_guard lock(state.ownership.mutex);
        // The ownership lock covers both removals and the ledger changes they make.
        if (force) {
            // The current install's file goes whether or not Corvyn wrote it; it isn't counted.
            if (const auto install = roblox::current_roblox_install(state.detection))
                (void)flags::remove_flags_from_version(install->dir, state.ownership.ledger, true, copies,
                                                       *state.clock);
        }
        summary = flags::remove_written_flags(state.ownership.ledger, force, copies, *state.clock);
    }
    // The ledger is saved after the lock is released. Detection is then refreshed against the
    // configured install folder with state.events(), and its result is ignored.
    app::save_ownership_ledger(state);
    (void)roblox::refresh_detection(state.roots, config::snapshot_settings(*state.settings).roblox.install_dir,
                                    state.detection, state.events());
    cmd_log.info("Reset Fast Flags: {}", flags::fmt_cleanup_summary(summary));
    return reply_json(flags::serialize_cleanup_summary_json(summary));
}

}  // namespace

void register_flags_commands(Dispatcher& d) {
    d.set_record_check("flags_validate", "flags", check_flag_map);
    d.set_body("flags_validate", flags_validate);
    d.set_body("flags_installed", flags_installed);
    d.set_body("flags_published", flags_published);
    d.set_body("flags_remove_applied", flags_remove_applied);
}

}  // namespace corvyn::commands
