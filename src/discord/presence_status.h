#pragma once

#include <string>

namespace corvyn::json {
class Writer;
}

namespace corvyn::discord {

// The state of the link to Discord, published on discord://status.
struct PresenceStatus {
    enum class Kind { Disabled, NotConfigured, Connecting, Connected, DiscordNotRunning, Rejected, Error };
    Kind kind = Kind::Disabled;
    std::string detail;  // Rejected and Error only

    bool operator==(const PresenceStatus&) const = default;
};

void write_presence_status(json::Writer& writer, const PresenceStatus& status);
std::string serialize_presence_status_json(const PresenceStatus& status);
// The variant's name, with the detail of Rejected and Error as a quoted, escaped string:
// Rejected("bye (7)").
std::string debug_presence_status(const PresenceStatus& status);

}  // namespace corvyn::discord
