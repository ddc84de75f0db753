#pragma once

// Writes JSON text with keys in the order they are given, in the compact form (no white space)
// or the pretty form (two spaces per level, "{}" and "[]" for empty containers, no final newline).
// Strings escape only the quote, the backslash and control characters; a 32-bit float is written
// as the shortest text that reads back as the same float; whole floats keep ".0"; a float that is
// not finite is written as null.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace corvyn::json {

class Writer {
public:
    enum class Style { Compact, Pretty };

    // `base_indent` is the nesting level the first value starts at, for a value that is embedded
    // inside another pretty document.
    explicit Writer(Style style = Style::Compact, int base_indent = 0);

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view name);

    Writer& null();
    Writer& boolean(bool value);
    Writer& integer(int64_t value);
    Writer& unsigned_integer(uint64_t value);
    Writer& f32(float value);
    Writer& f64(double value);
    Writer& string(std::string_view value);
    // A value whose JSON text is already encoded in the same style.
    Writer& raw(std::string_view json_text);
    Writer& value(const Value& value);
    Writer& value(const nlohmann::json& value);

    template <typename T>
    Writer& optional_string(const T& value) {
        return value ? string(*value) : null();
    }

    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void newline_indent(int level);

    struct Frame {
        bool is_object;
        bool empty = true;
    };

    Style style_;
    int base_indent_;
    std::string out_;
    std::vector<Frame> frames_;
    bool after_key_ = false;
};

// Appends `text` as a JSON string literal (with quotes) to `out`.
void append_escaped(std::string& out, std::string_view text);

// Shortest round-trip texts, with ".0" on whole values. Non-finite values give "null".
std::string format_f32(float value);
std::string format_f64(double value);

// Whole documents.
std::string write_compact(const Value& value);
std::string write_pretty(const Value& value);
std::string write_compact(const nlohmann::json& value);
std::string write_pretty(const nlohmann::json& value);

}  // namespace corvyn::json
