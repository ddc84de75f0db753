#pragma once

// The two tests every flag set passes through: `validate_flags` checks the shape of names and
// values and normalises the values; `lint_flags` also judges a valid set against the catalog.
// Both are pure and never refuse: a bad set is described by findings.

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flags/catalog.h"
#include "flags/flag_map.h"

namespace corvyn::json {
class Writer;
}

namespace corvyn::flags {

inline constexpr size_t kMaxFlagNameBytes = 128;
inline constexpr size_t kMaxFlagTextBytes = 1024;

// Ordered so that a higher severity compares greater.
enum class IssueSeverity { Info, Warning, Error };

std::string_view issue_severity_word(IssueSeverity severity);

// A suggested repair: remove the flag, or set it to a value (adding it when absent).
struct IssueFix {
    enum class Kind { Remove, Set };
    Kind kind = Kind::Remove;
    std::string flag;
    std::string value;  // Set only

    static IssueFix remove(std::string flag) { return {Kind::Remove, std::move(flag), {}}; }
    static IssueFix set(std::string flag, std::string value) {
        return {Kind::Set, std::move(flag), std::move(value)};
    }
    bool operator==(const IssueFix&) const = default;
};

struct FlagIssue {
    std::string flag;
    IssueSeverity severity = IssueSeverity::Error;
    std::string code;
    std::string message;
    std::optional<IssueFix> fix;
    bool operator==(const FlagIssue&) const = default;
};

FlagIssue new_flag_issue(std::string_view flag, IssueSeverity severity, std::string code,
                         std::string message);
FlagIssue set_issue_fix(FlagIssue issue, IssueFix fix);

// The normalised set, or one error finding per failing flag in name order.
tl::expected<FlagMap, std::vector<FlagIssue>> validate_flags(const FlagMap& flags);

// The findings of `validate_flags` when it fails, else the catalog findings of the normalised set,
// errors first, then warnings, then info, each by flag name. Empty means clean.
std::vector<FlagIssue> lint_flags(const Catalog& catalog, const FlagMap& flags);
// The same against the embedded catalog.
std::vector<FlagIssue> lint_flags(const FlagMap& flags);

// The flag's value as a signed 64-bit whole number (optional sign, ASCII digits, nothing else).
std::optional<int64_t> flag_map_int(const FlagMap& flags, std::string_view name);
std::optional<int64_t> parse_flag_int(std::string_view text);
std::string int_to_text(int64_t value);

// The findings as a JSON array of {flag, severity, code, message, fix}.
void write_flag_issues(json::Writer& writer, const std::vector<FlagIssue>& issues);
std::string serialize_flag_issues_json(const std::vector<FlagIssue>& issues);

}  // namespace corvyn::flags
