/*
 * Turns a PresenceStatus into the JSON object published for it and into a readable debug string.
 * Both map each Kind to a fixed word, and both attach the detail text only for Rejected and Error,
 * the two kinds that carry one.
 */
#include "discord/presence_status.h"

#include <fmt/format.h>

#include "util/json_writer.h"

namespace corvyn::discord {

void write_presence_status(json::Writer& w, const PresenceStatus& status) {
    using K = PresenceStatus::Kind;
    // Starts as "disabled" so that a Kind outside the listed cases still yields a state word.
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
    // An Error with detail "timeout" becomes {"state":"error","detail":"timeout"}; other kinds
    // write no detail key even when their detail is not empty.
    if (status.kind == K::Rejected || status.kind == K::Error) w.key("detail").string(status.detail);
    w.end_object();
}

std::string serialize_presence_status_json(const PresenceStatus& status) {
    json::Writer w;
    write_presence_status(w, status);
    return w.take();
}

std::string debug_presence_status(const PresenceStatus& status) {
    using K = PresenceStatus::Kind;
    switch (status.kind) {
        case K::Disabled: return "Disabled";
        case K::NotConfigured: return "NotConfigured";
        case K::Connecting: return "Connecting";
        case K::Connected: return "Connected";
        case K::DiscordNotRunning: return "DiscordNotRunning";
        case K::Rejected:
        case K::Error: break;
    }
    // Only Rejected and Error fall through the switch to here.
    std::string out = status.kind == K::Rejected ? "Rejected(\"" : "Error(\"";
    for (unsigned char c : status.detail) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    out += "\")";
    return out;
}

}  // namespace corvyn::discord
