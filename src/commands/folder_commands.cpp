#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/app_state.h"
#include "commands/commands.h"
#include "commands/diagnostics.h"
#include "core/problem.h"
#include "core/project.h"
#include "net/web_url.h"
#include "roblox/detect.h"
#include "session/launch_status.h"
#include "util/json_writer.h"

namespace corvyn::commands {

namespace {

namespace fs = std::filesystem;

// Every site a link from the page may open, each compared whole with the link's host: the
// project's site, the code host, Roblox's website (prefixed and bare), its creator docs, forum
// and client-settings service, Discord, Microsoft's docs and support, two font libraries, a sky
// picture library and Microsoft's main site.
constexpr std::array<std::string_view, 14> kKnownSites = {
    kProjectSite,
    "github.com",
    "www.roblox.com",
    "roblox.com",
    "create.roblox.com",
    "devforum.roblox.com",
    "clientsettings.roblox.com",
    "discord.com",
    "learn.microsoft.com",
    "support.microsoft.com",
    "fonts.google.com",
    "www.fontsquirrel.com",
    "polyhaven.com",
    "www.microsoft.com",
};

constexpr std::string_view kBugFix = "This is a bug in Corvyn.";
// What the opener says when the core runs without a desktop around it.
constexpr std::string_view kNoDesktop = "there is no desktop shell to open it";

bool is_known_site(std::string_view host) {
    for (std::string_view site : kKnownSites)
        if (site == host) return true;
    return false;
}

core::Problem refused(std::string what) {
    return core::invalid_input_problem(std::move(what), std::string(kBugFix));
}

core::Problem no_roblox_folder() {
    return core::problem_set_what(core::problem_new("roblox.not_installed", "Roblox isn't installed"),
                                  "There's no Roblox folder to open.");
}

Reply open_folder(CommandContext& ctx, const Args& args) {
    app::AppState& state = *ctx.state;
    const std::string& kind = args.text("kind");
    fs::path folder;
    if (kind == "logs") {
        folder = state.folders.logs;
    } else if (kind == "backups") {
        folder = state.folders.backups;
    } else if (kind == "config") {
        folder = state.folders.config;
    } else if (kind == "roblox") {
        auto install = roblox::current_roblox_install(state.detection);
        if (!install) return reply_problem(no_roblox_folder());
        folder = install->dir;
    } else if (kind == "robloxLogs") {
        folder = session::roblox_logs_folder(state.roots.local_app_data);
    } else {
        return reply_problem(refused("Unknown folder."));
    }
    // A failure here shows in the open that follows.
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    constexpr std::string_view failed = "Couldn't open the folder.";
    if (!ctx.shell) return reply_problem(core::opener_problem(std::string(failed), kNoDesktop));
    if (auto opened = ctx.shell->open_path(folder); !opened)
        return reply_problem(core::opener_problem(std::string(failed), opened.error()));
    return reply_null();
}

Reply open_url(CommandContext& ctx, const Args& args) {
    auto url = net::parse_web_url(args.text("url"));
    if (!url) return reply_problem(refused("That link isn't valid."));
    if (url->scheme != "https" || !is_known_site(url->host))
        return reply_problem(refused("Corvyn only opens links to sites it knows."));
    constexpr std::string_view failed = "Couldn't open your browser.";
    if (!ctx.shell) return reply_problem(core::opener_problem(std::string(failed), kNoDesktop));
    // The normalised address, never the text as typed.
    if (auto opened = ctx.shell->open_url(url->serialised); !opened)
        return reply_problem(core::opener_problem(std::string(failed), opened.error()));
    return reply_null();
}

Reply diagnostics_text(CommandContext& ctx, const Args&) {
    json::Writer w;
    w.string(build_diagnostics_text(*ctx.state));
    return reply_json(w.take());
}

}  // namespace

void register_folder_commands(Dispatcher& d) {
    d.set_body("open_folder", open_folder);
    d.set_body("open_url", open_url);
    d.set_body("diagnostics_text", diagnostics_text);
}

}  // namespace corvyn::commands
