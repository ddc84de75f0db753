/*
 * Holds registry strings in a map keyed by hive, lowercased key path and lowercased value name, so
 * reads match whatever the ASCII case. from_json fills a registry from nested JSON objects through
 * set.
 */
#include "support/memory_registry.h"

#include "util/json.h"
#include "util/text.h"

namespace corvyn::testing {

void MemoryRegistry::set(platform::RegistryHive hive, std::string_view key,
                         std::string_view value_name, std::string value) {
    // A second set whose key differs only in case, such as Software\\Classes followed by
    // software\\classes, overwrites the first.
    values_[{hive, util::ascii_lower(key), util::ascii_lower(value_name)}] = std::move(value);
}

std::optional<std::string> MemoryRegistry::read_string(platform::RegistryHive hive,
                                                       std::string_view key,
                                                       std::string_view value_name) const {
    auto it = values_.find({hive, util::ascii_lower(key), util::ascii_lower(value_name)});
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

tl::expected<MemoryRegistry, std::string> MemoryRegistry::from_json(std::string_view text) {
    auto root = json::parse(text);
    if (!root) return tl::unexpected(root.error().text());
    // Parsing stops at the first problem and returns its message, so a partly filled registry is
    // never returned.
    if (!root->is_object()) return tl::unexpected(std::string("the registry must be a JSON object"));
    MemoryRegistry registry;
    for (const auto& [hive_name, keys] : root->members) {
        auto hive = platform::registry_hive_from_name(hive_name);
        if (!hive) return tl::unexpected("unknown hive " + hive_name);
        if (!keys.is_object()) return tl::unexpected(hive_name + " must hold an object of keys");
        for (const auto& [key, values] : keys.members) {
            if (!values.is_object()) return tl::unexpected(key + " must hold an object of values");
            for (const auto& [name, value] : values.members) {
                if (!value.is_string())
                    return tl::unexpected("the value " + name + " of " + key + " must be a string");
                // Names that differ only in case land on one entry, and the one set last is kept.
                registry.set(*hive, key, name, value.text);
            }
        }
    }
    return registry;
}

}  // namespace corvyn::testing
