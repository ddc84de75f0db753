#pragma once

// How web services' JSON answers are read: records only from JSON objects (the array form of a
// record is never theirs), lists item by item.

#include <fmt/format.h>
#include <tl/expected.hpp>

#include <span>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace corvyn::net::answers {

inline tl::expected<void, json::Error> read_object(const json::Value& value, std::string_view name,
                                                   std::span<const json::Field> fields) {
    if (!value.is_object()) return tl::unexpected(json::invalid_type(value, fmt::format("struct {}", name)));
    return json::read_record(value, name, fields);
}

template <typename T, typename Read>
tl::expected<std::vector<T>, json::Error> read_list(const json::Value& value, Read read) {
    if (!value.is_array()) return tl::unexpected(json::invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.items.size());
    for (const json::Value& item : value.items) {
        auto one = read(item);
        if (!one) return tl::unexpected(one.error());
        out.push_back(std::move(*one));
    }
    return out;
}

}  // namespace corvyn::net::answers
