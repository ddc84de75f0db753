#include "session/verification.h"

#include <algorithm>

#include "app/logging.h"
#include "roblox/activity.h"
#include "roblox/logs.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/json_writer.h"

namespace corvyn::session {

namespace {

const app::Logger log{"corvyn::session"};

constexpr std::string_view kLoadedFlagsMarker = "LoadClientSettingsFromLocal: \"";
constexpr std::string_view kLoadedMarker = "Successfully loaded flags";

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::optional<std::set<std::string>> loaded_flag_names(std::string_view text) {
    size_t at = text.find(kLoadedFlagsMarker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + kLoadedFlagsMarker.size());
    if (rest.empty()) return std::nullopt;
    if (rest.front() == '"') return std::set<std::string>{};

    // The JSON ends at the first "}" that only white space separates from the closing quote.
    std::optional<std::string_view> json_text;
    for (size_t brace = rest.find('}'); brace != std::string_view::npos;
         brace = rest.find('}', brace + 1)) {
        size_t next = brace + 1;
        while (next < rest.size() && is_json_space(rest[next])) ++next;
        if (next < rest.size() && rest[next] == '"') {
            json_text = rest.substr(0, brace + 1);
            break;
        }
    }
    if (!json_text) return std::nullopt;
    auto parsed = json::parse(*json_text);
    if (!parsed || !parsed->is_object()) return std::nullopt;

    std::set<std::string> names;
    for (const auto& [name, ignored] : parsed->members) {
        // Of a repeated name the later value counts.
        const json::Value* value = parsed->find(name);
        bool has_text = value->kind != json::Kind::Null && value->kind != json::Kind::Array &&
                        value->kind != json::Kind::Object;
        if (has_text)
            names.insert(name);
        else
            names.erase(name);
    }
    return names;
}

bool loaded_and_settled(std::string_view text) {
    size_t at = text.find(kLoadedMarker);
    if (at == std::string_view::npos) return false;
    std::string_view rest = text.substr(at);
    size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) return false;  // the marker's own line
    rest.remove_prefix(nl + 1);
    while (!rest.empty()) {
        nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        bool blank = std::all_of(line.begin(), line.end(), [](char c) {
            return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
        });
        if (blank || roblox::is_denial_line(line)) continue;
        return true;
    }
    return false;
}

}  // namespace

LogScan scan_player_log(std::string_view text, std::string_view file_name) {
    LogScan scan;
    scan.loaded = loaded_flag_names(text);
    scan.denied = roblox::denied_flag_names(text);
    scan.complete = loaded_and_settled(text);
    scan.version = roblox::log_file_version(file_name);
    return scan;
}

std::string_view verdict_name(Verdict verdict) {
    switch (verdict) {
        case Verdict::Accepted: return "accepted";
        case Verdict::Denied: return "denied";
        case Verdict::NotRead: return "notRead";
    }
    return "notRead";
}

VerificationOutcome decide_verdicts(const LogScan& scan, const AppliedFlags& applied,
                                    util::SysTime checked_at) {
    VerificationOutcome out;
    out.roblox_version = scan.version;
    out.checked_at = checked_at;
    out.complete = scan.complete;
    for (const auto& [name, value] : applied) {
        Verdict verdict = Verdict::NotRead;
        if (std::find(scan.denied.begin(), scan.denied.end(), name) != scan.denied.end())
            verdict = Verdict::Denied;
        else if (scan.loaded && scan.loaded->count(name))
            verdict = Verdict::Accepted;
        out.verdicts.emplace_back(name, verdict);
        switch (verdict) {
            case Verdict::Accepted: out.accepted.push_back(name); break;
            case Verdict::Denied: out.denied.push_back(name); break;
            case Verdict::NotRead: out.not_read.push_back(name); break;
        }
    }
    // The applied flags come in byte order already; the lists keep it.
    return out;
}

std::vector<std::pair<std::string, Verdict>> verdicts_to_store(
    const VerificationOutcome& outcome, const std::function<bool(const std::string&)>& store_has) {
    std::vector<std::pair<std::string, Verdict>> out;
    for (const auto& [name, verdict] : outcome.verdicts) {
        if (verdict == Verdict::NotRead && store_has && store_has(name)) continue;
        out.emplace_back(name, verdict);
    }
    return out;
}

void write_launch_report(json::Writer& w, const VerificationOutcome& outcome) {
    auto names = [&](std::string_view key, const std::vector<std::string>& list) {
        w.key(key).begin_array();
        for (const auto& name : list) w.string(name);
        w.end_array();
    };
    w.begin_object();
    w.key("robloxVersion").optional_string(outcome.roblox_version);
    w.key("checkedAt").string(util::format_rfc3339(outcome.checked_at));
    names("accepted", outcome.accepted);
    names("denied", outcome.denied);
    names("notRead", outcome.not_read);
    w.key("complete").boolean(outcome.complete);
    w.end_object();
}

std::string verified_payload_json(const VerificationOutcome& outcome) {
    json::Writer w;
    write_launch_report(w, outcome);
    return w.take();
}

std::optional<std::string> verify_flags_from_log(const std::filesystem::path& logs_folder,
                                                 util::SysTime since, const AppliedFlags& applied,
                                                 const util::Clock& clock, const VerifyHooks& hooks,
                                                 std::stop_token stop) {
    const util::MonoTime started = clock.monotonic();
    std::optional<LogScan> scan;
    while (clock.monotonic() - started < kVerifyReadLimit) {
        if (auto log_path = roblox::find_newest_player_log(logs_folder, since)) {
            // Invalid bytes are replaced, so a stray byte never keeps the log from being read.
            if (auto text = roblox::read_log_text(*log_path)) {
                scan = scan_player_log(*text, util::path_text(log_path->filename()));
                if (scan->complete) break;
            }
        }
        if (!clock.sleep_for(kVerifyRetryInterval, stop)) break;
    }

    if (!scan) return std::nullopt;
    if (applied.empty()) return scan->version;

    VerificationOutcome outcome = decide_verdicts(*scan, applied, clock.now());
    log.info("Roblox {} accepted {} flag(s), denied {}, didn't read {}",
             outcome.roblox_version.value_or("?"), outcome.accepted.size(), outcome.denied.size(),
             outcome.not_read.size());
    if (hooks.record) hooks.record(outcome);
    if (hooks.sink) hooks.sink->emit(kLaunchVerifiedEvent, verified_payload_json(outcome));
    return outcome.roblox_version;
}

}  // namespace corvyn::session
