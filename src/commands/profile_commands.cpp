/*
 * Routes every profile command through one of two paths. Edits go through change_profiles, which
 * runs a rule-checked change under the store's lock. On success, save_and_announce writes the
 * profiles to the config folder, announces the copy through the event sink, refreshes presence and
 * the tray menu through neighbours, and replies the store. Reads and export call the store
 * directly. Import changes the store itself and then takes the same saving path. The patch for
 * profiles_update is checked at dispatch by check_profile_patch before the body runs.
 */
#include <algorithm>
#include <cstdint>

#include "app/app_state.h"
#include "commands/commands.h"
#include "flags/catalog.h"
#include "profiles/profile.h"
#include "profiles/profile_file.h"
#include "profiles/rules.h"
#include "profiles/store.h"
#include "session/neighbours.h"

namespace corvyn::commands {

namespace {

using profiles::ProfileError;
using profiles::ProfileStore;

// Only validates; the parsed patch is dropped here and read again in profiles_update.
tl::expected<void, json::Error> check_profile_patch(const json::Value& value) {
    auto patch = profiles::read_profile_patch(value);
    if (!patch) return tl::unexpected(patch.error());
    return {};
}

// The machine's processor count as the mask rules take it; every count from 64 up means all bits.
unsigned processor_count(const app::AppState& state) {
    // Capped before narrowing to unsigned. A machine reporting 12 gives 12, and one reporting 128
    // gives 64.
    return static_cast<unsigned>(std::min<uint64_t>(state.system.logical_processors, 64));
}

// The ending of every change: save profiles.json, then announce the copy, refresh what shows the
// active profile and reply the copy. The profiles lock is not held here.
Reply save_and_announce(app::AppState& state, shell::Shell* shell) {
    profiles::ProfileRefreshHooks hooks;
    // The hooks capture state by reference and the shell pointer by value, and are handed to the
    // save along with the config folder and event sink.
    hooks.update_presence = [&state] { state.neighbours->update_presence(); };
    hooks.rebuild_tray_menu = [&state, shell] { state.neighbours->rebuild_tray_menu(shell); };
    auto saved = profiles::save_and_announce_profiles(state.profiles, state.folders.config,
                                                      state.events(), hooks);
    if (!saved) return reply_problem(std::move(saved.error()));
    return reply_json(profiles::profile_store_json_compact(*saved));
}

// Runs one rule-checked change under the profiles lock; a refusal changes nothing and is replied
// as its problem, a success is saved and announced after the lock is released.
template <typename Change>
Reply change_profiles(CommandContext& ctx, Change&& change) {
    app::AppState& state = *ctx.state;
    // A refused change returns a ProfileError and is turned into a problem. Nothing is saved on
    // that path.
    tl::expected<void, ProfileError> changed = state.profiles.modify(std::forward<Change>(change));
    if (!changed) return reply_problem(profiles::profile_error_problem(std::move(changed.error())));
    return save_and_announce(state, ctx.shell);
}

Reply profiles_get(CommandContext& ctx, const Args&) {
    return reply_json(profiles::profile_store_json_compact(ctx.state->profiles.snapshot()));
}

Reply profiles_set_active(CommandContext& ctx, const Args& args) {
    const std::string& id = args.text("id");
    // id refers into args, which outlive this call, so the lambda's capture by reference holds for
    // the whole change.
    return change_profiles(ctx,
                           [&](ProfileStore& store) { return profiles::set_active_profile(store, id); });
}

Reply profiles_set_default(CommandContext& ctx, const Args& args) {
    const std::string& id = args.text("id");
    return change_profiles(ctx,
                           [&](ProfileStore& store) { return profiles::set_default_profile(store, id); });
}

Reply profiles_create(CommandContext& ctx, const Args& args) {
    app::AppState& state = *ctx.state;
    const std::string& name = args.text("name");
    const std::optional<std::string> from = args.optional_text("from");
    return change_profiles(ctx, [&](ProfileStore& store) {
        return profiles::create_profile(store, name, from, *state.clock);
    });
}

Reply profiles_duplicate(CommandContext& ctx, const Args& args) {
    app::AppState& state = *ctx.state;
    const std::string& id = args.text("id");
    return change_profiles(ctx, [&](ProfileStore& store) {
        return profiles::duplicate_profile(store, id, *state.clock);
    });
}

Reply profiles_update(CommandContext& ctx, const Args& args) {
    app::AppState& state = *ctx.state;
    const std::string& id = args.text("id");
    auto patch = profiles::read_profile_patch(args.json("patch"));
    // Extraction has already checked the record; this only guards against a missing check.
    if (!patch) return tl::unexpected(Failure(patch.error().text()));
    // Computed before the change, outside the profiles lock.
    const unsigned processors = processor_count(state);
    return change_profiles(ctx, [&](ProfileStore& store) {
        return profiles::update_profile(store, id, *patch, processors, *state.clock);
    });
}

Reply profiles_delete(CommandContext& ctx, const Args& args) {
    const std::string& id = args.text("id");
    return change_profiles(ctx,
                           [&](ProfileStore& store) { return profiles::delete_profile(store, id); });
}

Reply profiles_reset(CommandContext& ctx, const Args& args) {
    app::AppState& state = *ctx.state;
    const std::string& id = args.text("id");
    return change_profiles(ctx, [&](ProfileStore& store) {
        return profiles::reset_profile(store, id, *state.clock);
    });
}

Reply profiles_export(CommandContext& ctx, const Args& args) {
    auto exported = profiles::export_profile(ctx.state->profiles, args.text("id"), args.path("path"));
    if (!exported) return reply_problem(std::move(exported.error()));
    return reply_null();
}

Reply profiles_import(CommandContext& ctx, const Args& args) {
    app::AppState& state = *ctx.state;
    // Takes the flag catalogue and processor count, as updates do, so an imported profile is read
    // against the same rules.
    auto imported = profiles::import_profile(state.profiles, flags::flag_catalog(), args.path("path"),
                                             processor_count(state), *state.clock);
    if (!imported) return reply_problem(std::move(imported.error()));
    // The same ending as every change; its reply is the store as saved.
    Reply saved = save_and_announce(state, ctx.shell);
    // A failed save is replied as it is; the import is not undone in the store here.
    if (!saved) return saved;
    // The reply joins the store as saved with what the import returned.
    return reply_json(profiles::serialize_profile_import_reply(*saved, *imported));
}

}  // namespace

void register_profile_commands(Dispatcher& d) {
    // Registered so that a malformed patch is refused at dispatch, before profiles_update ever
    // runs.
    d.set_record_check("profiles_update", "patch", check_profile_patch);
    d.set_body("profiles_get", profiles_get);
    d.set_body("profiles_set_active", profiles_set_active);
    d.set_body("profiles_set_default", profiles_set_default);
    d.set_body("profiles_create", profiles_create);
    d.set_body("profiles_duplicate", profiles_duplicate);
    d.set_body("profiles_update", profiles_update);
    d.set_body("profiles_delete", profiles_delete);
    d.set_body("profiles_reset", profiles_reset);
    d.set_body("profiles_export", profiles_export);
    d.set_body("profiles_import", profiles_import);
}

}  // namespace corvyn::commands
