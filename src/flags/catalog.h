#pragma once

// The curated catalog of allowlisted Fast Flags, compiled into the program from catalog.json.
// It is read once, on first use, and never changes afterwards, so readers share it without locks.

#include <tl/expected.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json.h"

namespace corvyn::json {
class Writer;
}

namespace corvyn::flags {

enum class FlagRisk { Low, Medium, High };
enum class FlagBehavior { Established, Uncertain };
enum class FlagStatus { Active, RemovalAnnounced };

struct AllowlistInfo {
    std::string title;
    std::string url;
    std::string publisher;
    std::string effective;
    std::string summary;
    bool operator==(const AllowlistInfo&) const = default;
};

struct Source {
    std::string label;
    std::string url;
    bool operator==(const Source&) const = default;
};

struct ChoiceOption {
    std::string value;  // the flag text this choice writes
    std::string label;
    bool operator==(const ChoiceOption&) const = default;
};

struct ToggleInput {
    bool operator==(const ToggleInput&) const = default;
};
struct ChoiceInput {
    std::vector<ChoiceOption> options;
    bool operator==(const ChoiceInput&) const = default;
};
struct NumberInput {
    int64_t min = 0;
    int64_t max = 0;
    int64_t step = 0;  // editing increment only; no check reads it
    bool operator==(const NumberInput&) const = default;
};
struct TextInput {
    bool operator==(const TextInput&) const = default;
};
// How a flag's value is edited, tagged by "kind" in JSON.
using InputSpec = std::variant<ToggleInput, ChoiceInput, NumberInput, TextInput>;

struct PublishedDefault {
    std::string value;
    std::string source;
    std::string observed;
    bool operator==(const PublishedDefault&) const = default;
};

// A link to another flag: in `requires` the value it must have, in `conflicts` the value at
// which both clash.
struct Relation {
    std::string flag;
    std::string when;
    std::string reason;
    bool operator==(const Relation&) const = default;
};

struct Observation {
    std::string roblox_version;
    std::string result;
    std::string date;
    std::string method;
    bool operator==(const Observation&) const = default;
};

struct FlagInfo {
    std::string name;
    std::string title;
    std::string summary;
    std::string details;
    std::vector<std::string> categories;
    FlagRisk risk = FlagRisk::Low;
    FlagBehavior behavior = FlagBehavior::Established;
    InputSpec input;
    std::optional<PublishedDefault> roblox_default;
    FlagStatus status = FlagStatus::Active;
    std::vector<Relation> conflicts;
    std::vector<Relation> requirements;  // "requires" in JSON
    std::vector<std::string> references;
    std::vector<Observation> observations;
    bool operator==(const FlagInfo&) const = default;
};

struct KnownIgnored {
    std::string name;
    std::string reason;
    std::optional<std::string> replacement;
    bool operator==(const KnownIgnored&) const = default;
};

struct Catalog {
    uint32_t schema = 0;
    std::string reviewed;
    AllowlistInfo allowlist;
    std::map<std::string, Source> sources;  // byte order of the keys
    std::vector<FlagInfo> flags;            // the offered flags, in document order
    std::vector<KnownIgnored> known_ignored;
    bool operator==(const Catalog&) const = default;
};

// The catalog document as built into the program.
std::string_view embedded_catalog_text();

// Reads a catalog document. Unknown keys are skipped at every level; a repeated key of a record,
// a missing required key, a wrong type or an unknown enumeration word is an error.
tl::expected<Catalog, json::Error> load_flag_catalog(std::string_view text);

// The one catalog of the process, read from the embedded document on the first call. The
// document is part of the build and a test reads it, so a failure here is a build defect: it is
// reported on standard error and in the log, and the process ends.
const Catalog& flag_catalog();

// Lookups by exact, case-sensitive name; the first entry wins.
const FlagInfo* find_offered_flag(const Catalog& catalog, std::string_view name);
const KnownIgnored* find_known_ignored(const Catalog& catalog, std::string_view name);

std::string_view flag_risk_word(FlagRisk risk);
std::string_view flag_behavior_word(FlagBehavior behavior);
std::string_view flag_status_word(FlagStatus status);

// The catalog written back whole (the "catalog" member of the start-up payload): every key of
// every record, in declared order; absent optional values as null or [].
void write_catalog(json::Writer& writer, const Catalog& catalog);
std::string serialize_catalog_json(const Catalog& catalog);

}  // namespace corvyn::flags
