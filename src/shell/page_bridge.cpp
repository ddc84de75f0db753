#include "shell/page_bridge.h"

#include <fmt/format.h>

#include "util/json.h"
#include "util/json_writer.h"

namespace corvyn::shell {
namespace {

constexpr uint64_t kMaxSafeInteger = (uint64_t{1} << 53) - 1;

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

std::string reply_script(uint64_t id, bool ok, std::string_view payload_json) {
    return fmt::format("window.{}.reply({}, {}, {});", kPageGlobal, id, ok ? "true" : "false",
                       js_string_literal(payload_json));
}

std::string event_script(std::string_view name, std::string_view payload_json) {
    return fmt::format("window.{0} && window.{0}.event({1}, {2});", kPageGlobal,
                       js_string_literal(name), js_string_literal(payload_json));
}

std::string window_resized_payload(std::string_view label, int width, int height) {
    json::Writer w;
    w.begin_object();
    w.key("label").string(label);
    w.key("width").integer(width);
    w.key("height").integer(height);
    w.end_object();
    return w.take();
}

std::string page_start_script(std::string_view label, bool freeze_prototype) {
    std::string script = "(() => {\n  'use strict';\n";
    if (freeze_prototype) script += "  Object.freeze(Object.prototype);\n";
    script += fmt::format(R"js(  const label = {0};
  const handler = window.webkit.messageHandlers.{1};
  document.addEventListener('mousedown', (event) => {{
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute({2})) return;
    event.preventDefault();
    const cmd = event.detail === 2 ? 'plugin:window|internal_toggle_maximize'
                                   : 'plugin:window|start_dragging';
    handler.postMessage({{ cmd, args: {{ label }} }});
  }}, true);
}})();
)js",
                          js_string_literal(label), kMessageHandlerName,
                          js_string_literal(kDragRegionAttribute));
    return script;
}

}  // namespace corvyn::shell
