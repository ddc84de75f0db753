/*
 * Builds the plain-text diagnostics report. gather first copies each piece of shared state into
 * one Gathered value, taking each part's own lock only while that part is copied.
 * build_diagnostics_text then writes that copy section by section through Report, which lines
 * values up in one column and redacts the finished text line by line. The parts are copied one
 * after another, so two sections can show slightly different moments.
 */
#include "commands/diagnostics.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/presence.h"
#include "commands/fps_cap_commands.h"
#include "core/logging.h"
#include "core/project.h"
#include "core/redact.h"
#include "discord/activity.h"
#include "profiles/profile.h"
#include "util/time.h"

namespace corvyn::commands {

namespace {

// How many of the newest log records gather asks core::tail_logs for.
constexpr size_t kLogLines = 40;
// The column where labelled values start: a shorter label is padded with spaces up to it, so "CPU"
// gets 9 spaces and "Last check" gets 2.
constexpr size_t kLabelWidth = 12;

std::string report_time(util::SysTime time) {
    const util::CivilTime c = util::to_civil(time);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", c.year, c.month, c.day, c.hour, c.minute);
}

std::string_view flag_mode_text(config::FlagMode mode) {
    switch (mode) {
        case config::FlagMode::ApplyOnLaunch: return "ApplyOnLaunch";
        case config::FlagMode::KeepApplied: return "KeepApplied";
        case config::FlagMode::Off: return "Off";
    }
    // A mode outside the three listed cases falls through the switch and is shown as
    // "ApplyOnLaunch".
    return "ApplyOnLaunch";
}

// A detail between quotation marks, with quotation marks, backslashes and control characters
// escaped, so a detail can't pass for more report lines.
std::string quoted_detail(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        // The unsigned copy makes bytes from 0x80 up compare as large values, so they are copied
        // unchanged instead of counting as control characters.
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += ch;
        }
    }
    out += '"';
    return out;
}

// Everything the report shows, copied under each part's own lock.
struct Gathered {
    config::Settings settings;
    roblox::Detection detection;
    profiles::Profile profile;
    std::optional<roblox::LatestRoblox> latest;
    bool running = false;
    std::optional<session::LaunchReport> last_report;
    discord::PresenceStatus presence;
    bool discord_configured = false;
    app::UpdateState update;
    std::vector<core::LogEntry> log_tail;
    std::optional<int32_t> roblox_cap;
};

// Sources are read one at a time. Verification and update state are copied inside short scopes, so
// their mutexes are released before the log tail and the Roblox cap are read.
Gathered gather(app::AppState& state) {
    Gathered g;
    g.settings = config::snapshot_settings(*state.settings);
    g.detection = state.detection.get();
    g.profile = state.profiles.read(
        [](const profiles::ProfileStore& store) { return profiles::active_profile(store); });
    g.latest = state.latest_roblox.get();
    g.running = state.roblox_running.load();
    {
        std::lock_guard lock(state.verification.mutex);
        g.last_report = state.verification.store.last_report;
    }
    g.presence = app::presence_snapshot(state);
    g.discord_configured = discord::discord_application_id().has_value();
    {
        std::lock_guard lock(state.update_mutex);
        g.update = state.update;
    }
    g.log_tail = core::tail_logs(kLogLines);
    // Left empty when read_current_fps_cap yields nothing, and the report then prints "unknown"
    // for the current Roblox setting.
    if (auto cap = read_current_fps_cap(roblox_settings_folder(state))) g.roblox_cap = *cap;
    return g;
}

// Accumulates the report text. line and labelled each append exactly one line ending in a line
// feed, and redacted is the only way the text is read back out.
class Report {
public:
    void line(std::string_view text = {}) {
        text_ += text;
        text_ += '\n';
    }
    void labelled(std::string_view label, std::string_view value) {
        text_ += label;
        if (label.size() < kLabelWidth) text_.append(kLabelWidth - label.size(), ' ');
        text_ += value;
        text_ += '\n';
    }
    // Every line redacted on its own, so no rule can match across two lines.
    std::string redacted() const {
        std::string out;
        size_t start = 0;
        // Every line ends with a line feed, so the last search finds the final one and start lands
        // exactly on size(), which ends the loop. An empty report gives an empty string.
        while (start < text_.size()) {
            size_t end = text_.find('\n', start);
            if (end == std::string::npos) end = text_.size();
            out += core::redact(std::string_view(text_).substr(start, end - start));
            out += '\n';
            start = end + 1;
        }
        return out;
    }

private:
    std::string text_;
};

}  // namespace

std::string presence_status_text(const discord::PresenceStatus& status) {
    using Kind = discord::PresenceStatus::Kind;
    switch (status.kind) {
        case Kind::Disabled: return "Disabled";
        case Kind::NotConfigured: return "NotConfigured";
        case Kind::Connecting: return "Connecting";
        case Kind::Connected: return "Connected";
        case Kind::DiscordNotRunning: return "DiscordNotRunning";
        case Kind::Rejected: return "Rejected(" + quoted_detail(status.detail) + ")";
        case Kind::Error: return "Error(" + quoted_detail(status.detail) + ")";
    }
    return "Disabled";
}

std::string update_state_text(const app::UpdateState& state) {
    // Holds one call operator per alternative of app::UpdateState, and std::visit calls the one
    // for the alternative held. A new alternative needs its own operator here.
    struct Text {
        std::string operator()(const app::UpdateIdle&) const { return "Not checked yet"; }
        std::string operator()(const app::UpdateChecking&) const { return "Checking"; }
        std::string operator()(const app::UpdateUpToDate& s) const {
            return "Up to date (checked " + report_time(s.checked_at) + ")";
        }
        std::string operator()(const app::UpdateAvailable& s) const { return "Version " + s.version + " available"; }
        std::string operator()(const app::UpdateDownloading&) const { return "Downloading"; }
        std::string operator()(const app::UpdateInstalling&) const { return "Installing"; }
        std::string operator()(const app::UpdateFailed& s) const { return "Check failed: " + s.message; }
    };
    return std::visit(Text{}, state);
}

// Gathers first, then writes blank-line-separated sections (client and machine, Roblox, profile
// and flag check, Discord and updates), adds a log section only when there are records, and
// redacts the whole text.
std::string build_diagnostics_text(app::AppState& state) {
    const Gathered g = gather(state);
    const app::SystemInfo& system = state.system;
    Report r;

    r.line("Corvyn diagnostics · " + report_time(state.clock->now()));
    r.line();
    r.labelled("Client", fmt::format("Corvyn {}{}", kVersion, state.folders.portable ? " (portable)" : ""));
    r.labelled("System", system.os);
    r.labelled("CPU", fmt::format("{} ({} logical)", system.cpu, system.logical_processors));
    // memory_total is divided by 1073741824 and shown with one decimal, so 17179869184 gives "16.0
    // GB".
    r.labelled("RAM", fmt::format("{:.1f} GB", static_cast<double>(system.memory_total) / 1073741824.0));
    for (const auto& gpu : system.gpus) r.labelled("GPU", gpu.name);
    r.labelled("Display", system.display_hz ? fmt::format("{} Hz", *system.display_hz) : "unknown");
    r.line();

    // The preferred install fills the Roblox, Source and Path lines. When none is found, only the
    // Roblox line is written, as "not detected".
    if (const roblox::RobloxInstall* install = roblox::find_preferred_install(g.detection)) {
        r.labelled("Roblox", fmt::format("{} ({}){}", install->version.value_or("unknown version"),
                                         install->version_hash,
                                         install->registered ? "" : " · not the registered install"));
        r.labelled("Source", roblox::install_source_id_name(install->source));
        r.labelled("Path", install->location);
    } else {
        r.labelled("Roblox", "not detected");
    }
    // Counts the installs besides the one shown: three detected gives "2 more install(s)". A
    // single install writes no Other line.
    if (g.detection.installs.size() > 1)
        r.labelled("Other", fmt::format("{} more install(s)", g.detection.installs.size() - 1));
    r.labelled("Latest", g.latest ? fmt::format("{} ({})", g.latest->version, g.latest->version_hash) : "not checked");
    r.labelled("Protocol", g.detection.protocol ? g.detection.protocol->owner : "not registered");
    r.labelled("Running", g.running ? "yes" : "no");
    r.line();

    r.labelled("Profile", g.profile.name);
    r.labelled("Flag mode", flag_mode_text(g.settings.roblox.flag_mode));
    // Shows the profile's cap next to the value read from Roblox's own settings, so the two can be
    // compared. A profile with no cap shows "Not changed".
    r.labelled("FPS limit",
               fmt::format("{} (Roblox setting now: {})",
                           g.profile.fps_cap ? profiles::fps_cap_text(*g.profile.fps_cap) : "Not changed",
                           g.roblox_cap ? std::to_string(*g.roblox_cap) : "unknown"));
    if (g.profile.flags.empty()) {
        r.labelled("Flags", "none");
    } else {
        r.labelled("Flags", std::to_string(g.profile.flags.size()));
        for (const auto& [name, value] : g.profile.flags) r.line("  " + name + " = " + value);
    }
    if (g.last_report) {
        const session::LaunchReport& report = *g.last_report;
        // Shows counts from the last launch check and the Roblox version it saw ("?" when
        // unknown). Only the denied names are listed under it.
        r.labelled("Last check", fmt::format("Roblox {} · {} accepted, {} denied, {} not read{}",
                                             report.roblox_version.value_or("?"), report.accepted.size(),
                                             report.denied.size(), report.not_read.size(),
                                             report.complete ? "" : " (incomplete)"));
        for (const auto& name : report.denied) r.line("  denied: " + name);
    } else {
        r.labelled("Last check", "none yet");
    }
    r.line();

    // The suffix is added whenever discord_application_id is empty, whatever the presence status
    // is.
    r.labelled("Discord", presence_status_text(g.presence) +
                              (g.discord_configured ? "" : " (no application ID in this build)"));
    r.labelled("Updates", update_state_text(g.update));
    if (!g.log_tail.empty()) {
        r.line();
        r.line("Recent log");
        for (const auto& entry : g.log_tail)
            r.line(fmt::format("  {} {:<5} {} {}", entry.ts, entry.level, entry.area, entry.msg));
    }
    // Redaction runs on the finished text, so every section goes through core::redact, including
    // paths, flag values and log messages.
    return r.redacted();
}

}  // namespace corvyn::commands
