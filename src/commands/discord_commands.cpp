/*
 * Provides discord_status, which replies {"status": ..., "configured": bool}. status is the
 * current presence status as written by discord::write_presence_status, and configured tells
 * whether this build has a Discord application ID.
 */
#include "app/app_state.h"
#include "app/presence.h"
#include "commands/commands.h"
#include "discord/activity.h"
#include "discord/presence_status.h"
#include "util/json_writer.h"

namespace corvyn::commands {

namespace {

Reply discord_status(CommandContext& ctx, const Args&) {
    const discord::PresenceStatus status = app::presence_snapshot(*ctx.state);
    const bool configured = discord::discord_application_id().has_value();
    json::Writer w;
    w.begin_object().key("status");
    discord::write_presence_status(w, status);
    w.key("configured").boolean(configured);
    w.end_object();
    return reply_json(w.take());
}

}  // namespace

void register_discord_commands(Dispatcher& d) { d.set_body("discord_status", discord_status); }

}  // namespace corvyn::commands
