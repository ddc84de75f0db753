/*
 * Turns flag values held as JSON into the text kept in a FlagMap. flag_value_text does the
 * conversion: booleans are capitalised, integers are printed as digits, and doubles go through
 * format_f64 and tidy_exponent. The map readers turn a parsed JSON object into a name-to-value
 * map, and flag_map_from_values uses flag_entry_to_text to keep only the entries that have text.
 */
#include "flags/flag_map.h"

#include <fmt/format.h>

#include "util/json_writer.h"

namespace corvyn::flags {

namespace {

// "1e+20" -> "1e20", "1e-05" -> "1e-5": exponents as JSON writers usually print them.
std::string tidy_exponent(const std::string& text) {
    // Either case of the exponent letter is found, but the output always writes a lower-case 'e'.
    const size_t e = text.find_first_of("eE");
    if (e == std::string::npos) return text;
    std::string_view mantissa(text.data(), e);
    std::string_view exponent(text.data() + e + 1, text.size() - e - 1);
    bool negative = false;
    // An exponent without a sign is treated as positive.
    if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) {
        negative = exponent.front() == '-';
        exponent.remove_prefix(1);
    }
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    // A whole mantissa written with ".0" before an exponent reads better without it.
    if (mantissa.size() > 2 && mantissa.ends_with(".0")) mantissa.remove_suffix(2);
    std::string out;
    out.reserve(text.size());
    out.append(mantissa);
    out.push_back('e');
    if (negative) out.push_back('-');
    out.append(exponent);
    return out;
}

}  // namespace

std::optional<std::string> flag_value_text(const json::Value& value) {
    switch (value.kind) {
        case json::Kind::Bool: return std::string(value.boolean ? "True" : "False");
        case json::Kind::Integer:
            // An integer marked oversized is printed from its double value instead of from its
            // magnitude.
            if (value.oversized) return tidy_exponent(json::format_f64(value.number));
            // The sign is kept apart from the unsigned magnitude and added back here.
            return value.negative ? fmt::format("-{}", value.magnitude)
                                  : fmt::format("{}", value.magnitude);
        case json::Kind::Float: return tidy_exponent(json::format_f64(value.number));
        case json::Kind::String: return value.text;
        default: return std::nullopt;
    }
}

tl::expected<std::map<std::string, json::Value>, json::Error> read_flag_value_map(
    std::string_view text) {
    auto document = json::parse(text);
    if (!document) return tl::unexpected(document.error());
    return read_flag_value_object(std::move(*document));
}

tl::expected<std::map<std::string, json::Value>, json::Error> read_flag_value_object(
    json::Value value) {
    if (!value.is_object()) return tl::unexpected(json::invalid_type(value, "a map"));
    std::map<std::string, json::Value> out;
    // The parameter is taken by value, so the members are moved out of it instead of copied.
    for (auto& [name, member] : value.members) out[name] = std::move(member);
    return out;
}

tl::expected<FlagMap, json::Error> read_flag_map_value(const json::Value& value) {
    return json::read_string_map(value);
}

std::optional<std::pair<std::string, std::string>> flag_entry_to_text(std::string_view name,
                                                                      const json::Value& value) {
    auto text = flag_value_text(value);
    if (!text) return std::nullopt;
    return std::pair<std::string, std::string>{std::string(name), std::move(*text)};
}

FlagMap flag_map_from_values(const std::map<std::string, json::Value>& values) {
    FlagMap out;
    for (const auto& [name, value] : values)
        if (auto entry = flag_entry_to_text(name, value)) out.insert(std::move(*entry));
    return out;
}

}  // namespace corvyn::flags
