/*
 * Serves the server-location page: the fixed region list, and a scan of server locations either
 * with no place or with one place taken from pasted input. The scan services come from the shared
 * app state. A failed scan returns text, which scan_problem wraps into a problem with a reason, a
 * fix and a retry action.
 */
#include "app/app_state.h"
#include "app/launch_wiring.h"
#include "commands/commands.h"
#include "core/problem.h"
#include "roblox/deeplink.h"
#include "servers/regions.h"
#include "servers/scan.h"
#include "util/text.h"

namespace corvyn::commands {

namespace {

Reply servers_regions(CommandContext&, const Args&) { return reply_json(servers::regions_json()); }

core::Problem scan_problem(std::string what) {
    core::Problem p = core::problem_set_what(core::problem_new("servers.scan", "Couldn't check server locations"),
                                             std::move(what));
    p = core::problem_set_why(std::move(p),
                              "Server locations come from RoValra's public database, and ping is measured "
                              "over the internet.");
    p = core::problem_set_fix(std::move(p), "Check your connection and try again in a minute.");
    // The retry action lets the page offer trying again instead of only showing the message.
    return core::problem_add_action(std::move(p), core::ProblemAction::retry());
}

Reply servers_scan(CommandContext& context, const Args& args) {
    std::optional<uint64_t> place;
    auto input = args.optional_text("input");
    // Absent, blank or whitespace-only input means no place. The scan then runs without one
    // instead of failing to parse.
    if (input && !util::trim_unicode_white_space(*input).empty()) {
        auto target = roblox::parse_launch_target(*input);
        if (!target) return reply_problem(std::move(target.error()));
        const auto* experience = std::get_if<roblox::ExperienceTarget>(&*target);
        // A valid link that parses to something other than an experience target is refused here,
        // since only that kind carries a place id.
        if (!experience)
            return reply_problem(core::invalid_input_problem("That link doesn't point at a game.",
                                                             "Paste a game link or a place ID."));
        place = experience->place_id;
    }
    // The refresh flag goes straight to the scan; an empty place is passed through as it is.
    auto rows = servers::scan_server_locations(app::scan_services(*context.state), place,
                                               args.flag("refresh"));
    if (!rows) return reply_problem(scan_problem(std::move(rows.error())));
    return reply_json(servers::scan_rows_json(*rows));
}

}  // namespace

void register_servers_commands(Dispatcher& d) {
    d.set_body("servers_regions", servers_regions);
    d.set_body("servers_scan", servers_scan);
}

}  // namespace corvyn::commands
