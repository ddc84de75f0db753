/*
 * Reads the newest Roblox player log written since the launch to find which applied Fast Flags
 * Roblox loaded or denied, and records the verdicts. scan_player_log takes four things from the
 * log text: the JSON of flags loaded from local settings, the denied flag names, whether the log
 * has moved on past the flags-loaded line, and the version from the file name.
 * verify_flags_from_log rereads the growing log until the scan is complete or the read limit
 * passes. decide_verdicts then gives each applied flag one verdict, and hooks record and announce
 * the outcome. apply_verification merges verdicts into the persistent store, where a stored
 * verdict is not replaced by a later NotRead.
 */
#include "session/verification.h"

#include <algorithm>

#include "core/logging.h"
#include "roblox/activity.h"
#include "roblox/logs.h"
#include "util/fs.h"
#include "util/json_writer.h"

namespace corvyn::session {

namespace {

const core::Logger verification_log{"corvyn::session"};
const core::Logger state_log{"corvyn::state"};

constexpr std::string_view kLoadedFlagsMarker = "LoadClientSettingsFromLocal: \"";
constexpr std::string_view kLoadedMarker = "Successfully loaded flags";

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns an empty map when the closing quote follows the marker directly. Returns none when the
// marker is missing, nothing follows it, no closing brace-then-quote is found, or the JSON doesn't
// parse.
std::optional<flags::FlagMap> loaded_flags(std::string_view text) {
    size_t at = text.find(kLoadedFlagsMarker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + kLoadedFlagsMarker.size());
    if (rest.empty()) return std::nullopt;
    if (rest.front() == '"') return flags::FlagMap{};

    // The JSON ends at the first "}" that only white space separates from the closing quote.
    for (size_t brace = rest.find('}'); brace != std::string_view::npos;
         brace = rest.find('}', brace + 1)) {
        size_t next = brace + 1;
        while (next < rest.size() && is_json_space(rest[next])) ++next;
        if (next < rest.size() && rest[next] == '"') {
            auto values = flags::read_flag_value_map(rest.substr(0, brace + 1));
            if (!values) return std::nullopt;
            return flags::flag_map_from_values(*values);
        }
    }
    return std::nullopt;
}

// True once the log holds a line after the "Successfully loaded flags" line that is neither blank
// nor a denial line. If the marker sits on an unterminated last line, the result is false.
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
        // Blank and denial lines are skipped, so only other output counts as the log having moved
        // on.
        if (blank || roblox::is_denial_line(line)) continue;
        return true;
    }
    return false;
}

}  // namespace

LogScan scan_player_log(std::string_view text, std::string_view file_name) {
    LogScan scan;
    scan.loaded = loaded_flags(text);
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
    // Reached only for a value outside the three verdicts, which is named "notRead".
    return "notRead";
}

VerificationOutcome decide_verdicts(const LogScan& scan, const flags::FlagMap& applied,
                                    util::SysTime checked_at) {
    VerificationOutcome out;
    LaunchReport& report = out.report;
    report.roblox_version = scan.version;
    report.checked_at = checked_at;
    report.complete = scan.complete;
    // The applied flags come in byte order of their names, so the lists keep that order.
    for (const auto& [name, value] : applied) {
        Verdict verdict = Verdict::NotRead;
        // Denied wins when a name is both denied and loaded; a flag in neither list, or any flag
        // when no loaded JSON was found, is NotRead.
        if (std::find(scan.denied.begin(), scan.denied.end(), name) != scan.denied.end())
            verdict = Verdict::Denied;
        else if (scan.loaded && scan.loaded->count(name))
            verdict = Verdict::Accepted;
        out.verdicts.emplace_back(name, verdict);
        switch (verdict) {
            case Verdict::Accepted: report.accepted.push_back(name); break;
            case Verdict::Denied: report.denied.push_back(name); break;
            case Verdict::NotRead: report.not_read.push_back(name); break;
        }
    }
    return out;
}

void apply_verification(VerificationStore& store, const VerificationOutcome& outcome) {
    for (const auto& [name, verdict] : outcome.verdicts) {
        // A NotRead never overwrites a flag already in the store, so an earlier accepted or denied
        // result survives a check that couldn't read it; every other verdict replaces the entry.
        if (verdict == Verdict::NotRead && store.flags.count(name)) continue;
        store.flags.insert_or_assign(
            name, FlagCheck{std::string(verdict_name(verdict)), outcome.report.roblox_version,
                            outcome.report.checked_at});
    }
    // The last report is always replaced, including by a report whose flags were all NotRead.
    store.last_report = outcome.report;
}

void record_verification(std::mutex& store_lock, VerificationStore& store,
                         const std::filesystem::path& file, const VerificationOutcome& outcome) {
    {
        std::lock_guard lock(store_lock);
        apply_verification(store, outcome);
    }
    // The store is changed under one hold of the lock and saved under a second; a failed save is
    // only logged, and the new verdicts stay in memory.
    std::lock_guard lock(store_lock);
    if (auto saved = save_verification_store(file, store); !saved)
        state_log.warn("Couldn't save verification results: {}", saved.error().text);
}

std::string verified_payload_json(const LaunchReport& report) {
    json::Writer w;
    write_launch_report(w, report);
    return w.take();
}

std::optional<std::string> verify_flags_from_log(const std::filesystem::path& logs_folder,
                                                 util::SysTime since,
                                                 const flags::FlagMap& applied,
                                                 const util::Clock& clock, const VerifyHooks& hooks,
                                                 std::stop_token stop) {
    const util::MonoTime started = clock.monotonic();
    std::optional<LogScan> scan;
    roblox::GrowingLogText log_text;
    // Each round looks again for the newest log since `since`, because the player may not have
    // written one yet.
    while (clock.monotonic() - started < kVerifyReadLimit) {
        if (auto log_path = roblox::find_newest_player_log(logs_folder, since)) {
            // Invalid bytes are replaced, so a stray byte never keeps the log from being read.
            const uint64_t before = log_text.bytes_read();
            auto text = log_text.read(*log_path);
            // The read_bytes hook gets the growth of bytes_read over this round.
            if (hooks.read_bytes) hooks.read_bytes(log_text.bytes_read() - before);
            if (text) {
                scan = scan_player_log(*text, util::path_text(log_path->filename()));
                // Reading stops once the log has moved past the flags-loaded line; otherwise the
                // latest scan is kept and the log is read again after the retry interval.
                if (scan->complete) break;
            }
        }
        if (!clock.sleep_for(kVerifyRetryInterval, stop)) break;
    }

    // Told to stop (the program is quitting): nothing of a cut-short check is kept or announced.
    if (stop.stop_requested()) return std::nullopt;
    // When no log was found or read before the limit, nothing is recorded and no version is
    // returned.
    if (!scan) return std::nullopt;
    // With no applied flags there is nothing to judge, but the log's version is still returned for
    // the launch record.
    if (applied.empty()) return scan->version;

    VerificationOutcome outcome = decide_verdicts(*scan, applied, clock.now());
    const LaunchReport& report = outcome.report;
    verification_log.info("Roblox {} accepted {} flag(s), denied {}, didn't read {}",
                          report.roblox_version.value_or("?"), report.accepted.size(),
                          report.denied.size(), report.not_read.size());
    if (hooks.record) hooks.record(outcome);
    // The event's payload is the launch report written as JSON.
    if (hooks.sink) hooks.sink->emit(kLaunchVerifiedEvent, verified_payload_json(report));
    return report.roblox_version;
}

}  // namespace corvyn::session
