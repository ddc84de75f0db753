/*
 * Serves the page's two frame-rate commands: a status read and a restore that writes back the cap
 * recorded before Corvyn first changed it. Both replies come from read_fps_cap_status, which joins
 * the cap parsed from Roblox's newest settings file, the recorded original from the settings store
 * and the display rate from the system state. The restore refuses while Roblox runs. It writes the
 * original, or Roblox's default when none was recorded, clears the record only when that write
 * succeeds or finds no file, saves the settings and replies the fresh status.
 */
#include "commands/fps_cap_commands.h"

#include "app/app_state.h"
#include "commands/commands.h"
#include "config/settings_store.h"
#include "util/json_writer.h"

namespace corvyn::commands {

namespace {

constexpr std::string_view kRestoreFailed = "Couldn't restore Roblox's frame-rate setting.";
// Roblox's own default cap, written back when no original was recorded.
constexpr int32_t kRobloxDefaultCap = -1;

core::Problem roblox_running_problem() {
    core::Problem p = core::problem_new("fps.roblox_running", "Close Roblox first");
    p.what = "Roblox is running.";
    p.why = "Roblox saves its settings when it closes and would overwrite the change.";
    p.fix = "Close Roblox, then try again.";
    return p;
}

core::Problem locked_problem() {
    core::Problem p = core::problem_new("fps.locked", "Roblox's settings file is locked");
    p.what =
        "Corvyn couldn't put Roblox's frame-rate setting back because the file is read-only.";
    p.why = "Another launcher's \"lock settings\" option usually does this. Corvyn leaves that lock "
            "alone.";
    p.fix = "Turn the lock off in the launcher that set it, then try again.";
    return p;
}

Reply fps_cap_status(CommandContext& ctx, const Args&) {
    return reply_json(serialize_fps_cap_status_json(read_fps_cap_status(*ctx.state)));
}

Reply fps_cap_restore(CommandContext& ctx, const Args&) {
    app::AppState& state = *ctx.state;
    // Checked before any write, because Roblox saves its settings as it closes and would put its
    // own value back over the restored one.
    if (state.roblox_running.load()) return reply_problem(roblox_running_problem());

    const std::optional<int32_t> original = state.settings->snapshot().original_fps_cap;
    // With no recorded original, -1 is written, which hands the cap back to Roblox's default.
    auto written = roblox::set_framerate_cap(roblox_settings_folder(state),
                                             original.value_or(kRobloxDefaultCap));
    // Of the four error kinds, only NotFound falls through to the clear below, so a missing file
    // still drops the record. Every other kind replies its problem and keeps the record for a
    // later retry.
    if (!written) {
        const roblox::GbsError& error = written.error();
        switch (error.kind) {
            case roblox::GbsError::Kind::NotFound: break;  // no file: nothing to put back
            case roblox::GbsError::Kind::ReadOnly: return reply_problem(locked_problem());
            case roblox::GbsError::Kind::Io:
                return reply_problem(core::io_problem(std::string(kRestoreFailed), error.io));
            case roblox::GbsError::Kind::Invalid:
                return reply_problem(core::internal_problem(std::string(kRestoreFailed), error.text));
        }
    }

    // Cleared only after the file holds the original, so a failed write leaves the same value to
    // restore next time.
    state.settings->update([](config::Settings& s) { s.original_fps_cap.reset(); });
    // A failed save replies its problem, but the in-memory record has already been cleared by this
    // point.
    if (auto saved = config::save_settings(*state.settings); !saved)
        return reply_problem(std::move(saved.error()));
    return reply_json(serialize_fps_cap_status_json(read_fps_cap_status(state)));
}

}  // namespace

std::filesystem::path roblox_settings_folder(const app::AppState& state) {
    return state.roots.local_app_data / "Roblox";
}

// Stops at the first failing step: no settings file gives NotFound and an unreadable one gives Io.
// Otherwise the parse of the text is returned as it stands.
tl::expected<std::optional<int32_t>, roblox::GbsError> read_current_fps_cap(
    const std::filesystem::path& roblox_folder) {
    auto file = roblox::find_global_basic_settings(roblox_folder);
    if (!file) return tl::unexpected(roblox::GbsError::not_found());
    auto text = roblox::read_gbs_text(*file);
    if (!text) return tl::unexpected(roblox::GbsError::io_error(text.error()));
    return roblox::read_framerate_cap(text->text);
}

FpsCapStatus read_fps_cap_status(app::AppState& state) {
    const std::filesystem::path folder = roblox_settings_folder(state);
    FpsCapStatus status;
    // A failed read leaves current empty and puts the display text in error. The page then gets
    // null and a reason rather than a failed command.
    if (auto current = read_current_fps_cap(folder))
        status.current = *current;
    else
        status.error = roblox::display_gbs_error(current.error());
    // The file is looked up a second time for the lock flag. With no file, locked stays false.
    if (auto file = roblox::find_global_basic_settings(folder))
        status.locked = roblox::is_read_only_file(*file);
    status.original = state.settings->snapshot().original_fps_cap;
    status.display_hz = state.system.display_hz;
    return status;
}

std::string serialize_fps_cap_status_json(const FpsCapStatus& status) {
    json::Writer w;
    // Generic so that it takes both the int32_t caps and the uint32_t display rate. Each of the
    // three keys is always written, as a number or as null.
    auto optional_int = [&w](const auto& value) {
        if (value)
            w.integer(*value);
        else
            w.null();
    };
    w.begin_object().key("current");
    optional_int(status.current);
    w.key("original");
    optional_int(status.original);
    w.key("displayHz");
    optional_int(status.display_hz);
    w.key("error").optional_string(status.error).key("locked").boolean(status.locked).end_object();
    return w.take();
}

void register_fps_cap_commands(Dispatcher& d) {
    d.set_body("fps_cap_status", fps_cap_status);
    d.set_body("fps_cap_restore", fps_cap_restore);
}

}  // namespace corvyn::commands
