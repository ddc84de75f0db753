/*
 * Holds the Discord presence thread's handle in state.discord, guarded by its mutex. Starting
 * spawns a thread, swaps its handle in, and stops any replaced thread outside the lock. Updating
 * builds the activity from settings, profile, play and the running flag without the lock, then
 * sends configuration and activity under it. Stopping and the snapshot work on the slot under the
 * same lock.
 */
#include "app/presence.h"

#include "app/app_state.h"
#include "discord/activity.h"
#include "discord/presence.h"
#include "profiles/profile.h"
#include "session/neighbours.h"

namespace corvyn::app {

tl::expected<void, std::string> start_discord_thread(AppState& state) {
    discord::DiscordThreadSetup setup;
    setup.folders = state.discord.folders;
    setup.clock = state.clock;
    setup.limits = state.discord.limits;
    setup.on_status = [&state](const discord::PresenceStatus& status) { emit_discord_status_event(state, status); };
    auto handle = discord::spawn_discord_thread(std::move(setup));
    if (!handle) return tl::unexpected(handle.error());
    std::optional<discord::DiscordHandle> earlier;
    {
        std::lock_guard lock(state.discord.mutex);
        // The swap happens under the lock, but the earlier thread is stopped after it is released,
        // so waiting for that thread does not hold up other users of the slot.
        earlier = std::exchange(state.discord.handle, std::move(*handle));
    }
    if (earlier) discord::stop_discord_thread(std::move(*earlier));
    // This sends the new thread its first configuration and activity.
    update_presence(state);
    return {};
}

void update_presence(AppState& state) {
    discord::PresenceInputs inputs;
    // A single settings snapshot keeps the configuration and the activity consistent with each
    // other.
    const config::Settings settings = state.settings->snapshot();
    inputs.discord = settings.discord;
    inputs.profile_name = state.profiles.read(
        [](const profiles::ProfileStore& store) { return profiles::active_profile(store).name; });
    // Before neighbours is set, play keeps its defaults.
    if (state.neighbours) inputs.play = state.neighbours->presence_play();
    inputs.roblox_running = state.roblox_running.load();
    discord::PresenceActivity activity = discord::compose_presence_activity(inputs);

    std::lock_guard lock(state.discord.mutex);
    if (!state.discord.handle) return;
    // A thread already gone ignores what is sent.
    (void)state.discord.handle->sender.send(
        discord::DiscordCommand::configure(settings.discord.rich_presence, discord::discord_application_id()));
    (void)state.discord.handle->sender.send(discord::DiscordCommand::presence(std::move(activity)));
}

void stop_discord_presence(AppState& state) {
    std::lock_guard lock(state.discord.mutex);
    if (!state.discord.handle) return;
    discord::DiscordHandle handle = std::move(*state.discord.handle);
    state.discord.handle.reset();
    discord::stop_discord_thread(std::move(handle));
}

discord::PresenceStatus presence_snapshot(AppState& state) {
    std::lock_guard lock(state.discord.mutex);
    // Without a thread or a shared status, the default-constructed status is returned.
    if (!state.discord.handle || !state.discord.handle->status) return {};
    return state.discord.handle->status->get();
}

void emit_discord_status_event(AppState& state, const discord::PresenceStatus& status) {
    (void)state.events().emit(kDiscordStatusEvent, discord::serialize_presence_status_json(status));
}

}  // namespace corvyn::app
