#pragma once

// After a launch, the player's log tells which local Fast Flags Roblox loaded and which it
// denied. This reads the log for up to a minute, decides a verdict for every flag the launch
// wrote, and reports it (launch://verified) for the verification store and the front-end.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/event_sink.h"
#include "util/time.h"

namespace corvyn::json {
class Writer;
}

namespace corvyn::session {

inline constexpr std::string_view kLaunchVerifiedEvent = "launch://verified";

// The flag set a launch wrote: flag name to value text, in byte order of the names.
using AppliedFlags = std::map<std::string, std::string>;

// One reading of the log.
struct LogScan {
    std::optional<std::string> version;  // from the log's file name
    // The names of the flags in the loaded-flags JSON that have a value (a null, array or object
    // value is left out); none when the log shows no such JSON or it can't be read.
    std::optional<std::set<std::string>> loaded;
    std::vector<std::string> denied;  // in log order, repeats kept
    // An ordinary line follows "Successfully loaded flags" (blank and denial lines skipped).
    bool complete = false;
    bool operator==(const LogScan&) const = default;
};

LogScan scan_player_log(std::string_view text, std::string_view file_name);

enum class Verdict : uint8_t { Accepted = 0, Denied = 1, NotRead = 2 };

// "accepted", "denied", "notRead".
std::string_view verdict_name(Verdict verdict);

// The verdicts of one check: the fields of the launch report, and each applied flag's verdict.
struct VerificationOutcome {
    std::optional<std::string> roblox_version;
    util::SysTime checked_at{};
    std::vector<std::string> accepted;  // each list in byte order of the names
    std::vector<std::string> denied;
    std::vector<std::string> not_read;
    bool complete = false;
    std::vector<std::pair<std::string, Verdict>> verdicts;  // in the applied flags' order
    bool operator==(const VerificationOutcome&) const = default;
};

// Denied when a denial names the flag; else accepted when the loaded flags hold it; else notRead.
// Only names decide, never values.
VerificationOutcome decide_verdicts(const LogScan& scan, const AppliedFlags& applied,
                                    util::SysTime checked_at);

// The verdicts the store takes: all of them, except that a notRead never replaces the verdict the
// store already holds for that flag.
std::vector<std::pair<std::string, Verdict>> verdicts_to_store(
    const VerificationOutcome& outcome, const std::function<bool(const std::string&)>& store_has);

// The report {robloxVersion, checkedAt, accepted, denied, notRead, complete} as the next value
// of the writer (compact for the event, pretty inside verification.json).
void write_launch_report(json::Writer& writer, const VerificationOutcome& outcome);
// The payload of launch://verified.
std::string verified_payload_json(const VerificationOutcome& outcome);

inline constexpr std::chrono::seconds kVerifyReadLimit{60};
inline constexpr std::chrono::milliseconds kVerifyRetryInterval{500};

struct VerifyHooks {
    // Puts the outcome into the verification store (under its lock, with `verdicts_to_store` and
    // lastReport) and saves verification.json, logging "Couldn't save verification results: {}"
    // in the area "state" when that fails.
    std::function<void(const VerificationOutcome&)> record;
    shell::EventSink* sink = nullptr;
};

// Reads the newest player log written since `since` every half second until it shows the flags
// loaded, for at most 60 seconds (or until `stop`), then decides, records and announces the
// verdicts. Returns the Roblox version the log's name gives; none when no log could be read.
// With no applied flags only the version is returned: nothing is recorded or announced.
std::optional<std::string> verify_flags_from_log(const std::filesystem::path& logs_folder,
                                                 util::SysTime since, const AppliedFlags& applied,
                                                 const util::Clock& clock, const VerifyHooks& hooks,
                                                 std::stop_token stop = {});

}  // namespace corvyn::session
