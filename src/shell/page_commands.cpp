/*
 * Runs the page's shell commands: handle_shell_command checks the caller's grant, finds the
 * command's handler in a static name table, parses the arguments into an object and passes them,
 * wrapped in Args, to that handler. The window handlers first resolve the target window through
 * target_window, then call the matching Shell operation and answer null, a boolean or a refusal
 * text. The dialog handlers read their options with json::read_record and the field readers below,
 * and answer later from the dialog's done callback. Every path through a handler ends in exactly
 * one reply, either directly or in that callback.
 */
#include "shell/page_commands.h"

#include <cmath>
#include <functional>
#include <map>

#include "shell/arg_refusal.h"
#include "util/json.h"
#include "util/json_writer.h"

namespace corvyn::shell {
namespace {

using ReadResult = tl::expected<void, json::Error>;

// The arguments of one shell command, and its refusal texts.
class Args {
public:
    // Holds only a view of the command name and a reference to the parsed arguments, so an Args
    // must not outlive the call that made it; the handlers use it only before they return.
    Args(std::string_view command, const json::Value& value) : command_(command), value_(value) {}

    // Any non-object yields null, so every key then reads as missing.
    const json::Value* find(std::string_view key) const {
        return value_.is_object() ? value_.find(key) : nullptr;
    }
    // Both texts name the short command (e.g. "minimize"), the form the refusal texts use.
    std::string missing(std::string_view key) const { return missing_key_text(command_, key); }
    std::string refusal(std::string_view key, std::string_view reason) const {
        return invalid_args_text(command_, key, reason);
    }

private:
    std::string_view command_;
    const json::Value& value_;
};

// Passes the refusal text through json::append_escaped, because the reply carries a JSON value
// text rather than plain text.
std::string json_text(std::string_view text) {
    std::string out;
    json::append_escaped(out, text);
    return out;
}

// Each of these ends a call with its one reply.
void refuse(const CommandCall& call, std::string_view text) { call.reply(false, json_text(text)); }
void answer_null(const CommandCall& call) { call.reply(true, "null"); }

// ---- readers for the dialogs' options

auto string_into(std::string& target) {
    // A null value leaves the target at its default; a non-string is an error that read_record
    // reports.
    return [&target](const json::Value& v) -> ReadResult {
        if (v.is_null()) return {};
        auto text = json::read_string(v);
        if (!text) return tl::unexpected(text.error());
        target = std::move(*text);
        return {};
    };
}

auto optional_string_into(std::optional<std::string>& target) {
    // A null leaves the optional empty, so "defaultPath": null means no default path.
    return [&target](const json::Value& v) -> ReadResult {
        if (v.is_null()) return {};
        auto text = json::read_string(v);
        if (!text) return tl::unexpected(text.error());
        target = std::move(*text);
        return {};
    };
}

auto bool_into(bool& target) {
    // A null keeps the option's default (false in both dialog option structs).
    return [&target](const json::Value& v) -> ReadResult {
        if (v.is_null()) return {};
        auto b = json::read_bool(v);
        if (!b) return tl::unexpected(b.error());
        target = *b;
        return {};
    };
}

// Unlike the field readers, this refuses null. It appends item by item and stops at the first
// non-string, so `out` may already hold earlier items; the error still refuses the whole call.
ReadResult read_string_list(const json::Value& v, std::vector<std::string>& out) {
    if (!v.is_array()) return tl::unexpected(json::invalid_type(v, "a sequence"));
    for (const auto& item : v.items) {
        auto text = json::read_string(item);
        if (!text) return tl::unexpected(text.error());
        out.push_back(std::move(*text));
    }
    return {};
}

auto filters_into(std::vector<FileFilter>& target) {
    // The fields array is built anew for each item, so its lambdas write into this iteration's
    // filter. A filter is kept only after its record reads, but earlier filters stay in the target
    // when a later one fails.
    return [&target](const json::Value& v) -> ReadResult {
        if (v.is_null()) return {};
        if (!v.is_array()) return tl::unexpected(json::invalid_type(v, "a sequence"));
        for (const auto& item : v.items) {
            FileFilter filter;
            const json::Field fields[] = {
                {"name", string_into(filter.name), true},
                {"extensions",
                 [&](const json::Value& e) { return read_string_list(e, filter.extensions); },
                 true},
            };
            if (auto r = json::read_record(item, "DialogFilter", fields); !r) return r;
            target.push_back(std::move(filter));
        }
        return {};
    };
}

// The "options" key must be present; any field left out keeps its OpenDialogOptions default. A
// field error becomes a refusal for the key "options" that carries read_record's message.
tl::expected<OpenDialogOptions, std::string> read_open_options(const Args& args) {
    const auto* v = args.find("options");
    if (!v) return tl::unexpected(args.missing("options"));
    OpenDialogOptions options;
    const json::Field fields[] = {
        {"multiple", bool_into(options.multiple)},
        {"directory", bool_into(options.directory)},
        {"title", string_into(options.title)},
        {"filters", filters_into(options.filters)},
        {"defaultPath", optional_string_into(options.default_path)},
    };
    if (auto r = json::read_record(*v, "OpenDialogOptions", fields); !r)
        return tl::unexpected(args.refusal("options", r.error().message));
    return options;
}

// Same as the open options, but without "multiple" and "directory".
tl::expected<SaveDialogOptions, std::string> read_save_options(const Args& args) {
    const auto* v = args.find("options");
    if (!v) return tl::unexpected(args.missing("options"));
    SaveDialogOptions options;
    const json::Field fields[] = {
        {"title", string_into(options.title)},
        {"filters", filters_into(options.filters)},
        {"defaultPath", optional_string_into(options.default_path)},
    };
    if (auto r = json::read_record(*v, "SaveDialogOptions", fields); !r)
        return tl::unexpected(args.refusal("options", r.error().message));
    return options;
}

// A cancelled dialog or an empty choice answers JSON null. With `multiple` the paths go out as an
// array; without it only the first path goes out, as a single string, even when the choice holds
// more.
std::string dialog_reply(const DialogChoice& choice, bool multiple) {
    if (!choice || choice->empty()) return "null";
    json::Writer w;
    if (multiple) {
        w.begin_array();
        for (const auto& path : *choice) w.string(path);
        w.end_array();
    } else {
        w.string(choice->front());
    }
    return w.take();
}

// ---- the handlers

using Handler = std::function<void(Shell&, const Args&, const CommandCall&)>;

// Reads the target window's label; refuses the call when it is missing or names no window.
std::optional<std::string> target_window(Shell& shell, const Args& args, const CommandCall& call) {
    // A missing or null label gets the missing-key text, a non-string label gets the refusal text,
    // and an unknown window gets "window not found". Each refusal has already replied, so callers
    // only return on nullopt.
    const auto* v = args.find("label");
    if (!v || v->is_null()) {
        refuse(call, args.missing("label"));
        return std::nullopt;
    }
    auto label = json::read_string(*v);
    if (!label) {
        refuse(call, args.refusal("label", label.error().message));
        return std::nullopt;
    }
    if (!shell.window_exists(*label)) {
        refuse(call, "window not found");
        return std::nullopt;
    }
    return *label;
}

// Wraps a Shell member of the form bool(label). A false result from the action is answered with
// the same "window not found" text as an unknown label.
Handler window_action(bool (Shell::*action)(std::string_view)) {
    return [action](Shell& shell, const Args& args, const CommandCall& call) {
        auto label = target_window(shell, args, call);
        if (!label) return;
        if ((shell.*action)(*label))
            answer_null(call);
        else
            refuse(call, "window not found");
    };
}

// An empty optional from the query is refused; a value becomes the JSON literal true or false.
Handler window_query(std::optional<bool> (Shell::*query)(std::string_view)) {
    return [query](Shell& shell, const Args& args, const CommandCall& call) {
        auto label = target_window(shell, args, call);
        if (!label) return;
        auto result = (shell.*query)(*label);
        if (result)
            call.reply(true, *result ? "true" : "false");
        else
            refuse(call, "window not found");
    };
}

// An absent or null value leaves the theme empty, which asks the shell to follow the system.
// Otherwise read_enum returns an index into `names`: for example "light" gives 1, and the stored
// theme is names[1].
void set_theme(Shell& shell, const Args& args, const CommandCall& call) {
    auto label = target_window(shell, args, call);
    if (!label) return;
    std::optional<std::string> theme;
    if (const auto* v = args.find("value"); v && !v->is_null()) {
        static constexpr std::string_view names[] = {"dark", "light"};
        auto index = json::read_enum(*v, "Theme", names);
        if (!index) return refuse(call, args.refusal("value", index.error().message));
        theme = std::string(names[*index]);
    }
    shell.set_window_theme(*label, theme) ? answer_null(call) : refuse(call, "window not found");
}

// An absent or null value sends an empty list, meaning no backdrop; otherwise the value must be an
// "Effects" record with a string list under "effects".
void set_effects(Shell& shell, const Args& args, const CommandCall& call) {
    auto label = target_window(shell, args, call);
    if (!label) return;
    std::vector<std::string> effects;
    if (const auto* v = args.find("value"); v && !v->is_null()) {
        const json::Field fields[] = {
            {"effects", [&](const json::Value& e) { return read_string_list(e, effects); }, true},
        };
        if (auto r = json::read_record(*v, "Effects", fields); !r)
            return refuse(call, args.refusal("value", r.error().message));
    }
    shell.set_window_effects(*label, std::move(effects)) ? answer_null(call)
                                                         : refuse(call, "window not found");
}

// The value is required. NaN, infinities, zero and negatives are refused, so 1.25 passes but 0
// gets the "a positive zoom factor" refusal.
void set_zoom(Shell& shell, const Args& args, const CommandCall& call) {
    auto label = target_window(shell, args, call);
    if (!label) return;
    const auto* v = args.find("value");
    if (!v || v->is_null()) return refuse(call, args.missing("value"));
    auto factor = json::read_f64(*v);
    if (!factor) return refuse(call, args.refusal("value", factor.error().message));
    if (!std::isfinite(*factor) || *factor <= 0)
        return refuse(call, args.refusal("value", json::invalid_value(*v, "a positive zoom factor").message));
    shell.set_zoom(*label, *factor) ? answer_null(call) : refuse(call, "window not found");
}

// The reply function is copied into the callback because `call` goes out of scope before the
// dialog finishes. A cancel is still answered with ok true and the value null.
void open_dialog(Shell& shell, const Args& args, const CommandCall& call) {
    auto options = read_open_options(args);
    if (!options) return refuse(call, options.error());
    const bool multiple = options->multiple;
    auto reply = call.reply;
    shell.open_file_dialog(std::move(*options), [reply, multiple](DialogChoice choice) {
        reply(true, dialog_reply(choice, multiple));
    });
}

// A save dialog always answers a single path, or null when cancelled.
void save_dialog(Shell& shell, const Args& args, const CommandCall& call) {
    auto options = read_save_options(args);
    if (!options) return refuse(call, options.error());
    auto reply = call.reply;
    shell.save_file_dialog(std::move(*options), [reply](DialogChoice choice) {
        reply(true, dialog_reply(choice, false));
    });
}

// Subscriptions are the page's own: every event reaches it (see page_bridge.h).
void subscription(Shell&, const Args&, const CommandCall& call) { answer_null(call); }

// Built once on first use. Two names map to toggle_maximize_window. A name here still needs a
// grant in the permission table, and a granted name missing here is answered "not found".
const std::map<std::string, Handler, std::less<>>& handlers() {
    static const std::map<std::string, Handler, std::less<>> table = {
        {"plugin:window|minimize", window_action(&Shell::minimize_window)},
        {"plugin:window|toggle_maximize", window_action(&Shell::toggle_maximize_window)},
        {"plugin:window|internal_toggle_maximize", window_action(&Shell::toggle_maximize_window)},
        {"plugin:window|close", window_action(&Shell::request_close)},
        {"plugin:window|start_dragging", window_action(&Shell::start_dragging)},
        {"plugin:window|show", window_action(&Shell::show_window)},
        {"plugin:window|hide", window_action(&Shell::hide_window)},
        {"plugin:window|set_focus", window_action(&Shell::focus_window)},
        {"plugin:window|is_maximized", window_query(&Shell::is_maximized)},
        {"plugin:window|is_minimized", window_query(&Shell::is_minimized)},
        {"plugin:window|is_visible", window_query(&Shell::is_visible)},
        {"plugin:window|is_focused", window_query(&Shell::is_focused)},
        {"plugin:window|set_theme", set_theme},
        {"plugin:window|set_effects", set_effects},
        {"plugin:webview|set_webview_zoom", set_zoom},
        {"plugin:dialog|open", open_dialog},
        {"plugin:dialog|save", save_dialog},
        {"plugin:event|listen", subscription},
        {"plugin:event|unlisten", subscription},
    };
    return table;
}

}  // namespace

// The permission check comes first, so an ungranted name gets the ACL text even when no handler
// exists. check_shell_command passes names without the prefix, and the is_shell_command test below
// refuses those as not found.
void handle_shell_command(Shell& shell, const PermissionTable& table,
                          std::string_view caller_label, PageContext context, CommandCall call) {
    if (auto allowed = check_shell_command(table, call.name, caller_label, context); !allowed)
        return refuse(call, allowed.error());
    const auto& known = handlers();
    auto handler = known.find(call.name);
    if (!is_shell_command(call.name) || handler == known.end())
        return refuse(call, not_found_text(call.name));

    // Empty argument text counts as {}; any other text must parse as an object.
    auto parsed = json::parse(call.args_json.empty() ? std::string_view("{}") : call.args_json);
    if (!parsed) return refuse(call, invalid_payload_text(parsed.error().text()));
    if (!parsed->is_object()) return refuse(call, invalid_payload_text("expected an object"));
    // The short name, as the shell's refusal texts give it.
    std::string_view command = std::string_view(call.name).substr(call.name.find('|') + 1);
    Args args(command, *parsed);
    // `args` refers to `parsed`, which lives only until this function returns.
    handler->second(shell, args, call);
}

}  // namespace corvyn::shell
