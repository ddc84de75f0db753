#include "shell/page_bridge.h"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "core/logging.h"
#include "util/json.h"
#include "util/json_writer.h"
#include "util/text.h"

namespace corvyn::shell {
namespace {

const core::Logger log{"corvyn::shell::page"};

constexpr uint64_t kMaxSafeInteger = (uint64_t{1} << 53) - 1;

constexpr size_t kMaxDepth = 128;

// Reads JSON text for its shape only: no values are built, nothing is allocated.
class Shape {
public:
    explicit Shape(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // One value and nothing after it but white space, by the rules json::parse applies: UTF-8,
    // no byte order mark, escapes that make whole characters, nesting at most 128 deep.
    bool one_value() {
        std::array<char, kMaxDepth> open{};  // '{' or '[' of each container entered
        size_t depth = 0;
        skip_space();
        for (;;) {
            // A value (or an empty container), at p_.
            if (p_ == end_) return false;
            const char c = *p_;
            if (c == '{' || c == '[') {
                if (depth == kMaxDepth) return false;
                open[depth++] = c;
                ++p_;
                skip_space();
                if (p_ < end_ && *p_ == (c == '{' ? '}' : ']')) {
                    ++p_;
                    --depth;
                } else {
                    if (c == '{' && !key()) return false;
                    continue;
                }
            } else if (!scalar()) {
                return false;
            }
            // After a value: close what ends here, then the next item or the end of the text.
            for (;;) {
                skip_space();
                if (depth == 0) return p_ == end_;
                if (p_ == end_) return false;
                if (*p_ == (open[depth - 1] == '{' ? '}' : ']')) {
                    ++p_;
                    --depth;
                    continue;
                }
                if (*p_ != ',') return false;
                ++p_;
                skip_space();
                if (open[depth - 1] == '{' && !key()) return false;
                break;
            }
        }
    }

private:
    void skip_space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    bool take(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    // A member's key and its colon, leaving p_ at the value.
    bool key() {
        if (p_ == end_ || *p_ != '"' || !string()) return false;
        skip_space();
        if (!take(':')) return false;
        skip_space();
        return true;
    }

    bool scalar() {
        switch (*p_) {
            case '"': return string();
            case 't': return word("true");
            case 'f': return word("false");
            case 'n': return word("null");
            default: return number();
        }
    }

    bool word(std::string_view w) {
        if (static_cast<size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w)
            return false;
        p_ += w.size();
        return true;
    }

    size_t digits() {
        const char* start = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        return static_cast<size_t>(p_ - start);
    }

    bool number() {
        take('-');
        if (!take('0') && digits() == 0) return false;
        if (take('.') && digits() == 0) return false;
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (digits() == 0) return false;
        }
        return true;
    }

    // Four hex digits after "\u".
    std::optional<unsigned> hex4() {
        if (end_ - p_ < 4) return std::nullopt;
        unsigned value = 0;
        for (int i = 0; i < 4; ++i, ++p_) {
            char c = *p_;
            unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                             : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                             : c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                                    : 16u;
            if (digit == 16) return std::nullopt;
            value = value * 16 + digit;
        }
        return value;
    }

    bool string() {
        ++p_;  // the opening quote
        while (p_ < end_) {
            const auto c = static_cast<unsigned char>(*p_++);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (p_ == end_) return false;
            switch (*p_++) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
                case 'u': {
                    auto unit = hex4();
                    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
                    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
                        // A high surrogate stands only before a low one.
                        if (!take('\\') || !take('u')) return false;
                        auto low = hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
                    }
                    break;
                }
                default: return false;
            }
        }
        return false;
    }

    const char* p_;
    const char* end_;
};

// JSON is also script, so a well-formed value can be written into script as it is. Checking the
// shape is enough for that; replies and events can be large, so nothing is built from them.
bool well_formed(std::string_view json_text) {
    return util::is_valid_utf8(json_text) && Shape(json_text).one_value();
}

}  // namespace

tl::expected<PageMessage, PageMessageError> parse_page_message(std::string_view json_text) {
    auto parsed = json::parse(json_text);
    if (!parsed) return tl::unexpected(PageMessageError{{}, "invalid message: " + parsed.error().text()});
    const json::Value& message = *parsed;
    if (!message.is_object())
        return tl::unexpected(PageMessageError{{}, "invalid message: expected an object"});

    PageMessage out;
    if (const auto* id = message.find("id"); id && !id->is_null()) {
        if (id->kind != json::Kind::Integer || id->negative || id->oversized ||
            id->magnitude == 0 || id->magnitude > kMaxSafeInteger)
            return tl::unexpected(
                PageMessageError{{}, "invalid message: id must be a positive integer"});
        out.id = id->magnitude;
    }
    const auto* cmd = message.find("cmd");
    if (!cmd || !cmd->is_string() || cmd->text.empty())
        return tl::unexpected(PageMessageError{out.id, "invalid message: cmd must be a command name"});
    out.cmd = cmd->text;
    const auto* args = message.find("args");
    if (!args || args->is_null()) {
        out.args_json = "{}";
    } else if (args->is_object()) {
        out.args_json = json::write_compact(*args);
    } else {
        return tl::unexpected(PageMessageError{out.id, "invalid message: args must be an object"});
    }
    return out;
}

std::string js_string_literal(std::string_view text) {
    std::string out;
    json::append_escaped(out, text);
    // Line and paragraph separators end a line in older script engines; "</" is harmless here but
    // escaping it keeps the text safe anywhere script text may be embedded.
    std::string safe;
    safe.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        if (out.compare(i, 3, "\xE2\x80\xA8") == 0) {
            safe += "\\u2028";
            i += 2;
        } else if (out.compare(i, 3, "\xE2\x80\xA9") == 0) {
            safe += "\\u2029";
            i += 2;
        } else if (out[i] == '<' && i + 1 < out.size() && out[i + 1] == '/') {
            safe += "<\\/";
            ++i;
        } else {
            safe += out[i];
        }
    }
    return safe;
}

std::string reply_script(uint64_t id, bool ok, std::string_view value_json) {
    std::string value(value_json);
    if (!well_formed(value_json)) {
        log.error("A reply to the page wasn't valid JSON and was replaced by a failure");
        ok = false;
        value = js_string_literal("the reply couldn't be delivered");
    }
    return fmt::format("window.{}.reply({}, {}, {});", kPageGlobal, id, ok ? "true" : "false", value);
}

std::optional<std::string> event_script(std::string_view name, std::string_view payload_json) {
    if (!well_formed(payload_json)) {
        log.error("The event {} carried a payload that isn't valid JSON; it wasn't sent", name);
        return std::nullopt;
    }
    return fmt::format("window.{0} && window.{0}.event({1}, {2});", kPageGlobal,
                       js_string_literal(name), payload_json);
}

std::string page_start_script(bool freeze_prototype) {
    return freeze_prototype ? "Object.freeze(Object.prototype);\n" : "";
}

}  // namespace corvyn::shell
