#pragma once

// The transport between the page and the core inside the app's window.
//
// Page to core. The page posts one message per call to the window's script message handler:
//
//     window.webkit.messageHandlers.corvyn.postMessage({id, cmd, args})
//
//   id    a positive integer (at most 2^53 - 1) the page chooses, unique among its calls still
//         waiting for a reply. A message without an id (or with id null) gets no reply.
//   cmd   the command's name: one of the program's own commands ("bootstrap", "app_ready", ...)
//         or a shell command ("plugin:window|minimize", "plugin:dialog|open", ...).
//   args  the command's argument object; left out or null it is {}.
//
// Core to page. The shell answers and notifies by evaluating script on the page's main thread,
// calling a global object the page defines before it sends its first call:
//
//     window.__corvyn.reply(id, ok, payloadJson)
//     window.__corvyn.event(name, payloadJson)
//
//   reply   exactly once per call with an id. ok is true or false; payloadJson is a string
//           holding JSON text: on success the command's result ("null" when it returns nothing);
//           on failure the rejection: a Problem object, or a JSON string with the shell's text
//           ("Command x not found", "Command x not allowed by ACL", "invalid args ...").
//   event   every event the core emits, to whatever the page subscribed: name is the event's
//           name ("settings://changed", ...), payloadJson a string holding its JSON payload.
//           The shell also sends "window://resized" with {"label", "width", "height"} (logical
//           pixels) after every change of the window's size, maximising and restoring included.
//
// Event subscriptions are the page's own: every event reaches window.__corvyn.event, and the
// shell commands plugin:event|listen and plugin:event|unlisten answer null. The window's label is
// always "main".
//
// Before any script of the page runs, the shell freezes Object.prototype and installs its
// drag-region behaviour: a left-button press directly on an element carrying the attribute
// data-corvyn-drag-region (not on its children) starts moving the window
// (plugin:window|start_dragging); a double press there maximises or restores it
// (plugin:window|internal_toggle_maximize). The page only marks the elements.
//
// Only the page the program serves itself (corvyn://localhost/...) may call; navigation
// anywhere else is refused, and http/https links the user follows open in the browser.

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvyn::shell {

inline constexpr std::string_view kMessageHandlerName = "corvyn";
inline constexpr std::string_view kPageGlobal = "__corvyn";
inline constexpr std::string_view kDragRegionAttribute = "data-corvyn-drag-region";
inline constexpr std::string_view kWindowResizedEvent = "window://resized";

struct PageMessage {
    std::optional<uint64_t> id;  // nothing: no reply wanted
    std::string cmd;
    std::string args_json;  // compact JSON object text
};

struct PageMessageError {
    std::optional<uint64_t> id;  // set when the message had a usable id, so it can be answered
    std::string text;
};

// Reads one posted message (its JSON text).
tl::expected<PageMessage, PageMessageError> parse_page_message(std::string_view json_text);

// The text as a JavaScript string literal (double-quoted, safe to embed in script).
std::string js_string_literal(std::string_view text);

// window.__corvyn.reply(id, ok, "<payload>")
std::string reply_script(uint64_t id, bool ok, std::string_view payload_json);
// window.__corvyn.event("<name>", "<payload>"); nothing happens before the page defined the
// global.
std::string event_script(std::string_view name, std::string_view payload_json);
// The payload of "window://resized".
std::string window_resized_payload(std::string_view label, int width, int height);

// What runs before the page's own script: the prototype freeze (when asked) and the drag
// regions of window `label`.
std::string page_start_script(std::string_view label, bool freeze_prototype);

}  // namespace corvyn::shell
