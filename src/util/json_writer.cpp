/*
 * Builds JSON text in one string through a Writer that tracks open containers on a stack of
 * frames. Every value call first goes through before_value, which places the comma and, in pretty
 * style, the newline and indent. key sets a flag so that the value after it stays on the same line
 * with no comma. The value overloads walk a parsed Value or an nlohmann::json tree and drive the
 * same calls. Each write_* function wraps one such walk and takes the finished text.
 */
#include "util/json_writer.h"

#include <fmt/format.h>

#include <cmath>

#include "util/text.h"

namespace corvyn::json {

namespace {

// Adds ".0" when fmt's shortest text has no point or exponent, so a whole float reads back as a
// fraction. For example, 3 gives "3.0", while "0.5" and "1e+20" are left as they are.
std::string with_point(std::string text) {
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string format_f32(float value) {
    if (!std::isfinite(value)) return "null";
    return with_point(fmt::format("{}", value));
}

std::string format_f64(double value) {
    if (!std::isfinite(value)) return "null";
    return with_point(fmt::format("{}", value));
}

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // Strings reaching the writer are UTF-8; anything ill-formed is replaced rather than written.
    std::string repaired;
    if (!util::is_valid_utf8(text)) {
        repaired = util::utf8_lossy(text);
        text = repaired;
    }
    // Bytes from run_start up to the current byte need no escape and are appended in one piece
    // when an escape or the end is reached. Bytes at or above 0x20 pass unchanged, so multi-byte
    // UTF-8 sequences and 0x7F are written raw.
    size_t run_start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run_start, i - run_start));
        run_start = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    out.append(text.substr(run_start));
    out += '"';
}

Writer::Writer(Style style, int base_indent) : style_(style), base_indent_(base_indent) {}

// Indents two spaces per level, counted from base_indent_. With base_indent_ 1 at level 2, it
// writes a newline and 6 spaces.
void Writer::newline_indent(int level) {
    out_ += '\n';
    out_.append(static_cast<size_t>(2 * (base_indent_ + level)), ' ');
}

// Runs before every value and key. Right after a key it only clears the flag, and at the top level
// there is nothing to separate. Inside a container it writes a comma unless this is the first
// entry, marks the frame non-empty and, in pretty style, moves to a new line one level deeper than
// the container.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (frames_.empty()) return;
    Frame& frame = frames_.back();
    if (!frame.empty) out_ += ',';
    frame.empty = false;
    if (style_ == Style::Pretty) newline_indent(static_cast<int>(frames_.size()));
}

Writer& Writer::begin_object() {
    before_value();
    out_ += '{';
    frames_.push_back({true});
    return *this;
}

// The frame is popped before indenting so the closing brace lines up with the parent's level. A
// frame that saw no entry gets no newline, which yields "{}". Needs a matching begin_object.
Writer& Writer::end_object() {
    bool empty = frames_.back().empty;
    frames_.pop_back();
    if (style_ == Style::Pretty && !empty) newline_indent(static_cast<int>(frames_.size()));
    out_ += '}';
    return *this;
}

Writer& Writer::begin_array() {
    before_value();
    out_ += '[';
    frames_.push_back({false});
    return *this;
}

Writer& Writer::end_array() {
    bool empty = frames_.back().empty;
    frames_.pop_back();
    if (style_ == Style::Pretty && !empty) newline_indent(static_cast<int>(frames_.size()));
    out_ += ']';
    return *this;
}

// Keys go through before_value like values, so commas and indents fall before the key; after_key_
// then makes the following value skip them.
Writer& Writer::key(std::string_view name) {
    before_value();
    append_escaped(out_, name);
    out_ += style_ == Style::Pretty ? ": " : ":";
    after_key_ = true;
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

Writer& Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}

Writer& Writer::integer(int64_t value) {
    before_value();
    out_ += fmt::format("{}", value);
    return *this;
}

Writer& Writer::unsigned_integer(uint64_t value) {
    before_value();
    out_ += fmt::format("{}", value);
    return *this;
}

Writer& Writer::f32(float value) {
    before_value();
    out_ += format_f32(value);
    return *this;
}

Writer& Writer::f64(double value) {
    before_value();
    out_ += format_f64(value);
    return *this;
}

Writer& Writer::string(std::string_view value) {
    before_value();
    append_escaped(out_, value);
    return *this;
}

// The text is appended unchanged after the usual separator, so its own inner lines are not
// re-indented.
Writer& Writer::raw(std::string_view json_text) {
    before_value();
    out_ += json_text;
    return *this;
}

Writer& Writer::value(const Value& v) {
    switch (v.kind) {
        case Kind::Null: return null();
        case Kind::Bool: return boolean(v.boolean);
        case Kind::Integer:
            if (v.oversized) return raw(v.text);
            // Written straight from sign and magnitude with no conversion to int64_t, so the
            // magnitude 9223372036854775808 of i64's minimum comes out exactly.
            if (v.negative) {
                before_value();
                out_ += fmt::format("-{}", v.magnitude);
                return *this;
            }
            return unsigned_integer(v.magnitude);
        case Kind::Float: return f64(v.number);
        case Kind::String: return string(v.text);
        case Kind::Array:
            begin_array();
            for (const auto& item : v.items) value(item);
            return end_array();
        case Kind::Object:
            begin_object();
            for (const auto& [k, item] : v.members) {
                key(k);
                value(item);
            }
            return end_object();
    }
    return *this;
}

Writer& Writer::value(const nlohmann::json& v) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
        // Discarded and binary values have no JSON text here and are written as null.
        case T::null:
        case T::discarded: return null();
        case T::boolean: return boolean(v.get<bool>());
        case T::number_integer: return integer(v.get<int64_t>());
        case T::number_unsigned: return unsigned_integer(v.get<uint64_t>());
        case T::number_float: return f64(v.get<double>());
        case T::string: return string(v.get_ref<const std::string&>());
        case T::array:
            begin_array();
            for (const auto& item : v) value(item);
            return end_array();
        case T::object:
            begin_object();
            // nlohmann::json's default object keeps keys in a std::map, so keys come out sorted
            // rather than in insertion order.
            for (const auto& [k, item] : v.items()) {
                key(k);
                value(item);
            }
            return end_object();
        case T::binary: return null();
    }
    return *this;
}

// Each write_* function builds a fresh writer with no base indent, writes one value and moves the
// text out.
std::string write_compact(const Value& value) {
    Writer w(Writer::Style::Compact);
    w.value(value);
    return w.take();
}

std::string write_pretty(const Value& value) {
    Writer w(Writer::Style::Pretty);
    w.value(value);
    return w.take();
}

std::string write_compact(const nlohmann::json& value) {
    Writer w(Writer::Style::Compact);
    w.value(value);
    return w.take();
}

std::string write_pretty(const nlohmann::json& value) {
    Writer w(Writer::Style::Pretty);
    w.value(value);
    return w.take();
}

}  // namespace corvyn::json
