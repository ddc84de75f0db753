#pragma once

// The one form of every Fast Flag set, and how flag values held as JSON (Roblox's published
// settings, the installed flags file, the flags Roblox quotes in its log, imported files) become
// flag text.

#include <tl/expected.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/json.h"

namespace corvyn::flags {

// Flag name to value text, ordered by the bytes of the names (std::string compares bytes as
// unsigned char, so a name that begins a longer one sorts first).
using FlagMap = std::map<std::string, std::string>;

// A JSON value as flag text: true/false as "True"/"False", a whole number as plain digits, any
// other number in its shortest round-trip form, a string unchanged; none for null, arrays and
// objects.
std::optional<std::string> flag_value_text(const json::Value& value);

// A JSON document that must be one object, as a map of name to JSON value (byte order of the
// names; of a repeated name the later value wins).
tl::expected<std::map<std::string, json::Value>, json::Error> read_flag_value_map(
    std::string_view text);

// The same for an already parsed value.
tl::expected<std::map<std::string, json::Value>, json::Error> read_flag_value_object(
    json::Value value);

// An already parsed JSON value as a FlagMap: an object whose values are all strings.
tl::expected<FlagMap, json::Error> read_flag_map_value(const json::Value& value);

// One entry of a JSON flag object as (name, text), or none when the value has no flag text.
std::optional<std::pair<std::string, std::string>> flag_entry_to_text(std::string_view name,
                                                                      const json::Value& value);

// The entries of a JSON flag object that have flag text, as a FlagMap.
FlagMap flag_map_from_values(const std::map<std::string, json::Value>& values);

}  // namespace corvyn::flags
