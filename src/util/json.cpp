/*
 * Parses JSON text into Corvyn's own Value tree, recording the line and column where each value
 * ends, and reads Values into typed results with positioned error messages. Parsing drives
 * nlohmann's SAX parser over a CountingIterator that keeps a shared cursor just past the last byte
 * read; the Builder's callbacks read that cursor, turn it into a Position through a Locator, and
 * assemble containers on a stack with pending object keys. parse wraps the SAX run, refusing a
 * leading byte order mark and any NUL byte or unread text. The read_* functions check a Value's
 * kind and range, and from_nlohmann and to_nlohmann convert between the two trees.
 */
#include "util/json.h"
#include "util/json_positions.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace corvyn::json {

namespace {

// Builder::open refuses a container once this many are open, so 128 nested arrays or objects are
// accepted and the 129th fails with "recursion limit exceeded".
constexpr size_t kMaxDepth = 128;

// Line and column (1-based) of byte offsets. Values are located in the order they end, so each
// look-up scans only the bytes after the previous one and a whole document costs one pass.
thread_local std::size_t position_bytes = 0;

class Locator {
public:
    explicit Locator(std::string_view text) : text_(text) {}

    Position at(size_t offset) {
        if (offset > text_.size()) offset = text_.size();
        // An offset behind scanned_ but still on the current line needs no rescan, because its
        // column depends only on line_start_; only going back before that line restarts from byte
        // 0.
        if (offset < scanned_ && offset < line_start_) {
            // Behind a line already passed: count again from the start.
            scanned_ = 0;
            line_ = 1;
            line_start_ = 0;
        }
        // Adds only the newly covered bytes to the thread's running total, so after a reset the
        // rescanned bytes are counted again.
        if (scanned_ < offset) position_bytes += offset - scanned_;
        while (scanned_ < offset) {
            // The search stops before offset, so a newline byte at offset itself is reported on
            // the line it ends.
            const void* found = std::memchr(text_.data() + scanned_, '\n', offset - scanned_);
            if (!found) {
                scanned_ = offset;
                break;
            }
            ++line_;
            line_start_ = static_cast<size_t>(static_cast<const char*>(found) - text_.data()) + 1;
            scanned_ = line_start_;
        }
        return Position{line_, static_cast<uint32_t>(offset - line_start_ + 1)};
    }

private:
    std::string_view text_;
    size_t scanned_ = 0;     // bytes before this one have been counted
    uint32_t line_ = 1;      // line of the byte at `scanned_`
    size_t line_start_ = 0;  // offset of that line's first byte
};

// An input iterator that publishes how far the parser has read, so the SAX handler knows where
// each value ends.
struct CountingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The parser detects end of input by comparing this pointer with the end iterator's.
    const char* at = nullptr;
    // Shared with the Builder: every increment writes the new position here, so during a SAX
    // callback the cursor is one past the last byte the lexer consumed.
    const char** cursor = nullptr;

    reference operator*() const { return *at; }
    CountingIterator& operator++() {
        ++at;
        *cursor = at;
        return *this;
    }
    // Advances through the prefix form, so both increments keep the shared cursor current.
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    // Equality compares positions only; the cursor pointer plays no part.
    bool operator==(const CountingIterator& other) const { return at == other.at; }
    bool operator!=(const CountingIterator& other) const { return at != other.at; }
};

// Receives nlohmann's SAX events and builds the Value tree: scalars and finished containers go
// through add, which sets their end position and attaches them to the innermost open container or
// makes them the root. A callback returning false stops the parse, and error_ then holds the
// reason when one was recorded.
class Builder : public nlohmann::json_sax<nlohmann::json> {
public:
    Builder(std::string_view text, const char** cursor)
        : text_(text), cursor_(cursor), locator_(text) {}

    bool null() override { return add(Value::make_null(), false); }
    bool boolean(bool v) override { return add(Value::make_bool(v), false); }
    bool number_integer(number_integer_t v) override {
        Value value = Value::make_int(v);
        return add(std::move(value), true);
    }
    bool number_unsigned(number_unsigned_t v) override {
        return add(Value::make_uint(v), true);
    }
    // nlohmann reports integers beyond both 64-bit ranges as floats, so the raw text tells them
    // apart: 18446744073709551616 has no '.', 'e' or 'E' and becomes an oversized Integer that
    // read_integer refuses, while 1.5e3 stays a Float.
    bool number_float(number_float_t v, const string_t& raw) override {
        Value value;
        if (raw.find_first_of(".eE") == std::string::npos) {
            // An integer literal beyond 64 bits: keep it an integer so width checks refuse it.
            value.kind = Kind::Integer;
            value.oversized = true;
            value.negative = !raw.empty() && raw[0] == '-';
        } else {
            value.kind = Kind::Float;
        }
        // number keeps the approximate double; text keeps the literal for describe_unexpected.
        value.number = v;
        value.text = raw;
        return add(std::move(value), true);
    }
    bool string(string_t& v) override { return add(Value::make_string(std::move(v)), false); }
    // Refusing here stops the parse without setting error_, so parse reports plain "invalid JSON".
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Value::make_object()); }
    // Keys wait on a stack because a member's value may be a container: the key is pushed now and
    // popped by add only once its value, perhaps a whole nested object with its own keys, is
    // complete.
    bool key(string_t& k) override {
        pending_keys_.push_back(std::move(k));
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value::make_array()); }
    bool end_array() override { return close(); }
    // position counts bytes read, so position - 1 is the offset of the offending byte; a position
    // of 0, nothing read, maps to offset 0.
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        std::string message = ex.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
        auto colon = message.find(": ");
        if (colon != std::string::npos) message = message.substr(colon + 2);
        auto last_read = message.find("; last read:");
        if (last_read != std::string::npos) message.erase(last_read);
        size_t offset = position == 0 ? 0 : position - 1;
        error_ = Error{message, locator_.at(offset)};
        return false;
    }

    Value take_root() { return std::move(root_); }
    const std::optional<Error>& error() const { return error_; }

private:
    // Offset of the last byte of the value just reported. For strings, literals and closing
    // brackets the cursor is one past that byte, but a number is reported only after the byte
    // following it was read. In "[12]" the cursor after 12 is 4 and byte 3 is ']', so offset steps
    // back to 3 and the position names byte 2, the '2'.
    Position end_position(bool numeric) {
        size_t offset = static_cast<size_t>(*cursor_ - text_.data());
        // Numbers are only known to end when the next byte was read.
        if (numeric && offset > 0 && offset <= text_.size()) {
            char c = text_[offset - 1];
            bool part = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' ||
                        c == '-';
            if (!part) --offset;
        }
        return locator_.at(offset == 0 ? 0 : offset - 1);
    }

    // With no open container the value becomes the root; inside an object it pairs with the most
    // recent pending key.
    bool add(Value value, bool numeric) {
        value.position = end_position(numeric);
        if (stack_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Value& parent = stack_.back();
        if (parent.kind == Kind::Array) {
            parent.items.push_back(std::move(value));
        } else {
            parent.members.emplace_back(std::move(pending_keys_.back()), std::move(value));
            pending_keys_.pop_back();
        }
        return true;
    }

    // The depth check comes before the push, and its error names the byte that opened the refused
    // container.
    bool open(Value container) {
        if (stack_.size() >= kMaxDepth) {
            size_t offset = static_cast<size_t>(*cursor_ - text_.data());
            error_ = Error{"recursion limit exceeded", locator_.at(offset ? offset - 1 : 0)};
            return false;
        }
        stack_.push_back(std::move(container));
        return true;
    }

    // The finished container is attached like a scalar, taking its closing bracket as its end
    // position.
    bool close() {
        Value done = std::move(stack_.back());
        stack_.pop_back();
        return add(std::move(done), false);
    }

    std::string_view text_;
    const char** cursor_;
    Locator locator_;
    // Containers still open, innermost last.
    std::vector<Value> stack_;
    std::vector<std::string> pending_keys_;
    Value root_;
    // Set only by parse_error and the depth check; other refusals leave it empty.
    std::optional<Error> error_;
};

// Joins names as backticked alternatives: one alone, two as "`a` or `b`", three or more as "`a`,
// `b`, or `c`"; no names give an empty string.
std::string quote_names(std::span<const std::string_view> names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += (i + 1 == names.size()) ? (names.size() == 2 ? " or " : ", or ") : ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

// Range-checks an Integer against T from its sign and magnitude, never from the double, so every
// 64-bit value is judged exactly. A non-integer is a type error; an oversized literal, a negative
// for an unsigned T, or an out-of-range magnitude is a value error.
template <typename T>
tl::expected<T, Error> read_integer(const Value& value, std::string_view type_name) {
    if (value.kind != Kind::Integer) return tl::unexpected(invalid_type(value, type_name));
    if (value.oversized) return tl::unexpected(invalid_value(value, type_name));
    if (value.negative) {
        if constexpr (std::is_unsigned_v<T>) {
            return tl::unexpected(invalid_value(value, type_name));
        } else {
            // magnitude of the most negative T is max+1
            if (value.magnitude > static_cast<uint64_t>(std::numeric_limits<T>::max()) + 1)
                return tl::unexpected(invalid_value(value, type_name));
            // A magnitude of exactly max + 1 is T's minimum, returned directly because for int64_t
            // that magnitude, 9223372036854775808, does not fit int64_t and could not be negated
            // below.
            if (value.magnitude == static_cast<uint64_t>(std::numeric_limits<T>::max()) + 1)
                return std::numeric_limits<T>::min();
            return static_cast<T>(-static_cast<int64_t>(value.magnitude));
        }
    }
    if (value.magnitude > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return tl::unexpected(invalid_value(value, type_name));
    return static_cast<T>(value.magnitude);
}

}  // namespace

// A missing position, or one whose line is 0, leaves the message without "at line … column …".
std::string Error::text() const {
    if (!position || position->line == 0) return message;
    return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

// Searches from the end, so a repeated key finds its last occurrence: {"a":1,"a":2} gives 2.
const Value* Value::find(std::string_view key) const {
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->first == key) return &it->second;
    return nullptr;
}

Value Value::make_null() { return Value{}; }
Value Value::make_bool(bool b) {
    Value v;
    v.kind = Kind::Bool;
    v.boolean = b;
    return v;
}
Value Value::make_int(int64_t i) {
    Value v;
    v.kind = Kind::Integer;
    v.negative = i < 0;
    // Computing -(i + 1) first avoids overflow for INT64_MIN: -(INT64_MIN + 1) is INT64_MAX, and
    // adding one in unsigned arithmetic gives 2^63.
    v.magnitude = i < 0 ? static_cast<uint64_t>(-(i + 1)) + 1 : static_cast<uint64_t>(i);
    v.number = static_cast<double>(i);
    return v;
}
Value Value::make_uint(uint64_t u) {
    Value v;
    v.kind = Kind::Integer;
    v.magnitude = u;
    v.number = static_cast<double>(u);
    return v;
}
Value Value::make_float(double d) {
    Value v;
    v.kind = Kind::Float;
    v.number = d;
    return v;
}
Value Value::make_string(std::string s) {
    Value v;
    v.kind = Kind::String;
    v.text = std::move(s);
    return v;
}
Value Value::make_array(std::vector<Value> items) {
    Value v;
    v.kind = Kind::Array;
    v.items = std::move(items);
    return v;
}
Value Value::make_object(std::vector<std::pair<std::string, Value>> members) {
    Value v;
    v.kind = Kind::Object;
    v.members = std::move(members);
    return v;
}

// The counter is thread_local, so this is the total for the calling thread only; nothing in this
// file resets it.
std::size_t position_bytes_scanned() { return position_bytes; }

tl::expected<Value, Error> parse(std::string_view text) {
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
        return tl::unexpected(Error{"a byte order mark is not allowed", Position{1, 1}});
    }
    // Starts at the first byte and is advanced by the iterators as the parser reads; the Builder
    // reads it through its pointer.
    const char* cursor = text.data();
    Builder builder(text, &cursor);
    CountingIterator first{text.data(), &cursor};
    CountingIterator last{text.data() + text.size(), &cursor};
    bool ok = false;
    // Exceptions escaping the parse or the Builder's callbacks become an Error placed at the end
    // of the text.
    try {
        ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                       /*strict=*/true, /*ignore_comments=*/false);
    } catch (const std::exception& ex) {
        return tl::unexpected(Error{ex.what(), Locator(text).at(text.size())});
    }
    // A refusal that recorded no error is reported as "invalid JSON" at the end of the text.
    if (!ok) {
        if (builder.error()) return tl::unexpected(*builder.error());
        return tl::unexpected(Error{"invalid JSON", Locator(text).at(text.size())});
    }
    // The lexer takes a NUL byte for the end of input, so a document may look whole while text
    // follows it. No NUL belongs in JSON text: the first one is where the parser stopped.
    if (const void* nul = std::memchr(text.data(), '\0', text.size()); nul || cursor != last.at) {
        // With no NUL, the cursor stopped short of the end, and the error is placed where reading
        // stopped.
        size_t offset = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text.data())
                            : static_cast<size_t>(cursor - text.data());
        return tl::unexpected(Error{"syntax error while parsing value - unexpected NUL byte; expected end of input",
                                    Locator(text).at(offset)});
    }
    return builder.take_root();
}

// Values built here carry no position, as there is no source text; members follow the iteration
// order of nlohmann's object, which for nlohmann::json is sorted by key.
Value from_nlohmann(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return Value::make_null();
        case nlohmann::json::value_t::boolean: return Value::make_bool(value.get<bool>());
        case nlohmann::json::value_t::number_integer:
            return Value::make_int(value.get<int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return Value::make_uint(value.get<uint64_t>());
        case nlohmann::json::value_t::number_float: return Value::make_float(value.get<double>());
        case nlohmann::json::value_t::string: return Value::make_string(value.get<std::string>());
        case nlohmann::json::value_t::array: {
            std::vector<Value> items;
            items.reserve(value.size());
            for (const auto& item : value) items.push_back(from_nlohmann(item));
            return Value::make_array(std::move(items));
        }
        case nlohmann::json::value_t::object: {
            std::vector<std::pair<std::string, Value>> members;
            members.reserve(value.size());
            for (const auto& [k, v] : value.items()) members.emplace_back(k, from_nlohmann(v));
            return Value::make_object(std::move(members));
        }
        // The remaining kinds, binary and discarded, become null.
        default: return Value::make_null();
    }
}

// Oversized integers come back as their approximate double, losing the literal, and repeated
// object keys collapse with the last assignment winning.
nlohmann::json to_nlohmann(const Value& value) {
    switch (value.kind) {
        case Kind::Null: return nullptr;
        case Kind::Bool: return value.boolean;
        case Kind::Integer:
            if (value.oversized) return value.number;
            if (value.negative) {
                // -9223372036854775808 has no positive counterpart: negate in unsigned arithmetic.
                constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
                // A negative magnitude beyond 2^63 has no int64_t form, so it becomes a negative
                // double.
                if (value.magnitude > kMinMagnitude) return -static_cast<double>(value.magnitude);
                // 0 - magnitude wraps modulo 2^64 and the cast yields the negative value;
                // magnitude 2^63 gives INT64_MIN.
                return static_cast<int64_t>(uint64_t{0} - value.magnitude);
            }
            return value.magnitude;
        case Kind::Float: return value.number;
        case Kind::String: return value.text;
        case Kind::Array: {
            nlohmann::json out = nlohmann::json::array();
            for (const auto& item : value.items) out.push_back(to_nlohmann(item));
            return out;
        }
        case Kind::Object: {
            nlohmann::json out = nlohmann::json::object();
            for (const auto& [k, v] : value.members) out[k] = to_nlohmann(v);
            return out;
        }
    }
    return nullptr;
}

// Oversized integers and floats repeat their literal text, so the message shows what the document
// said; a float without text, as make_float builds, prints its double.
std::string describe_unexpected(const Value& value) {
    switch (value.kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return fmt::format("boolean `{}`", value.boolean ? "true" : "false");
        case Kind::Integer:
            if (value.oversized) return fmt::format("integer `{}`", value.text);
            return value.negative ? fmt::format("integer `-{}`", value.magnitude)
                                  : fmt::format("integer `{}`", value.magnitude);
        case Kind::Float:
            return fmt::format("floating point `{}`", value.text.empty()
                                                          ? fmt::format("{}", value.number)
                                                          : value.text);
        case Kind::String: return fmt::format("string \"{}\"", value.text);
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "value";
}

// A type error means the wrong kind of value; invalid_value below means the right kind with a
// value out of range or not allowed.
Error invalid_type(const Value& value, std::string_view expected) {
    return Error{fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected),
                 value.position};
}

Error invalid_value(const Value& value, std::string_view expected) {
    return Error{fmt::format("invalid value: {}, expected {}", describe_unexpected(value), expected),
                 value.position};
}

Error invalid_length(size_t length, std::string_view expected, Position at) {
    return Error{fmt::format("invalid length {}, expected {}", length, expected), at};
}

Error unknown_variant(const Value& value, std::string_view found,
                      std::span<const std::string_view> names) {
    return Error{fmt::format("unknown variant `{}`, expected {}", found, quote_names(names)),
                 value.position};
}

Error missing_field(std::string_view key, Position at) {
    return Error{fmt::format("missing field `{}`", key), at};
}

Error duplicate_field(std::string_view key, Position at) {
    return Error{fmt::format("duplicate field `{}`", key), at};
}

Error custom_error(std::string message, Position at) { return Error{std::move(message), at}; }

tl::expected<bool, Error> read_bool(const Value& value) {
    if (value.kind != Kind::Bool) return tl::unexpected(invalid_type(value, "a boolean"));
    return value.boolean;
}

tl::expected<uint8_t, Error> read_u8(const Value& v) { return read_integer<uint8_t>(v, "u8"); }
tl::expected<uint16_t, Error> read_u16(const Value& v) { return read_integer<uint16_t>(v, "u16"); }
tl::expected<uint32_t, Error> read_u32(const Value& v) { return read_integer<uint32_t>(v, "u32"); }
tl::expected<uint64_t, Error> read_u64(const Value& v) { return read_integer<uint64_t>(v, "u64"); }
tl::expected<int32_t, Error> read_i32(const Value& v) { return read_integer<int32_t>(v, "i32"); }
tl::expected<int64_t, Error> read_i64(const Value& v) { return read_integer<int64_t>(v, "i64"); }

tl::expected<double, Error> read_f64(const Value& value) {
    if (!value.is_number()) return tl::unexpected(invalid_type(value, "f64"));
    return value.number;
}

tl::expected<float, Error> read_f32(const Value& value) {
    if (!value.is_number()) return tl::unexpected(invalid_type(value, "f32"));
    return static_cast<float>(value.number);
}

tl::expected<std::string, Error> read_string(const Value& value) {
    if (value.kind != Kind::String) return tl::unexpected(invalid_type(value, "a string"));
    return value.text;
}

// Accepts a unit variant as a bare string, "Red", or as a one-key object with a null value,
// {"Red":null}, and returns the name's index in names; any other kind is a type error naming
// enum_name.
tl::expected<size_t, Error> read_enum(const Value& value, std::string_view enum_name,
                                      std::span<const std::string_view> names) {
    auto lookup = [&](const std::string& name, const Value& at) -> tl::expected<size_t, Error> {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return i;
        return tl::unexpected(unknown_variant(at, name, names));
    };
    if (value.kind == Kind::String) return lookup(value.text, value);
    if (value.kind == Kind::Object) {
        if (value.members.size() != 1)
            return tl::unexpected(invalid_value(value, fmt::format("map with a single key")));
        const auto& [name, inner] = value.members.front();
        auto index = lookup(name, value);
        if (!index) return index;
        // The name is checked before the payload, so an unknown name is reported even when the
        // payload is not null.
        if (!inner.is_null()) return tl::unexpected(invalid_type(inner, "unit variant"));
        return index;
    }
    return tl::unexpected(invalid_type(value, fmt::format("enum {}", enum_name)));
}

// A repeated object key keeps its last value, but every value must still be a string; the first
// that is not ends the read.
tl::expected<std::map<std::string, std::string>, Error> read_string_map(const Value& value) {
    if (value.kind != Kind::Object) return tl::unexpected(invalid_type(value, "a map"));
    std::map<std::string, std::string> out;
    for (const auto& [key, item] : value.members) {
        auto text = read_string(item);
        if (!text) return tl::unexpected(text.error());
        out[key] = std::move(*text);
    }
    return out;
}

tl::expected<std::vector<std::string>, Error> read_string_list(const Value& value) {
    if (value.kind != Kind::Array) return tl::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    out.reserve(value.items.size());
    for (const auto& item : value.items) {
        auto text = read_string(item);
        if (!text) return tl::unexpected(text.error());
        out.push_back(std::move(*text));
    }
    return out;
}

// The string is parsed as RFC 3339 by util::parse_rfc3339, whose error text becomes the message at
// the string's position.
tl::expected<util::SysTime, Error> read_timestamp(const Value& value) {
    auto text = read_string(value);
    if (!text) return tl::unexpected(text.error());
    auto time = util::parse_rfc3339(*text);
    if (!time) return tl::unexpected(custom_error(time.error(), value.position));
    return *time;
}

// Reads a struct given as an object keyed by field name or as an array in field order; each
// Field's read callback takes its value, and the first failure is returned. Unknown keys are
// ignored, a known key seen twice is a duplicate field at the repeat, and a required field never
// seen is a missing field at the object's position.
tl::expected<void, Error> read_record(const Value& value, std::string_view record_name,
                                      std::span<const Field> fields, size_t min_elements) {
    if (value.kind == Kind::Object) {
        std::vector<bool> seen(fields.size(), false);
        for (const auto& [key, item] : value.members) {
            for (size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].key != key) continue;
                if (seen[i]) return tl::unexpected(duplicate_field(key, item.position));
                seen[i] = true;
                if (auto result = fields[i].read(item); !result) return result;
                break;
            }
        }
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].required && !seen[i])
                return tl::unexpected(missing_field(fields[i].key, value.position));
        return {};
    }
    if (value.kind == Kind::Array) {
        auto expected = fmt::format("struct {} with {} elements", record_name, fields.size());
        // An array may omit trailing fields but must hold at least min_elements and at most one
        // item per field: with 3 fields and min_elements 2, 2 or 3 items pass. The required flags
        // are not consulted for arrays.
        if (value.items.size() > fields.size() || value.items.size() < min_elements)
            return tl::unexpected(invalid_length(value.items.size(), expected, value.position));
        for (size_t i = 0; i < value.items.size(); ++i)
            if (auto result = fields[i].read(value.items[i]); !result) return result;
        return {};
    }
    return tl::unexpected(invalid_type(value, fmt::format("struct {}", record_name)));
}

}  // namespace corvyn::json
