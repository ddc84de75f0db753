#pragma once

// After a launch, the player's log tells which local Fast Flags Roblox loaded and which it
// denied. This reads the log for up to a minute, decides a verdict for every flag the launch
// wrote, keeps the verdicts in the verification store and announces them (launch://verified).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flags/flag_map.h"
#include "session/verification_store.h"
#include "core/event_sink.h"
#include "util/time.h"

namespace corvyn::session {

inline constexpr std::string_view kLaunchVerifiedEvent = "launch://verified";

// One reading of the log.
struct LogScan {
    std::optional<std::string> version;  // from the log's file name
    // The loaded-flags JSON as flag texts (null, array and object values left out); none when
    // the log shows no such JSON or it can't be read, empty when the log shows an empty value.
    std::optional<flags::FlagMap> loaded;
    std::vector<std::string> denied;  // in log order, repeats kept
    // An ordinary line follows "Successfully loaded flags" (blank and denial lines skipped).
    bool complete = false;
    bool operator==(const LogScan&) const = default;
};

LogScan scan_player_log(std::string_view text, std::string_view file_name);

enum class Verdict : uint8_t { Accepted = 0, Denied = 1, NotRead = 2 };

// "accepted", "denied", "notRead".
std::string_view verdict_name(Verdict verdict);

// The outcome of one check: its report and each applied flag's verdict.
struct VerificationOutcome {
    LaunchReport report;
    std::vector<std::pair<std::string, Verdict>> verdicts;  // in the applied flags' order
    bool operator==(const VerificationOutcome&) const = default;
};

// Denied when a denial names the flag; else accepted when the loaded flags hold it; else notRead.
// Only names decide, never values.
VerificationOutcome decide_verdicts(const LogScan& scan, const flags::FlagMap& applied,
                                    util::SysTime checked_at);

// Puts an outcome into the store: every verdict, except that a notRead never replaces a verdict
// the store already holds for that flag; the report becomes lastReport.
void apply_verification(VerificationStore& store, const VerificationOutcome& outcome);

// `apply_verification` under the store's lock, then verification.json saved (again under the
// lock); a failed save is logged as a warning and the store in memory keeps the verdicts.
void record_verification(std::mutex& store_lock, VerificationStore& store,
                         const std::filesystem::path& file, const VerificationOutcome& outcome);

// The payload of launch://verified: the report as compact JSON.
std::string verified_payload_json(const LaunchReport& report);

inline constexpr std::chrono::seconds kVerifyReadLimit{60};
inline constexpr std::chrono::milliseconds kVerifyRetryInterval{500};

struct VerifyHooks {
    // Keeps the outcome (normally `record_verification` on the application's store).
    std::function<void(const VerificationOutcome&)> record;
    core::EventSink* sink = nullptr;
    // Told how many bytes each reading took from the log (to measure the reading).
    std::function<void(uint64_t)> read_bytes;
};

// Reads the newest player log written since `since` every half second until it shows the flags
// loaded, for at most 60 seconds, then decides, records and announces the verdicts; each reading
// takes only what was added to the log since the last. Returns the Roblox version the log's name
// gives; none when no log could be read. Once `stop` is requested it records and announces
// nothing and returns none.
// With no applied flags only the version is returned: nothing is recorded or announced.
std::optional<std::string> verify_flags_from_log(const std::filesystem::path& logs_folder,
                                                 util::SysTime since,
                                                 const flags::FlagMap& applied,
                                                 const util::Clock& clock, const VerifyHooks& hooks,
                                                 std::stop_token stop = {});

}  // namespace corvyn::session
