/*
 * Carries the page's customisation commands to the mods module and replies the resulting mods
 * state. Each setter builds a fresh ModsContext from the shared app state and fills a request from
 * the arguments. It then passes the result through state_reply, which turns a problem into a
 * problem reply and a state into its JSON. Two commands open folders through the desktop shell
 * instead. One is the custom-files folder, created first. The other is the installed Roblox file
 * behind a customisation, or its nearest existing folder when that file is absent.
 */
#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/app_state.h"
#include "app/mods_wiring.h"
#include "commands/commands.h"
#include "core/problem.h"
#include "mods/apply.h"
#include "mods/clearing.h"
#include "mods/custom_files.h"
#include "mods/customize.h"
#include "mods/ledger.h"
#include "mods/mods_state.h"
#include "mods/sky_customize.h"
#include "roblox/detect.h"
#include "util/fs.h"

namespace corvyn::commands {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOpenFailed = "Couldn't open the folder.";
constexpr std::string_view kNoDesktopShell = "there is no desktop shell to open it";

// Every setter succeeds with the whole mods state rather than just the changed part, so the page
// redraws from one shape.
Reply state_reply(tl::expected<mods::ModsState, core::Problem> result) {
    if (!result) return reply_problem(std::move(result.error()));
    return reply_json(mods::serialize_mods_state_json(*result));
}

Reply mods_get(CommandContext& ctx, const Args&) {
    mods::ModsContext mods_ctx = app::mods_context(*ctx.state);
    return reply_json(mods::serialize_mods_state_json(mods::build_mods_state(mods_ctx, false)));
}

Reply mods_set_cursor(CommandContext& ctx, const Args& args) {
    mods::ModsContext mods_ctx = app::mods_context(*ctx.state);
    mods::CursorRequest request;
    // Each field stays empty when the page leaves out its argument; the request itself carries no
    // defaults.
    request.preset = args.optional_text("preset");
    request.path = args.optional_path("path");
    request.scale = args.optional_small("scale");
    request.color = args.optional_text("color");
    request.shift_lock = args.optional_flag("shiftLock");
    request.reuse = args.optional_flag("reuse");
    return state_reply(mods::customize_cursor(mods_ctx, request));
}

Reply mods_set_wheel(CommandContext& ctx, const Args& args) {
    mods::ModsContext mods_ctx = app::mods_context(*ctx.state);
    mods::WheelRequest request;
    request.preset = args.optional_text("preset");
    request.path = args.optional_path("path");
    request.accent = args.optional_text("accent");
    request.dim = args.optional_small("dim");
    request.dividers = args.optional_flag("dividers");
    request.reuse = args.optional_flag("reuse");
    return state_reply(mods::customize_wheel(mods_ctx, request));
}

Reply mods_set_font(CommandContext& ctx, const Args& args) {
    mods::ModsContext mods_ctx = app::mods_context(*ctx.state);
    return state_reply(mods::customize_font_file(mods_ctx, args.path("path")));
}

Reply mods_use_launcher_font(CommandContext& ctx, const Args& args) {
    mods::ModsContext mods_ctx = app::mods_context(*ctx.state);
    return state_reply(mods::customize_launcher_font(mods_ctx, args.text("launcher")));
}

Reply mods_set_sound(CommandContext& ctx, const Args& args) {
    mods::ModsContext mods_ctx = app::mods_context(*ctx.state);
    return state_reply(mods::customize_death_sound(mods_ctx, args.path("path")));
}

Reply mods_set_custom(CommandContext& ctx, const Args& args) {
    mods::ModsContext mods_ctx = app::mods_context(*ctx.state);
    return state_reply(mods::customize_custom_files(mods_ctx, args.flag("enabled")));
}

Reply mods_clear(CommandContext& ctx, const Args& args) {
    mods::ModsContext mods_ctx = app::mods_context(*ctx.state);
    return state_reply(mods::clear_customisation(mods_ctx, args.text("kind")));
}

Reply mods_set_sky(CommandContext& ctx, const Args& args) {
    mods::ModsContext mods_ctx = app::mods_context(*ctx.state);
    return state_reply(mods::customize_sky(
        mods_ctx, {args.optional_text("preset"), args.optional_path("panorama"), args.optional_path_list("faces")}));
}

Reply mods_open_custom_folder(CommandContext& ctx, const Args&) {
    const fs::path folder = mods::custom_files_folder(ctx.state->mods.paths.mods);
    std::error_code ec;
    // Created before opening so that a first visit opens an empty folder. Unlike open_folder, a
    // failure to create it is replied here rather than left to the open.
    fs::create_directories(folder, ec);
    if (ec)
        return reply_problem(core::io_problem("Couldn't create the custom files folder.", util::io_error_from_code(ec)));
    if (!ctx.shell)
        return reply_problem(core::opener_problem(std::string(kOpenFailed), kNoDesktopShell));
    if (auto opened = ctx.shell->open_path(folder); !opened)
        return reply_problem(core::opener_problem(std::string(kOpenFailed), opened.error()));
    return reply_null();
}

// Maps a customisation kind to one file relative to the install. The wheel and the sky each stand
// for their set with a single texture: the Large SegmentedCircle and the "ft" face. Any other kind
// gives nothing.
std::optional<std::string> reveal_target(std::string_view kind) {
    if (kind == "cursor") return mods::kArrowCursorPath;
    if (kind == "emoteWheel") return mods::wheel_texture_relative_path("Large", "SegmentedCircle", "");
    if (kind == "font") return mods::kCustomFontPath;
    if (kind == "deathSound") return mods::kOofSoundPath;
    if (kind == "sky") return mods::sky_texture_relative_path("ft");
    return std::nullopt;
}

Reply mods_reveal(CommandContext& ctx, const Args& args) {
    auto install = roblox::current_roblox_install(ctx.state->detection);
    if (!install)
        return reply_problem(core::problem_set_what(core::problem_new("roblox.not_installed", "Roblox isn't installed"),
                                                    "There are no Roblox files to show."));
    auto relative = reveal_target(args.text("kind"));
    if (!relative)
        return reply_problem(core::invalid_input_problem("Unknown customisation.", "This is a bug in Corvyn."));
    fs::path target = mods::join_relative_path(install->dir, *relative);
    std::error_code ec;
    // Climbs from the target toward the install folder until something exists, stopping at the
    // install folder itself or at a root whose parent is itself. For example, with no custom font
    // yet, it ends at the nearest existing folder above the font path. An error from exists counts
    // as absent.
    while (!fs::exists(target, ec) && target != install->dir && target.has_parent_path() &&
           target.parent_path() != target)
        target = target.parent_path();
    // The shell is checked only after the walk, so without a desktop the command fails even when a
    // path was found.
    if (!ctx.shell)
        return reply_problem(core::opener_problem(std::string(kOpenFailed), kNoDesktopShell));
    // A file that exists is shown selected in its folder, using its canonical path. Anything else
    // the walk stopped on is opened as a folder.
    if (fs::is_regular_file(target, ec)) {
        const fs::path absolute = fs::canonical(target, ec);
        if (ec) return reply_problem(core::opener_problem(std::string(kOpenFailed), ec.message()));
        if (auto shown = ctx.shell->reveal_path(absolute); !shown)
            return reply_problem(core::opener_problem(std::string(kOpenFailed), shown.error()));
        return reply_null();
    }
    if (auto opened = ctx.shell->open_path(target); !opened)
        return reply_problem(core::opener_problem(std::string(kOpenFailed), opened.error()));
    return reply_null();
}

}  // namespace

void register_mods_commands(Dispatcher& d) {
    d.set_body("mods_get", mods_get);
    d.set_body("mods_set_cursor", mods_set_cursor);
    d.set_body("mods_set_wheel", mods_set_wheel);
    d.set_body("mods_set_font", mods_set_font);
    d.set_body("mods_set_sound", mods_set_sound);
    d.set_body("mods_use_launcher_font", mods_use_launcher_font);
    d.set_body("mods_set_custom", mods_set_custom);
    d.set_body("mods_clear", mods_clear);
    d.set_body("mods_set_sky", mods_set_sky);
    d.set_body("mods_open_custom_folder", mods_open_custom_folder);
    d.set_body("mods_reveal", mods_reveal);
}

}  // namespace corvyn::commands
