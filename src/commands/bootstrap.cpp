#include "commands/bootstrap.h"

#include "app/app_state.h"
#include "app/presence.h"
#include "core/project.h"
#include "config/settings_json.h"
#include "discord/activity.h"
#include "discord/presence_status.h"
#include "flags/catalog.h"
#include "flags/published.h"
#include "util/json_writer.h"

namespace corvyn::commands {

std::string build_bootstrap_json(app::AppState& state) {
    // Gather every part first, in order, then write with no lock held. From the profiles on, each
    // lock stays held until the notices are taken, so the payload is one consistent snapshot; the
    // order (profiles, detection, verification, Discord slot, update state, launch status, latest
    // version, published values, notices) is the one every path that holds two of them keeps.
    const bool portable = state.folders.portable;
    config::Settings settings = state.settings->snapshot();
    profiles::ProfileStore profiles;
    roblox::Detection detection;
    const flags::Catalog& catalog = flags::flag_catalog();
    session::VerificationStore verification;
    discord::PresenceStatus presence;
    bool discord_configured = false;
    app::UpdateState update;
    session::LaunchStatus launch;
    bool roblox_running = false;
    std::optional<roblox::LatestRoblox> latest;
    std::optional<flags::PublishedValues> published;
    std::vector<std::string> notices;
    state.profiles.read([&](const profiles::ProfileStore& held_profiles) {
        profiles = held_profiles;
        state.detection.read([&](const roblox::Detection& held_detection) {
            detection = held_detection;
            std::lock_guard verification_lock(state.verification.mutex);
            verification = state.verification.store;
            presence = app::presence_snapshot(state);
            discord_configured = discord::discord_application_id().has_value();
            std::lock_guard update_lock(state.update_mutex);
            update = state.update;
            state.launch.read([&](const session::LaunchStatus& held_launch) {
                launch = held_launch;
                roblox_running = state.roblox_running.load();
                state.latest_roblox.read([&](const std::optional<roblox::LatestRoblox>& held_latest) {
                    latest = held_latest;
                    state.published.read([&](const std::optional<flags::PublishedValues>& held_published) {
                        published = held_published;
                        notices = state.notices.take();
                    });
                });
            });
        });
    });

    json::Writer w;
    w.begin_object();
    w.key("version").string(kVersion);
    w.key("portable").boolean(portable);
    w.key("settings");
    if (!config::write_settings_json(w, settings)) {
        // An install folder that isn't valid Unicode can't be written; the defaults stand in.
        (void)config::write_settings_json(w, config::Settings::defaults());
    }
    w.key("profiles");
    profiles::write_profile_store(w, profiles);
    w.key("detection");
    roblox::write_detection(w, detection);
    w.key("catalog");
    flags::write_catalog(w, catalog);
    w.key("verification");
    session::write_verification_store(w, verification);
    w.key("system");
    app::write_system_info(w, state.system);
    w.key("presence");
    discord::write_presence_status(w, presence);
    w.key("discordConfigured").boolean(discord_configured);
    w.key("update");
    app::write_update_state(w, update);
    w.key("launch");
    session::write_launch_status(w, launch);
    w.key("robloxRunning").boolean(roblox_running);
    w.key("latestRoblox");
    if (latest)
        roblox::write_latest_roblox(w, *latest);
    else
        w.null();
    w.key("published");
    if (published)
        flags::write_published_values(w, *published);
    else
        w.null();
    w.key("notices").begin_array();
    for (const auto& notice : notices) w.string(notice);
    w.end_array();
    w.end_object();
    return w.take();
}

}  // namespace corvyn::commands
