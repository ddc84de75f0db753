#pragma once

// The transport between the page and the core inside the app's window.
//
// Page to core. The page posts one message per call to the window's script message handler, a
// string holding a compact JSON object:
//
//     window.webkit.messageHandlers.corvyn.postMessage('{"id":7,"cmd":"bootstrap","args":{}}')
//
//   id    a positive integer (at most 2^53 - 1) the page chooses, unique among its calls still
//         waiting for a reply. A message without an id (or with id null) gets no reply.
//   cmd   the command's name: one of the program's own commands ("bootstrap", "app_ready", ...)
//         or a shell command ("plugin:window|minimize", "plugin:dialog|open", ...).
//   args  the command's argument object; left out or null it is {}.
//   The same object posted as a script object (not a string) is read the same way.
//
// Core to page. The shell answers and notifies by evaluating script in the page's main world,
// calling a global object the page defines before it sends its first call:
//
//     window.__corvyn.reply(id, ok, value)
//     window.__corvyn.event(name, payload)
//
//   reply   exactly once per call with an id. ok is true or false; value is written as a JSON
//           literal: on success the command's result (null when it returns nothing); on failure
//           the rejection, a Problem object or a string with the shell's text ("Command x not
//           found", "Command x not allowed by ACL", "invalid args ...").
//   event   every event the core emits: name is the event's name as a string
//           ("settings://changed", ...), payload its JSON payload written as a literal.
//           The shell also sends "window://resized" (payload null) after every change of the
//           window's size, maximising and restoring included.
//
// Event subscriptions are the page's own: every event reaches window.__corvyn.event, and the
// shell commands plugin:event|listen and plugin:event|unlisten answer null. The window's label is
// always "main". Drag regions are the page's own too: it calls plugin:window|start_dragging and
// plugin:window|internal_toggle_maximize itself.
//
// Before any script of the page runs, the shell freezes Object.prototype.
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

// window.__corvyn.reply(id, ok, "<value as JSON text>"). A value that isn't well-formed JSON is
// never sent: the call is answered with a failure text instead.
std::string reply_script(uint64_t id, bool ok, std::string_view value_json);
// window.__corvyn.event("<name>", "<payload as JSON text>"); nothing happens before the page
// defined the global. Nothing when the payload isn't well-formed JSON.
std::optional<std::string> event_script(std::string_view name, std::string_view payload_json);

// What runs before the page's own script: the prototype freeze when asked; empty otherwise.
std::string page_start_script(bool freeze_prototype);

}  // namespace corvyn::shell
