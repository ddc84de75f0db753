#include "discord/presence_status.h"

#include "util/json_writer.h"

namespace corvyn::discord {

void write_presence_status(json::Writer& w, const PresenceStatus& status) {
    using K = PresenceStatus::Kind;
    const char* name = "disabled";
    switch (status.kind) {
        case K::Disabled: name = "disabled"; break;
        case K::NotConfigured: name = "notConfigured"; break;
        case K::Connecting: name = "connecting"; break;
        case K::Connected: name = "connected"; break;
        case K::DiscordNotRunning: name = "discordNotRunning"; break;
        case K::Rejected: name = "rejected"; break;
        case K::Error: name = "error"; break;
    }
    w.begin_object().key("state").string(name);
    if (status.kind == K::Rejected || status.kind == K::Error) w.key("detail").string(status.detail);
    w.end_object();
}

std::string serialize_presence_status_json(const PresenceStatus& status) {
    json::Writer w;
    write_presence_status(w, status);
    return w.take();
}

}  // namespace corvyn::discord
