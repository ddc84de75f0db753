/*
 * Reads the catalog JSON into Catalog records and writes a Catalog back as JSON under the same key
 * names. Reading is table-driven: each record reader builds an array of Field entries and hands it
 * to json::read_record. Each entry pairs a key with a closure that stores into a member of the
 * output, plus a flag marking the key as required. The into helpers make those closures for
 * strings, integers, enumeration words and lists. They capture the output by reference, so each
 * table is used at once and never kept. The process-wide catalog is parsed once from the embedded
 * text, and the process aborts if that fails.
 */
#include "flags/catalog.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "core/logging.h"
#include "util/json_writer.h"

namespace corvyn::flags {

namespace {

static const core::Logger catalog_log{"corvyn::flags::catalog"};

using json::Error;
using json::Field;
using json::Value;
using Result = tl::expected<void, Error>;

// These arrays are indexed by enumerator value both when reading (into_enum) and when writing (the
// *_word functions). Their order must match the enum declarations and InputSpec's alternatives;
// for example, "number" at index 2 is NumberInput.
constexpr std::array<std::string_view, 3> kRiskWords{"low", "medium", "high"};
constexpr std::array<std::string_view, 2> kBehaviorWords{"established", "uncertain"};
constexpr std::array<std::string_view, 2> kStatusWords{"active", "removal-announced"};
constexpr std::array<std::string_view, 4> kInputKinds{"toggle", "choice", "number", "text"};

// Every catalog record is an object; unknown keys are skipped and repeated known keys refused.
Result read_object(const Value& value, std::string_view name, std::span<const Field> fields) {
    // A non-object is refused with the expected type named as "struct <name>", such as "struct
    // Source".
    if (!value.is_object()) return tl::unexpected(json::invalid_type(value, fmt::format("struct {}", name)));
    return json::read_record(value, name, fields);
}

std::function<Result(const Value&)> into(std::string& out) {
    // The closure stores into out only after the value was read, so a wrong type leaves the member
    // as it was.
    return [&out](const Value& v) -> Result {
        auto text = json::read_string(v);
        if (!text) return tl::unexpected(text.error());
        out = std::move(*text);
        return {};
    };
}

std::function<Result(const Value&)> into(int64_t& out) {
    return [&out](const Value& v) -> Result {
        auto number = json::read_i64(v);
        if (!number) return tl::unexpected(number.error());
        out = *number;
        return {};
    };
}

// An enumeration word: a JSON string from the list, nothing else.
template <typename E, size_t N>
std::function<Result(const Value&)> into_enum(E& out, const std::array<std::string_view, N>& words) {
    return [&out, &words](const Value& v) -> Result {
        if (!v.is_string()) return tl::unexpected(json::invalid_type(v, "a string"));
        // Matching is exact and case-sensitive, and the position of the matching word becomes the
        // enumerator, so "medium" yields FlagRisk::Medium. A string not in the list is reported
        // together with the allowed words.
        for (size_t i = 0; i < N; ++i) {
            if (words[i] == v.text) {
                out = static_cast<E>(i);
                return {};
            }
        }
        return tl::unexpected(json::unknown_variant(v, v.text, words));
    };
}

template <typename T, typename Reader>
std::function<Result(const Value&)> into_list(std::vector<T>& out, Reader read_item) {
    return [&out, read_item](const Value& v) -> Result {
        if (!v.is_array()) return tl::unexpected(json::invalid_type(v, "a sequence"));
        // The list is cleared first, so reading replaces any earlier contents. An item error
        // returns at once and keeps the items read so far in out.
        out.clear();
        for (const auto& item : v.items) {
            // Each item starts from a value-initialized record, so no field carries over from the
            // previous item.
            T record{};
            if (auto r = read_item(item, record); !r) return r;
            out.push_back(std::move(record));
        }
        return {};
    };
}

Result read_string_item(const Value& v, std::string& out) { return into(out)(v); }

Result read_allowlist(const Value& v, AllowlistInfo& out) {
    const Field fields[] = {
        {"title", into(out.title), true},         {"url", into(out.url), true},
        {"publisher", into(out.publisher), true}, {"effective", into(out.effective), true},
        {"summary", into(out.summary), true},
    };
    return read_object(v, "AllowlistInfo", fields);
}

Result read_source(const Value& v, Source& out) {
    const Field fields[] = {{"label", into(out.label), true}, {"url", into(out.url), true}};
    return read_object(v, "Source", fields);
}

Result read_sources(const Value& v, std::map<std::string, Source>& out) {
    // Sources is a JSON object keyed by source id. The std::map stores the keys in byte order, not
    // document order.
    if (!v.is_object()) return tl::unexpected(json::invalid_type(v, "a map"));
    out.clear();
    for (const auto& [key, item] : v.members) {
        Source source;
        if (auto r = read_source(item, source); !r) return r;
        out[key] = std::move(source);  // a repeated key replaces the earlier entry
    }
    return {};
}

Result read_choice_option(const Value& v, ChoiceOption& out) {
    const Field fields[] = {{"value", into(out.value), true}, {"label", into(out.label), true}};
    return read_object(v, "ChoiceOption", fields);
}

// The input is gathered first so that "kind" may stand anywhere; then the variant's own keys are
// read from what was gathered and everything else is skipped.
Result read_input(const Value& v, InputSpec& out) {
    const Value* kind = nullptr;
    const Value* options = nullptr;
    const Value* min = nullptr;
    const Value* max = nullptr;
    const Value* step = nullptr;
    // keep records a pointer to the key's value inside v, so the values can be read after the
    // whole object has been scanned.
    auto keep = [](const Value*& slot) {
        return [&slot](const Value& item) -> Result {
            slot = &item;
            return {};
        };
    };
    const Field fields[] = {
        {"kind", keep(kind), true}, {"options", keep(options)}, {"min", keep(min)},
        {"max", keep(max)},         {"step", keep(step)},
    };
    // kind is required, so once read_object succeeds the kind pointer is set and can be
    // dereferenced below.
    if (auto r = read_object(v, "InputSpec", fields); !r) return r;

    size_t index = 0;
    // The kind word becomes its index in kInputKinds, which is also the variant's alternative
    // index: 0 toggle, 1 choice, 2 number, 3 text.
    if (auto r = into_enum(index, kInputKinds)(*kind); !r) return r;
    // Keys that don't belong to the chosen kind are gathered but ignored, so a toggle carrying
    // "min" is accepted.
    switch (index) {
        case 0: out = ToggleInput{}; return {};
        case 1: {
            // options is optional in the field table but required for a choice, so its absence is
            // reported here at the input object's position.
            if (!options) return tl::unexpected(json::missing_field("options", v.position));
            ChoiceInput choice;
            if (auto r = into_list(choice.options, read_choice_option)(*options); !r) return r;
            out = std::move(choice);
            return {};
        }
        case 2: {
            NumberInput number;
            // All three numbers are required and are checked in the order min, max, step, so the
            // first absent one is named. For example, {"kind":"number","min":0,"max":10} fails
            // with a missing "step".
            const std::pair<const char*, std::pair<const Value*, int64_t*>> parts[] = {
                {"min", {min, &number.min}}, {"max", {max, &number.max}}, {"step", {step, &number.step}}};
            for (const auto& [key, slot] : parts) {
                if (!slot.first) return tl::unexpected(json::missing_field(key, v.position));
                if (auto r = into(*slot.second)(*slot.first); !r) return r;
            }
            out = number;
            return {};
        }
        // Index 3, text, is the only one left once into_enum has succeeded.
        default: out = TextInput{}; return {};
    }
}

Result read_published_default(const Value& v, std::optional<PublishedDefault>& out) {
    // An explicit null clears the default. When the key is absent it is not required, so the
    // member keeps its value (nullopt in a fresh FlagInfo).
    if (v.is_null()) {
        out.reset();
        return {};
    }
    // Fields are read into a local record, so out changes only once every key was read.
    PublishedDefault record;
    const Field fields[] = {
        {"value", into(record.value), true},
        {"source", into(record.source), true},
        {"observed", into(record.observed), true},
    };
    if (auto r = read_object(v, "PublishedDefault", fields); !r) return r;
    out = std::move(record);
    return {};
}

// "value" is accepted in place of "when"; both in one relation count as one key given twice.
Result read_relation(const Value& v, Relation& out) {
    // The type is checked here because this reader calls read_record directly instead of
    // read_object.
    if (!v.is_object()) return tl::unexpected(json::invalid_type(v, "struct Relation"));
    bool has_when = false;
    // "when" and "value" both route through this one closure, which counts them, so
    // {"flag":"A","when":"1","value":"2","reason":"r"} fails as a duplicate "when". Neither key is
    // marked required in the table, so a missing one is checked after the record is read.
    auto when = [&](const Value& item) -> Result {
        if (has_when) return tl::unexpected(json::duplicate_field("when", item.position));
        has_when = true;
        return into(out.when)(item);
    };
    const Field fields[] = {
        {"flag", into(out.flag), true},
        {"when", when},
        {"value", when},
        {"reason", into(out.reason), true},
    };
    if (auto r = json::read_record(v, "Relation", fields); !r) return r;
    if (!has_when) return tl::unexpected(json::missing_field("when", v.position));
    return {};
}

Result read_observation(const Value& v, Observation& out) {
    const Field fields[] = {
        {"robloxVersion", into(out.roblox_version), true},
        {"result", into(out.result), true},
        {"date", into(out.date), true},
        {"method", into(out.method), true},
    };
    return read_object(v, "Observation", fields);
}

Result read_flag_info(const Value& v, FlagInfo& out) {
    // Keys without the required flag are optional: robloxDefault, conflicts, requires and
    // observations keep their defaults (nullopt or empty) when absent.
    const Field fields[] = {
        {"name", into(out.name), true},
        {"title", into(out.title), true},
        {"summary", into(out.summary), true},
        {"details", into(out.details), true},
        {"categories", into_list(out.categories, read_string_item), true},
        {"risk", into_enum(out.risk, kRiskWords), true},
        {"behavior", into_enum(out.behavior, kBehaviorWords), true},
        {"input", [&](const Value& item) { return read_input(item, out.input); }, true},
        {"robloxDefault", [&](const Value& item) { return read_published_default(item, out.roblox_default); }},
        {"status", into_enum(out.status, kStatusWords), true},
        {"conflicts", into_list(out.conflicts, read_relation)},
        {"requires", into_list(out.requirements, read_relation)},
        {"references", into_list(out.references, read_string_item), true},
        {"observations", into_list(out.observations, read_observation)},
    };
    return read_object(v, "FlagInfo", fields);
}

Result read_known_ignored(const Value& v, KnownIgnored& out) {
    // As with robloxDefault, null or an absent key leaves replacement empty, and a string sets it.
    auto replacement = [&](const Value& item) -> Result {
        if (item.is_null()) {
            out.replacement.reset();
            return {};
        }
        std::string text;
        if (auto r = into(text)(item); !r) return r;
        out.replacement = std::move(text);
        return {};
    };
    const Field fields[] = {
        {"name", into(out.name), true},
        {"reason", into(out.reason), true},
        {"replacement", replacement},
    };
    return read_object(v, "KnownIgnored", fields);
}

void write_relations(json::Writer& w, const std::vector<Relation>& relations) {
    w.begin_array();
    for (const auto& r : relations) {
        w.begin_object();
        w.key("flag").string(r.flag);
        w.key("when").string(r.when);
        w.key("reason").string(r.reason);
        w.end_object();
    }
    w.end_array();
}

void write_strings(json::Writer& w, const std::vector<std::string>& items) {
    w.begin_array();
    for (const auto& item : items) w.string(item);
    w.end_array();
}

void write_input(json::Writer& w, const InputSpec& input) {
    w.begin_object();
    // input.index() selects the word, which relies on kInputKinds following the variant's
    // alternative order.
    w.key("kind").string(kInputKinds[input.index()]);
    if (const auto* choice = std::get_if<ChoiceInput>(&input)) {
        w.key("options").begin_array();
        for (const auto& option : choice->options) {
            w.begin_object();
            w.key("value").string(option.value);
            w.key("label").string(option.label);
            w.end_object();
        }
        w.end_array();
    } else if (const auto* number = std::get_if<NumberInput>(&input)) {
        w.key("min").integer(number->min);
        w.key("max").integer(number->max);
        w.key("step").integer(number->step);
    }
    w.end_object();
}

void write_flag_info(json::Writer& w, const FlagInfo& flag) {
    w.begin_object();
    w.key("name").string(flag.name);
    w.key("title").string(flag.title);
    w.key("summary").string(flag.summary);
    w.key("details").string(flag.details);
    // Keys are written under the same names the reader's field table uses, including "requires"
    // for the requirements member.
    w.key("categories");
    write_strings(w, flag.categories);
    w.key("risk").string(flag_risk_word(flag.risk));
    w.key("behavior").string(flag_behavior_word(flag.behavior));
    w.key("input");
    write_input(w, flag.input);
    w.key("robloxDefault");
    if (flag.roblox_default) {
        w.begin_object();
        w.key("value").string(flag.roblox_default->value);
        w.key("source").string(flag.roblox_default->source);
        w.key("observed").string(flag.roblox_default->observed);
        w.end_object();
    } else {
        // An absent default is written as null, which read_published_default turns back into
        // nullopt.
        w.null();
    }
    w.key("status").string(flag_status_word(flag.status));
    w.key("conflicts");
    write_relations(w, flag.conflicts);
    w.key("requires");
    write_relations(w, flag.requirements);
    w.key("references");
    write_strings(w, flag.references);
    w.key("observations").begin_array();
    for (const auto& o : flag.observations) {
        w.begin_object();
        w.key("robloxVersion").string(o.roblox_version);
        w.key("result").string(o.result);
        w.key("date").string(o.date);
        w.key("method").string(o.method);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

const Catalog& load_embedded_or_exit() {
    // The lambda runs once, on the first call. The language guarantees this for function-local
    // statics, so concurrent first callers wait for the one parse.
    static const Catalog catalog = [] {
        auto loaded = load_flag_catalog(embedded_catalog_text());
        if (!loaded) {
            std::string message =
                fmt::format("embedded flag catalog is valid: {}", loaded.error().text());
            catalog_log.error("{}", message);
            // The log is flushed before abort, because abort ends the process without the normal
            // shutdown that would write buffered lines. The same message also goes to standard
            // error.
            core::flush_log_sink();
            std::fprintf(stderr, "%s\n", message.c_str());
            std::abort();
        }
        // The parsed catalog is moved into the static and does not change afterwards.
        return std::move(*loaded);
    }();
    return catalog;
}

}  // namespace

tl::expected<Catalog, json::Error> load_flag_catalog(std::string_view text) {
    // A syntax error from the parser is returned unchanged. Otherwise the top-level object goes
    // through the same field-table reading as every nested record.
    auto document = json::parse(text);
    if (!document) return tl::unexpected(document.error());
    Catalog catalog;
    const Field fields[] = {
        {"schema",
         [&](const Value& v) -> Result {
             // The schema number is read as an unsigned 32-bit value and stored as it is; this
             // function does not compare it with any expected version.
             auto schema = json::read_u32(v);
             if (!schema) return tl::unexpected(schema.error());
             catalog.schema = *schema;
             return {};
         },
         true},
        {"reviewed", into(catalog.reviewed), true},
        {"allowlist", [&](const Value& v) { return read_allowlist(v, catalog.allowlist); }, true},
        {"sources", [&](const Value& v) { return read_sources(v, catalog.sources); }, true},
        {"flags", into_list(catalog.flags, read_flag_info), true},
        {"knownIgnored", into_list(catalog.known_ignored, read_known_ignored), true},
    };
    // All six top-level keys are required.
    if (auto r = read_object(*document, "Catalog", fields); !r) return tl::unexpected(r.error());
    return catalog;
}

const Catalog& flag_catalog() { return load_embedded_or_exit(); }

const FlagInfo* find_offered_flag(const Catalog& catalog, std::string_view name) {
    // A linear scan over the flags; nullptr when no entry has the name.
    for (const auto& flag : catalog.flags)
        if (flag.name == name) return &flag;
    return nullptr;
}

const KnownIgnored* find_known_ignored(const Catalog& catalog, std::string_view name) {
    for (const auto& entry : catalog.known_ignored)
        if (entry.name == name) return &entry;
    return nullptr;
}

// The enum value indexes the word array directly, so each enumerator needs a word at its own
// index.
std::string_view flag_risk_word(FlagRisk risk) { return kRiskWords[static_cast<size_t>(risk)]; }
std::string_view flag_behavior_word(FlagBehavior behavior) {
    return kBehaviorWords[static_cast<size_t>(behavior)];
}
std::string_view flag_status_word(FlagStatus status) {
    return kStatusWords[static_cast<size_t>(status)];
}

void write_catalog(json::Writer& w, const Catalog& catalog) {
    w.begin_object();
    w.key("schema").unsigned_integer(catalog.schema);
    w.key("reviewed").string(catalog.reviewed);
    w.key("allowlist").begin_object();
    w.key("title").string(catalog.allowlist.title);
    w.key("url").string(catalog.allowlist.url);
    w.key("publisher").string(catalog.allowlist.publisher);
    w.key("effective").string(catalog.allowlist.effective);
    w.key("summary").string(catalog.allowlist.summary);
    w.end_object();
    w.key("sources").begin_object();
    // Sources come out in the map's key order, which can differ from the order of the document
    // that was read.
    for (const auto& [key, source] : catalog.sources) {
        w.key(key).begin_object();
        w.key("label").string(source.label);
        w.key("url").string(source.url);
        w.end_object();
    }
    w.end_object();
    w.key("flags").begin_array();
    for (const auto& flag : catalog.flags) write_flag_info(w, flag);
    w.end_array();
    w.key("knownIgnored").begin_array();
    for (const auto& entry : catalog.known_ignored) {
        w.begin_object();
        w.key("name").string(entry.name);
        w.key("reason").string(entry.reason);
        // An absent replacement is written as null, which read_known_ignored reads back as empty.
        w.key("replacement").optional_string(entry.replacement);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

std::string serialize_catalog_json(const Catalog& catalog) {
    json::Writer writer;
    write_catalog(writer, catalog);
    return writer.take();
}

}  // namespace corvyn::flags
