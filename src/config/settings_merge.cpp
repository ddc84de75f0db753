/*
 * Builds the JSON side of a settings patch. settings_to_json_value encodes the record compactly
 * and parses it back into a value with no source positions. merge_json_patch first collapses
 * repeated keys throughout the patch, then merges the patch into that value key by key.
 */
#include "config/settings_merge.h"

#include <algorithm>

#include "config/settings_json.h"

namespace corvyn::config {

namespace {

// The later of repeated keys wins, at every depth, as if the patch had been read into a map.
void keep_last_of_repeated_keys(json::Value& value) {
    // Array elements are walked first, so objects nested inside arrays are also deduplicated.
    for (auto& item : value.items) keep_last_of_repeated_keys(item);
    if (!value.is_object()) return;
    std::vector<std::pair<std::string, json::Value>> kept;
    kept.reserve(value.members.size());
    for (auto& member : value.members) {
        // A repeated key keeps the position of its first occurrence but takes its later value; for
        // example, {a:1,b:2,a:3} becomes {a:3,b:2}.
        auto same = std::find_if(kept.begin(), kept.end(),
                                 [&](const auto& k) { return k.first == member.first; });
        if (same != kept.end())
            same->second = std::move(member.second);
        else
            kept.push_back(std::move(member));
    }
    // Recursion runs only after collapsing, so values that were overwritten are never walked.
    for (auto& member : kept) keep_last_of_repeated_keys(member.second);
    value.members = std::move(kept);
}

void merge_into(json::Value& base, json::Value patch) {
    // A non-object on either side replaces base whole; for example, a patch of null or of an array
    // replaces the key's value rather than removing the key or merging elements.
    if (!base.is_object() || !patch.is_object()) {
        base = std::move(patch);
        return;
    }
    for (auto& [key, value] : patch.members) {
        auto entry = std::find_if(base.members.begin(), base.members.end(),
                                  [&](const auto& member) { return member.first == key; });
        if (entry == base.members.end()) {
            // A new key starts as null; null is not an object, so the recursive call then replaces
            // it with the patch value whole.
            base.members.emplace_back(key, json::Value::make_null());
            entry = std::prev(base.members.end());
        }
        merge_into(entry->second, std::move(value));
    }
}

}  // namespace

void merge_json_patch(json::Value& base, json::Value patch) {
    keep_last_of_repeated_keys(patch);
    merge_into(base, std::move(patch));
}

void clear_json_positions(json::Value& value) {
    value.position = {};
    for (auto& item : value.items) clear_json_positions(item);
    for (auto& member : value.members) clear_json_positions(member.second);
}

tl::expected<json::Value, std::string> settings_to_json_value(const Settings& settings) {
    std::string text;
    if (auto encoded = serialize_settings_json(settings, text); !encoded)
        return tl::unexpected(encoded.error());
    auto value = json::parse(text);
    if (!value) return tl::unexpected(value.error().text());
    // The positions point into a private encoded text that no caller sees.
    clear_json_positions(*value);
    return std::move(*value);
}

}  // namespace corvyn::config
