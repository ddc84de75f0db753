/*
 * Backup and recovery commands over the backups folder: list, create, restore, delete, export,
 * import, and a reset to defaults. Restore, import and reset all hand a bundle to
 * apply_backup_bundle, each with its own BackupReason, and share restore_reply to turn the outcome
 * into JSON. File errors become io problems, while bundles that can't be read or parsed get
 * user-facing problems from backup_problem that say what happened and what to choose instead.
 */
#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/backups.h"
#include "commands/commands.h"
#include "config/settings_store.h"
#include "profiles/store.h"
#include "util/fs.h"
#include "util/json_writer.h"

namespace corvyn::commands {

namespace {

// Each setter takes the problem by value and returns it, so the result is threaded through every
// step; every problem built here ends with an action to open the logs.
core::Problem backup_problem(std::string code, std::string title, std::string what, std::string fix) {
    core::Problem problem = core::problem_new(std::move(code), std::move(title));
    problem = core::problem_set_what(std::move(problem), std::move(what));
    problem = core::problem_set_fix(std::move(problem), std::move(fix));
    return core::problem_add_action(std::move(problem), core::ProblemAction::open_logs());
}

// Two failure layers: a Problem from applying the bundle passes through unchanged, while a failure
// to serialize the result after a successful apply becomes an internal problem.
Reply restore_reply(tl::expected<app::RestoreReply, core::Problem> restored) {
    if (!restored) return reply_problem(std::move(restored.error()));
    auto json = app::serialize_restore_reply_json(*restored);
    if (!json) return reply_problem(core::internal_problem("Couldn't read settings.", json.error()));
    return reply_json(std::move(*json));
}

Reply backups_list(CommandContext& ctx, const Args&) {
    json::Writer w;
    w.begin_array();
    for (const auto& entry : app::list_backups(ctx.state->folders.backups))
        w.raw(app::serialize_backup_entry_json(entry));
    w.end_array();
    return reply_json(w.take());
}

Reply backups_create(CommandContext& ctx, const Args&) {
    app::AppState& state = *ctx.state;
    // The bundle is a snapshot of the current state tagged Manual, written into the backups
    // folder; the new entry is the reply.
    auto entry = app::create_backup(state.folders.backups,
                                    app::snapshot_backup_bundle(state, app::BackupReason::Manual));
    if (!entry) return reply_problem(core::io_problem("Couldn't create the backup.", entry.error()));
    return reply_json(app::serialize_backup_entry_json(*entry));
}

Reply backups_restore(CommandContext& ctx, const Args& args) {
    app::AppState& state = *ctx.state;
    auto bundle = app::load_backup_by_id(state.folders.backups, args.text("id"));
    if (!bundle)
        return reply_problem(backup_problem("backup.unreadable", "That backup can't be restored",
                                            std::move(bundle.error()), "Choose another backup."));
    return restore_reply(
        app::apply_backup_bundle(state, ctx.shell, *bundle, app::BackupReason::BeforeRestore));
}

Reply backups_delete(CommandContext& ctx, const Args& args) {
    if (auto deleted = app::delete_backup_file(ctx.state->folders.backups, args.text("id")); !deleted)
        return reply_problem(core::io_problem("Couldn't delete the backup.", deleted.error()));
    return reply_null();
}

Reply backups_export(CommandContext& ctx, const Args& args) {
    auto failed = [](std::string what) {
        return reply_problem(backup_problem("backup.export", "Couldn't export the backup",
                                            std::move(what), "Choose another location."));
    };
    auto bundle = app::load_backup_by_id(ctx.state->folders.backups, args.text("id"));
    // All three failure points go through failed, so they share the code backup.export and the fix
    // of choosing another location.
    if (!bundle) return failed(std::move(bundle.error()));
    auto bytes = app::serialize_backup_bundle_json_pretty(*bundle);
    if (!bytes) return failed(std::move(bytes.error()));
    // Through a temporary sibling, so a failed export never leaves a half-written file.
    if (auto written = util::write_file_atomic_in_existing_folder(args.path("path"), *bytes); !written)
        return failed(written.error().text);
    return reply_null();
}

Reply backups_import(CommandContext& ctx, const Args& args) {
    app::AppState& state = *ctx.state;
    // The read stops at kBackupImportLimit; a file over that limit gets a backup-specific refusal
    // instead of the generic read problem.
    auto bytes = util::read_file_bounded(args.path("path"), app::kBackupImportLimit);
    if (!bytes) {
        if (bytes.error().kind == util::IoKind::FileTooLarge)
            return reply_problem(backup_problem("backup.invalid", "That file can't be restored",
                                                "This file is too large to be a Corvyn backup.",
                                                "Choose a .json backup created by Corvyn."));
        return reply_problem(core::io_problem("Couldn't read that file.", bytes.error()));
    }
    auto bundle = app::parse_backup_bundle(*bytes, *state.clock);
    if (!bundle)
        return reply_problem(backup_problem("backup.invalid", "That file can't be restored",
                                            std::move(bundle.error()),
                                            "Choose a .json backup created by Corvyn."));
    return restore_reply(
        app::apply_backup_bundle(state, ctx.shell, *bundle, app::BackupReason::BeforeImport));
}

Reply recovery_reset_settings(CommandContext& ctx, const Args&) {
    app::AppState& state = *ctx.state;
    config::Settings settings = config::Settings::defaults();
    // Starts from defaults but keeps the first run marked complete and carries over
    // tray_hint_shown from the current settings, so those two values survive the reset.
    settings.first_run_complete = true;
    settings.general.tray_hint_shown = config::snapshot_settings(*state.settings).general.tray_hint_shown;
    // The reset is a bundle of those settings with the default profile store, applied like a
    // restore, so it goes through the same path as restores and imports.
    const app::Bundle bundle =
        app::build_backup_bundle(app::BackupReason::BeforeReset, settings,
                                 profiles::default_profile_store(*state.clock), *state.clock);
    return restore_reply(
        app::apply_backup_bundle(state, ctx.shell, bundle, app::BackupReason::BeforeReset));
}

}  // namespace

void register_backup_commands(Dispatcher& d) {
    d.set_body("backups_list", backups_list);
    d.set_body("backups_create", backups_create);
    d.set_body("backups_restore", backups_restore);
    d.set_body("backups_delete", backups_delete);
    d.set_body("backups_export", backups_export);
    d.set_body("backups_import", backups_import);
    d.set_body("recovery_reset_settings", recovery_reset_settings);
}

}  // namespace corvyn::commands
