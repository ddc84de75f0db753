#pragma once

// The strict JSON layer every store, reply and event goes through.
//
// Reading: nlohmann-json does the lexing and syntax; on top of it we keep every object member in
// source order (repeated keys included, so records can refuse them and maps can let the later
// one win), tell integers from fractions, and remember where each value ends so that every error
// carries a line and a column. A byte-order mark, comments and trailing commas are refused.
//
// Writing: see json_writer.h.

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/time.h"

namespace corvyn::json {

struct Position {
    uint32_t line = 0;    // 1-based; 0 when the value came from memory
    uint32_t column = 0;  // 1-based byte column
};

struct Error {
    std::string message;
    std::optional<Position> position;
    // The message, followed by " at line L column C" when the error has a position.
    std::string text() const;
};

enum class Kind { Null, Bool, Integer, Float, String, Array, Object };

struct Value {
    Kind kind = Kind::Null;
    bool boolean = false;
    // Integer: sign and magnitude, so the whole range of i64 and u64 is held exactly.
    bool negative = false;
    uint64_t magnitude = 0;
    // An integer literal too large for 64 bits; its digits are in `text`.
    bool oversized = false;
    // Float (and Integer, as a convenience): the numeric value.
    double number = 0;
    // String: the text. Numbers: the literal as written.
    std::string text;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;  // source order, repeats kept
    Position position;

    bool is_null() const { return kind == Kind::Null; }
    bool is_object() const { return kind == Kind::Object; }
    bool is_array() const { return kind == Kind::Array; }
    bool is_string() const { return kind == Kind::String; }
    bool is_number() const { return kind == Kind::Integer || kind == Kind::Float; }
    // The last member with this key (a map's "later one wins"), or null.
    const Value* find(std::string_view key) const;

    static Value make_null();
    static Value make_bool(bool b);
    static Value make_int(int64_t v);
    static Value make_uint(uint64_t v);
    static Value make_float(double v);
    static Value make_string(std::string s);
    static Value make_array(std::vector<Value> items = {});
    static Value make_object(std::vector<std::pair<std::string, Value>> members = {});
};

// Parses one JSON document. Refuses a BOM, comments, trailing commas, trailing text, ill-formed
// UTF-8 and nesting deeper than 128.
tl::expected<Value, Error> parse(std::string_view text);

// Conversions for values that are built or merged in memory (merge patches, replies).
Value from_nlohmann(const nlohmann::json& value);
nlohmann::json to_nlohmann(const Value& value);

// ---- Reading records and typed values -------------------------------------------------------
//
// The error texts follow one pattern that names what was found and what was expected, e.g.
//   invalid type: string "x", expected u32
//   invalid value: integer `70000`, expected u16
//   unknown variant `Quit`, expected `tray` or `quit`
//   missing field `at`          duplicate field `general`
//   invalid length 15, expected struct Settings with 14 elements

std::string describe_unexpected(const Value& value);
Error invalid_type(const Value& value, std::string_view expected);
Error invalid_value(const Value& value, std::string_view expected);
Error invalid_length(size_t length, std::string_view expected, Position at);
Error unknown_variant(const Value& value, std::string_view found,
                      std::span<const std::string_view> names);
Error missing_field(std::string_view key, Position at);
Error duplicate_field(std::string_view key, Position at);
Error custom_error(std::string message, Position at);

tl::expected<bool, Error> read_bool(const Value& value);
tl::expected<uint8_t, Error> read_u8(const Value& value);
tl::expected<uint16_t, Error> read_u16(const Value& value);
tl::expected<uint32_t, Error> read_u32(const Value& value);
tl::expected<uint64_t, Error> read_u64(const Value& value);
tl::expected<int32_t, Error> read_i32(const Value& value);
tl::expected<int64_t, Error> read_i64(const Value& value);
// Any JSON number; integers are converted.
tl::expected<float, Error> read_f32(const Value& value);
tl::expected<double, Error> read_f64(const Value& value);
tl::expected<std::string, Error> read_string(const Value& value);
// A name from the list, or a one-key object {"name": null}. Returns the index.
tl::expected<size_t, Error> read_enum(const Value& value, std::string_view enum_name,
                                      std::span<const std::string_view> names);
// An object whose values are all strings; a repeated key takes the later value.
tl::expected<std::map<std::string, std::string>, Error> read_string_map(const Value& value);
// An array whose items are all strings.
tl::expected<std::vector<std::string>, Error> read_string_list(const Value& value);
// A string holding an RFC 3339 date and time with any offset, converted to UTC.
tl::expected<util::SysTime, Error> read_timestamp(const Value& value);

// One field of a record: its key and how to read its value into the record being built.
struct Field {
    std::string_view key;
    std::function<tl::expected<void, Error>(const Value&)> read;
    bool required = false;  // a missing required key is refused with "missing field"
};

// A field whose value `read` (Value -> expected<T, Error>) turns into `target`.
template <typename T, typename Read>
Field field_into(std::string_view key, T& target, Read read, bool required = false) {
    return Field{key,
                 [&target, read](const Value& value) -> tl::expected<void, Error> {
                     auto result = read(value);
                     if (!result) return tl::unexpected(result.error());
                     target = std::move(*result);
                     return {};
                 },
                 required};
}

// Reads a record from an object (unknown keys skipped, repeated known keys refused) or from an
// array of its fields in declaration order (extra elements refused; fewer than `min_elements`
// refused). Fields that are not given keep whatever the caller put there first (its defaults).
tl::expected<void, Error> read_record(const Value& value, std::string_view record_name,
                                      std::span<const Field> fields, size_t min_elements = 0);

// Helper for optional fields: null gives nothing, anything else goes to `read`.
template <typename T, typename Reader>
tl::expected<std::optional<T>, Error> read_optional(const Value& value, Reader&& read) {
    if (value.is_null()) return std::optional<T>{};
    auto result = read(value);
    if (!result) return tl::unexpected(result.error());
    return std::optional<T>{std::move(*result)};
}

}  // namespace corvyn::json
