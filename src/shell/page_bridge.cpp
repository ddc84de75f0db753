#include "shell/page_bridge.h"

#include <fmt/format.h>

#include "core/logging.h"
#include "util/json.h"
#include "util/json_writer.h"

namespace corvyn::shell {
namespace {

const core::Logger page_bridge_log{"corvyn::shell::page"};

constexpr uint64_t kMaxSafeInteger = (uint64_t{1} << 53) - 1;

// Only well-formed JSON reaches the page. The check runs on the thread that replies or emits,
// not on the main thread.
bool well_formed(std::string_view json_text) { return json::parse(json_text).has_value(); }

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
    // The value goes over as JSON text in a string, not as a script literal: the page reads it with
    // its exact parser, so integers beyond 2^53 (processor masks) keep every digit.
    std::string value(value_json);
    if (!well_formed(value_json)) {
        page_bridge_log.error(
            "A reply to the page wasn't valid JSON and was replaced by a failure");
        ok = false;
        value = js_string_literal("the reply couldn't be delivered");
    }
    return fmt::format("window.{}.reply({}, {}, {});", kPageGlobal, id, ok ? "true" : "false",
                       js_string_literal(value));
}

std::optional<std::string> event_script(std::string_view name, std::string_view payload_json) {
    if (!well_formed(payload_json)) {
        page_bridge_log.error(
            "The event {} carried a payload that isn't valid JSON; it wasn't sent", name);
        return std::nullopt;
    }
    return fmt::format("window.{0} && window.{0}.event({1}, {2});", kPageGlobal,
                       js_string_literal(name), js_string_literal(payload_json));
}

std::string page_start_script(bool freeze_prototype) {
    return freeze_prototype ? "Object.freeze(Object.prototype);\n" : "";
}

}  // namespace corvyn::shell
