/*
 * Checks flag sets in two passes. validate_flags walks every flag, takes the value kind from the
 * name's prefix, and either normalises the value or records an invalid_name or invalid_value
 * error; any error discards the whole normalised set. lint_flags validates first and, only when
 * that succeeds, adds catalog findings for each flag and one grass-distance check across two
 * flags, then orders the findings by severity and name. Findings may carry a suggested remove or
 * set fix, and write_flag_issues turns them into a JSON array.
 */
#include "flags/validation.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "util/json_writer.h"
#include "util/text.h"

namespace corvyn::flags {

namespace {

// The value kind a flag name's prefix declares; it picks the rule normalise_value applies.
enum class FlagKind { Boolean, WholeNumber, Text };

// The two flags lint_flags checks as a pair: the minimum must not exceed the maximum.
constexpr std::string_view kMinGrass = "FIntFRMMinGrassDistance";
constexpr std::string_view kMaxGrass = "FIntFRMMaxGrassDistance";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Only ASCII letters, digits and underscore pass, so any byte of a multi-byte UTF-8 character
// fails.
bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '_';
}

// The kind a flag's name declares, or none when the prefix is not one Roblox uses.
std::optional<FlagKind> kind_from_name(std::string_view name) {
    // DF and SF drop two characters and a lone F drops one; the rest must start with a type word
    // and continue past it. For example DFIntFoo leaves IntFoo, a whole number, while FFlag alone
    // has nothing after Flag and gets no kind.
    std::string_view rest;
    if (name.starts_with("DF") || name.starts_with("SF")) {
        rest = name.substr(2);
    } else if (name.starts_with("F")) {
        rest = name.substr(1);
    } else {
        return std::nullopt;
    }
    struct Word {
        std::string_view word;
        FlagKind kind;
    };
    static constexpr Word words[] = {{"Flag", FlagKind::Boolean},
                                     {"Int", FlagKind::WholeNumber},
                                     {"Log", FlagKind::WholeNumber},
                                     {"String", FlagKind::Text}};
    for (const auto& [word, kind] : words)
        if (rest.starts_with(word) && rest.size() > word.size()) return kind;
    return std::nullopt;
}

// Checks run in order and only the first failing one's message is returned, so an empty name never
// reaches the character test. The length limit counts bytes.
std::optional<std::string> name_problem(std::string_view name) {
    if (name.empty()) return std::string("Flag name is empty.");
    if (name.size() > kMaxFlagNameBytes)
        return fmt::format("Flag names are at most {} characters.", kMaxFlagNameBytes);
    if (!std::all_of(name.begin(), name.end(), is_name_char))
        return std::string("Flag names may only contain letters, digits and underscores.");
    if (!kind_from_name(name))
        return std::string(
            "Flag names start with FFlag, DFFlag, FInt, DFInt, FString, DFString, FLog or DFLog.");
    return std::nullopt;
}

// C0 controls, DEL and the C1 range.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// The normalised value, or the message of its invalid_value finding.
tl::expected<std::string, std::string> normalise_value(FlagKind kind, const std::string& value) {
    switch (kind) {
        // Matched without regard to case after trimming, then rewritten to the capitalised form: "
        // TRUE " becomes True.
        case FlagKind::Boolean: {
            std::string_view trimmed = util::trim_unicode_white_space(value);
            if (util::ascii_iequals(trimmed, "true")) return std::string("True");
            if (util::ascii_iequals(trimmed, "false")) return std::string("False");
            return tl::unexpected(std::string("Use True or False."));
        }
        case FlagKind::WholeNumber: {
            // Parsed as 64-bit, then held to the 32-bit range and rewritten in plain decimal:
            // "+007" becomes 7, while 2147483648 parses but is refused.
            auto number = parse_flag_int(util::trim_unicode_white_space(value));
            if (!number || *number < std::numeric_limits<int32_t>::min() ||
                *number > std::numeric_limits<int32_t>::max())
                return tl::unexpected(
                    std::string("Use a whole number between -2147483648 and 2147483647."));
            return int_to_text(*number);
        }
        case FlagKind::Text: {
            // Text is neither trimmed nor rewritten. The size limit is in bytes and is checked
            // before the walk; next_code_point advances i, which is what moves the loop forward.
            if (value.size() > kMaxFlagTextBytes)
                return tl::unexpected(
                    fmt::format("Text values are at most {} characters.", kMaxFlagTextBytes));
            for (size_t i = 0; i < value.size();) {
                if (is_control(util::next_code_point(value, i)))
                    return tl::unexpected(std::string("Text values can't contain control characters."));
            }
            return value;
        }
    }
    // Reached only for a kind outside the three enumerators, whose value passes through unchanged.
    return value;
}

// Option values separated by a comma and a space, e.g. "a, b, c", for the outside_options message.
std::string join_option_values(const ChoiceInput& choice) {
    std::string out;
    for (const auto& option : choice.options) {
        if (!out.empty()) out += ", ";
        out += option.value;
    }
    return out;
}

// Adds the catalog findings for one flag of an already normalised set, so the option, conflict and
// requirement comparisons are exact text against normalised values. A value that doesn't parse as
// a number gets no range warning.
void lint_catalog_flag(const FlagInfo& info, const std::string& name, const std::string& value,
                       const FlagMap& flags, std::vector<FlagIssue>& out) {
    if (const auto* number = std::get_if<NumberInput>(&info.input)) {
        if (auto parsed = parse_flag_int(value); parsed && (*parsed < number->min || *parsed > number->max)) {
            out.push_back(new_flag_issue(
                name, IssueSeverity::Warning, "out_of_range",
                fmt::format("{} is outside the usual range {}\u2013{}.", *parsed, number->min, number->max)));
        }
    } else if (const auto* choice = std::get_if<ChoiceInput>(&info.input)) {
        bool listed = std::any_of(choice->options.begin(), choice->options.end(),
                                  [&](const ChoiceOption& o) { return o.value == value; });
        if (!listed) {
            out.push_back(new_flag_issue(
                name, IssueSeverity::Warning, "outside_options",
                fmt::format("{} isn't one of the documented values ({}).", value, join_option_values(*choice))));
        }
    }
    if (info.status == FlagStatus::RemovalAnnounced) {
        out.push_back(new_flag_issue(
            name, IssueSeverity::Info, "removal_announced",
            "Roblox has said it will remove this flag. It may stop having an effect."));
    }
    // A conflict counts only when this flag and the other both hold the relation's value; its fix
    // removes the other flag.
    for (const auto& relation : info.conflicts) {
        if (value != relation.when) continue;
        auto other = flags.find(relation.flag);
        if (other == flags.end() || other->second != relation.when) continue;
        // A pair that both flags declare is reported once, on the name that sorts first.
        if (!(name < relation.flag)) continue;
        out.push_back(set_issue_fix(
            new_flag_issue(name, IssueSeverity::Error, "conflict",
                           fmt::format("Conflicts with {}: {}", relation.flag, relation.reason)),
            IssueFix::remove(relation.flag)));
    }
    // A requirement warns when the required flag is absent or holds another value, and its fix
    // sets that flag to the needed value.
    for (const auto& relation : info.requirements) {
        auto required = flags.find(relation.flag);
        if (required != flags.end() && required->second == relation.when) continue;
        out.push_back(set_issue_fix(
            new_flag_issue(name, IssueSeverity::Warning, "requires",
                           fmt::format("Has no effect unless {} is {}. {}", relation.flag,
                                       relation.when, relation.reason)),
            IssueFix::set(relation.flag, relation.when)));
    }
}

}  // namespace

// Values outside the three enumerators fall back to error.
std::string_view issue_severity_word(IssueSeverity severity) {
    switch (severity) {
        case IssueSeverity::Info: return "info";
        case IssueSeverity::Warning: return "warning";
        case IssueSeverity::Error: return "error";
    }
    return "error";
}

FlagIssue new_flag_issue(std::string_view flag, IssueSeverity severity, std::string code,
                         std::string message) {
    return FlagIssue{std::string(flag), severity, std::move(code), std::move(message), std::nullopt};
}

FlagIssue set_issue_fix(FlagIssue issue, IssueFix fix) {
    issue.fix = std::move(fix);
    return issue;
}

// An optional sign then one or more ASCII digits; no spaces or other characters. Values outside
// the 64-bit range give none.
std::optional<int64_t> parse_flag_int(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate towards the negative side, which holds one more value than the positive side.
    int64_t result = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    for (char c : text) {
        if (!is_ascii_digit(c)) return std::nullopt;
        int digit = c - '0';
        // Division truncates toward zero, so (kMin + digit) / 10 is the smallest result that can
        // take another digit without going below kMin; any smaller result would overflow.
        if (result < (kMin + digit) / 10) return std::nullopt;
        result = result * 10 - digit;
    }
    if (negative) return result;
    // kMin has no positive counterpart: 9223372036854775808 accumulates to kMin and is refused,
    // while the same digits after a minus sign return kMin.
    if (result == kMin) return std::nullopt;
    return -result;
}

// None both when the flag is absent and when its value isn't a whole number.
std::optional<int64_t> flag_map_int(const FlagMap& flags, std::string_view name) {
    auto it = flags.find(std::string(name));
    if (it == flags.end()) return std::nullopt;
    return parse_flag_int(it->second);
}

std::string int_to_text(int64_t value) { return fmt::format("{}", value); }

// Every flag is checked rather than stopping at the first failure, so all failures are reported
// together; a single failure discards the whole normalised set.
tl::expected<FlagMap, std::vector<FlagIssue>> validate_flags(const FlagMap& flags) {
    FlagMap normalised;
    std::vector<FlagIssue> issues;
    for (const auto& [name, value] : flags) {
        if (auto problem = name_problem(name)) {
            issues.push_back(new_flag_issue(name, IssueSeverity::Error, "invalid_name", std::move(*problem)));
            continue;
        }
        // name_problem has passed, which includes kind_from_name returning a kind, so the
        // dereference holds.
        auto result = normalise_value(*kind_from_name(name), value);
        if (!result) {
            issues.push_back(new_flag_issue(name, IssueSeverity::Error, "invalid_value", std::move(result.error())));
            continue;
        }
        normalised.emplace_hint(normalised.end(), name, std::move(*result));
    }
    if (!issues.empty()) return tl::unexpected(std::move(issues));
    return normalised;
}

std::vector<FlagIssue> lint_flags(const Catalog& catalog, const FlagMap& flags) {
    auto validated = validate_flags(flags);
    // A set that fails validation is described only by its validation errors; catalog findings are
    // never mixed in.
    if (!validated) return std::move(validated.error());
    const FlagMap& set = *validated;

    std::vector<FlagIssue> issues;
    // Room for one finding per flag plus the grass finding; catalog rules may add more.
    issues.reserve(set.size() + 1);
    for (const auto& [name, value] : set) {
        if (const FlagInfo* info = find_offered_flag(catalog, name)) {
            lint_catalog_flag(*info, name, value, set, issues);
            continue;
        }
        // A flag the catalog doesn't offer is warned about and offered for removal; a
        // known-ignored entry supplies its own reason in place of the general message.
        const KnownIgnored* ignored = find_known_ignored(catalog, name);
        std::string message =
            ignored ? ignored->reason
                    : "Not on Roblox's allowlist. Roblox has ignored local flags like this since "
                      "September 2025. Corvyn will confirm after your next launch.";
        issues.push_back(set_issue_fix(
            new_flag_issue(name, IssueSeverity::Warning, "not_allowlisted", std::move(message)),
            IssueFix::remove(name)));
    }

    auto min = flag_map_int(set, kMinGrass);
    auto max = flag_map_int(set, kMaxGrass);
    // Only when both values parse. With a minimum of 500 and a maximum of 200 the finding goes on
    // the minimum flag and its fix sets it to 200.
    if (min && max && *min > *max) {
        issues.push_back(set_issue_fix(
            new_flag_issue(kMinGrass, IssueSeverity::Warning, "grass_order",
                           fmt::format("Minimum grass distance ({}) is greater than the maximum ({}).",
                                       *min, *max)),
            IssueFix::set(std::string(kMinGrass), int_to_text(*max))));
    }

    // Higher severity first, then flag name; ties keep the order they were found in. Sorting
    // positions rather than the findings themselves keeps large sets cheap.
    std::vector<uint32_t> order(issues.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const FlagIssue& x = issues[a];
        const FlagIssue& y = issues[b];
        // Greater severity means more severe, so > puts errors first. The final index comparison
        // keeps equal findings in their found order even though std::sort is not stable.
        if (x.severity != y.severity) return x.severity > y.severity;
        if (int c = x.flag.compare(y.flag); c != 0) return c < 0;
        return a < b;
    });
    std::vector<FlagIssue> sorted;
    sorted.reserve(issues.size());
    for (uint32_t i : order) sorted.push_back(std::move(issues[i]));
    return sorted;
}

std::vector<FlagIssue> lint_flags(const FlagMap& flags) { return lint_flags(flag_catalog(), flags); }

// fix is written as null when there is none; a set fix carries kind, flag and value, a remove fix
// only kind and flag.
void write_flag_issues(json::Writer& w, const std::vector<FlagIssue>& issues) {
    w.begin_array();
    for (const auto& issue : issues) {
        w.begin_object();
        w.key("flag").string(issue.flag);
        w.key("severity").string(issue_severity_word(issue.severity));
        w.key("code").string(issue.code);
        w.key("message").string(issue.message);
        w.key("fix");
        if (!issue.fix) {
            w.null();
        } else if (issue.fix->kind == IssueFix::Kind::Set) {
            w.begin_object();
            w.key("kind").string("set");
            w.key("flag").string(issue.fix->flag);
            w.key("value").string(issue.fix->value);
            w.end_object();
        } else {
            w.begin_object();
            w.key("kind").string("remove");
            w.key("flag").string(issue.fix->flag);
            w.end_object();
        }
        w.end_object();
    }
    w.end_array();
}

// Collects the same array as a string through a default-constructed writer.
std::string serialize_flag_issues_json(const std::vector<FlagIssue>& issues) {
    json::Writer writer;
    write_flag_issues(writer, issues);
    return writer.take();
}

}  // namespace corvyn::flags
