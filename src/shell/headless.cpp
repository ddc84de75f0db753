/*
 * Implements Shell with no display. Each window, tray, hotkey, dialog, opener and autostart call
 * updates in-memory state and appends a JSON record, "op" plus its fields, which tests read back
 * through operations(). Tests steer the results: fail() makes a named op return an error,
 * queue_dialog_answer feeds dialogs in order, and set_monitor and set_tray_host set what the
 * environment reports. One mutex guards all state, and hooks, listeners and handlers are called
 * only after it is released, mostly through post_to_main. run() calls setup, sends Ready, works
 * the task queue until exit() sets a code, then sends Exit.
 */
#include "shell/headless.h"

#include <cmath>
#include <cstdio>

#include "shell/accelerator.h"
#include "shell/opener.h"
#include "shell/page_bridge.h"
#include "shell/page_commands.h"
#include "shell/window_state.h"
#include "util/fs.h"
#include "util/json_writer.h"

namespace corvyn::shell {
namespace {

using json::Value;

Value str(std::string_view text) { return Value::make_string(std::string(text)); }

// Mirrors the TrayMenuItem tree recursively. An unset checked becomes null, so plain items stay
// distinct from unchecked check items in the record.
Value menu_value(const std::vector<TrayMenuItem>& items) {
    std::vector<Value> out;
    for (const auto& item : items) {
        out.push_back(Value::make_object({
            {"id", str(item.id)},
            {"text", str(item.text)},
            {"enabled", Value::make_bool(item.enabled)},
            {"checked", item.checked ? Value::make_bool(*item.checked) : Value::make_null()},
            {"children", menu_value(item.children)},
        }));
    }
    return Value::make_array(std::move(out));
}

// No choice is recorded as null; otherwise the list of chosen paths, which may be empty.
Value choice_value(const DialogChoice& choice) {
    if (!choice) return Value::make_null();
    std::vector<Value> paths;
    for (const auto& p : *choice) paths.push_back(str(p));
    return Value::make_array(std::move(paths));
}

Value optional_bool(const std::optional<bool>& b) {
    return b ? Value::make_bool(*b) : Value::make_null();
}

}  // namespace

// Each configured window starts with its config's visibility, size and effects, and gets focus
// only if it is visible and asks for it. Because emplace never overwrites, a label repeated in the
// config keeps its first entry.
HeadlessShell::HeadlessShell(const AppConfig& config, ShellOptions options)
    : config_(config), options_(std::move(options)) {
    for (const auto& w : config_.windows) {
        HeadlessWindow window;
        window.visible = w.visible;
        window.focused = w.visible && w.focus;
        window.width = w.width;
        window.height = w.height;
        window.effects = w.effects;
        windows_.emplace(w.label, window);
    }
}

HeadlessShell::~HeadlessShell() = default;

// ---- recording

void HeadlessShell::record_locked(std::string op, Fields fields) {
    // The caller must hold mutex_, as with every *_locked helper. "op" always comes first, then
    // the caller's fields in their order.
    std::vector<std::pair<std::string, Value>> members;
    members.emplace_back("op", Value::make_string(std::move(op)));
    for (auto& f : fields) members.push_back(std::move(f));
    operations_.push_back(Value::make_object(std::move(members)));
}

// A failure set by fail() stays in force for every later call of that op until clear_failures.
std::optional<std::string> HeadlessShell::failure_locked(std::string_view op) const {
    auto found = failures_.find(op);
    if (found == failures_.end()) return std::nullopt;
    return found->second;
}

HeadlessWindow* HeadlessShell::find_locked(std::string_view label) {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : &found->second;
}

// Returns a copy, so the caller reads a snapshot while recording goes on.
std::vector<json::Value> HeadlessShell::operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
}

std::vector<json::Value> HeadlessShell::operations_named(std::string_view op) const {
    std::lock_guard lock(mutex_);
    std::vector<json::Value> out;
    // Matches on the "op" member's text, so operations_named("show") returns every show record,
    // failed ones included.
    for (const auto& o : operations_)
        if (const auto* name = o.find("op"); name && name->text == op) out.push_back(o);
    return out;
}

std::string HeadlessShell::operations_json() const {
    return json::write_compact(Value::make_array(operations()));
}

void HeadlessShell::clear_operations() {
    std::lock_guard lock(mutex_);
    operations_.clear();
}

std::vector<HeadlessShell::Event> HeadlessShell::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void HeadlessShell::set_event_listener(std::function<void(const Event&)> listener) {
    std::lock_guard lock(mutex_);
    event_listener_ = std::move(listener);
}

// A copy of the window's state at this moment, or nullopt for an unknown label.
std::optional<HeadlessWindow> HeadlessShell::window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::nullopt;
    return found->second;
}

std::optional<TrayConfig> HeadlessShell::tray() const {
    std::lock_guard lock(mutex_);
    return tray_;
}

bool HeadlessShell::tray_visible() const {
    std::lock_guard lock(mutex_);
    // Reads as not visible when no tray was kept, whatever tray_visible_ holds.
    return tray_ && tray_visible_;
}

std::vector<Shortcut> HeadlessShell::hotkeys() const {
    std::lock_guard lock(mutex_);
    std::vector<Shortcut> out;
    for (const auto& [shortcut, handler] : hotkeys_) out.push_back(shortcut);
    return out;
}

bool HeadlessShell::autostart() const {
    std::lock_guard lock(mutex_);
    return autostart_;
}

// ---- test controls

void HeadlessShell::set_window(std::string_view label, const HeadlessWindow& state) {
    std::lock_guard lock(mutex_);
    // Replaces or adds the window's state directly: nothing is recorded and no events are sent.
    windows_.insert_or_assign(std::string(label), state);
}

void HeadlessShell::set_monitor(std::optional<Monitor> monitor) {
    std::lock_guard lock(mutex_);
    monitor_ = monitor;
}

void HeadlessShell::set_tray_host(bool present) {
    std::lock_guard lock(mutex_);
    tray_host_ = present;
}

void HeadlessShell::fail(std::string op, std::string error) {
    std::lock_guard lock(mutex_);
    // A second fail() for the same op replaces the earlier error text.
    failures_.insert_or_assign(std::move(op), std::move(error));
}

void HeadlessShell::clear_failures() {
    std::lock_guard lock(mutex_);
    failures_.clear();
}

void HeadlessShell::queue_dialog_answer(DialogChoice answer) {
    std::lock_guard lock(mutex_);
    // Answers are used in the order they are queued, one per dialog.
    dialog_answers_.push_back(std::move(answer));
}

// The handler is copied under the lock and run on the main thread without it, so a handler that
// calls back into the shell does not block on mutex_, which is not recursive.
void HeadlessShell::click_tray_item(const std::string& id) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(mutex_);
        if (tray_) handler = tray_->on_menu;
    }
    if (handler) post_to_main([handler, id] { handler(id); });
}

void HeadlessShell::click_tray_icon() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        if (tray_) handler = tray_->on_left_click;
    }
    if (handler) post_to_main(handler);
}

void HeadlessShell::press_hotkey() {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(mutex_);
        // Every registered hotkey fires, each as its own posted task, in registration order.
        for (const auto& [shortcut, handler] : hotkeys_) handlers.push_back(handler);
    }
    for (auto& h : handlers)
        if (h) post_to_main(h);
}

void HeadlessShell::raise_window_event(std::string_view label, WindowEventKind kind) {
    dispatch_window_events(std::string(label), {kind});
}

// ---- the event loop

void HeadlessShell::set_hooks(ShellHooks hooks) {
    std::lock_guard lock(mutex_);
    hooks_ = std::move(hooks);
}

std::optional<int> HeadlessShell::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

// Before run() starts or after it ends, every thread counts as the main one.
bool HeadlessShell::on_main_thread() const {
    std::lock_guard lock(mutex_);
    return !running_ || std::this_thread::get_id() == main_thread_;
}

// From another thread while run() is looping, the task is queued and the loop woken. Otherwise, on
// the loop's thread or with no loop running, it runs at once on the caller's thread.
void HeadlessShell::post_to_main(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (running_ && std::this_thread::get_id() != main_thread_) {
            tasks_.push_back(std::move(task));
            wake_.notify_all();
            return;
        }
    }
    task();
}

int HeadlessShell::run(ShellHooks hooks) {
    {
        std::lock_guard lock(mutex_);
        hooks_ = std::move(hooks);
        // Set before setup runs, so tasks that other threads post during setup are queued rather
        // than run on those threads.
        main_thread_ = std::this_thread::get_id();
        running_ = true;
    }
    auto stop_running = [this] {
        std::lock_guard lock(mutex_);
        running_ = false;
    };
    // Setup and run_event come from this copy, so they are called without the lock; a later
    // set_hooks affects only the command and window_event lookups made elsewhere.
    ShellHooks hooks_copy;
    {
        std::lock_guard lock(mutex_);
        hooks_copy = hooks_;
    }
    if (hooks_copy.setup) {
        auto ready = hooks_copy.setup(*this);
        // A failed setup prints its message, never starts the loop and returns 1.
        if (!ready) {
            std::fprintf(stderr, "%s\n", setup_failure_text(ready.error()).c_str());
            stop_running();
            return 1;
        }
    }
    if (hooks_copy.run_event) hooks_copy.run_event(*this, RunEvent{RunEventKind::Ready, 0});

    int code = 0;
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            // Queued tasks come first: each runs with the lock released, so it may post more or
            // call exit(). The loop ends only when the queue is empty and an exit code is set, so
            // tasks posted before exit() still run.
            wake_.wait(lock, [this] { return !tasks_.empty() || exit_code_.has_value(); });
            if (!tasks_.empty()) {
                auto task = std::move(tasks_.front());
                tasks_.pop_front();
                lock.unlock();
                task();
                lock.lock();
                continue;
            }
            code = *exit_code_;
            break;
        }
    }
    if (hooks_copy.run_event) hooks_copy.run_event(*this, RunEvent{RunEventKind::Exit, code});
    stop_running();
    return code;
}

// Runs on the main thread. Shell commands are answered by the shell itself with a Local page
// context. Other names go to the command hook, and with no hook the call is answered as failed
// with the not-found text, escaped for JSON.
void HeadlessShell::handle_page_call(CommandCall call, std::string_view label) {
    post_to_main([this, call = std::move(call), label = std::string(label)]() mutable {
        if (is_shell_command(call.name)) {
            handle_shell_command(*this, config_.permissions, label, PageContext::Local,
                                 std::move(call));
            return;
        }
        std::function<void(CommandCall)> command;
        {
            std::lock_guard lock(mutex_);
            command = hooks_.command;
        }
        if (command) {
            command(std::move(call));
        } else {
            std::string text;
            json::append_escaped(text, not_found_text(call.name));
            call.reply(false, std::move(text));
        }
    });
}

// ---- events

bool HeadlessShell::emit(std::string_view event, std::string payload_json) {
    // Every event is stored, then handed to the listener outside the lock; the result is always
    // true.
    std::function<void(const Event&)> listener;
    Event e{std::string(event), std::move(payload_json)};
    {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
        listener = event_listener_;
    }
    if (listener) listener(e);
    return true;
}

void HeadlessShell::dispatch_window_events(std::string label, std::vector<WindowEventKind> kinds) {
    // An empty list posts nothing.
    if (kinds.empty()) return;
    post_to_main([this, label = std::move(label), kinds = std::move(kinds)] {
        // All kinds produced by one change are delivered in one task, in their order.
        for (auto kind : kinds) deliver_window_event(label, kind);
    });
}

void HeadlessShell::deliver_window_event(const std::string& label, WindowEventKind kind) {
    std::function<void(Shell&, WindowEvent&)> handler;
    bool resized = false;
    {
        std::lock_guard lock(mutex_);
        handler = hooks_.window_event;
        // The resize event reaches the page only while the window still exists.
        resized = kind == WindowEventKind::Resized && find_locked(label);
    }
    // The page hears of every size change, as in the app's window.
    if (resized) emit(kWindowResizedEvent, "null");
    WindowEvent event{label, kind};
    if (handler) handler(*this, event);
    // Only a close request that the handler did not prevent goes on to remove the window.
    if (kind != WindowEventKind::CloseRequested || event.close_prevented) return;
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        // Already removed, for example by an earlier queued close request: nothing more is
        // recorded.
        if (windows_.erase(label) == 0) return;
        record_locked("close", {{"label", str(label)}});
        last = windows_.empty();
    }
    // Closing the last window ends the run with code 0.
    if (last) exit(0);
}

// ---- windows

bool HeadlessShell::window_op(std::string_view op, std::string_view label,
                              const std::function<std::vector<WindowEventKind>(HeadlessWindow&)>& change,
                              Fields fields) {
    // Shared by the window commands. The record always starts with the label. A missing window or
    // an injected failure adds an error field and returns false; otherwise change runs under the
    // lock, and the events it returns are dispatched once the lock is released.
    std::vector<WindowEventKind> events;
    {
        std::lock_guard lock(mutex_);
        fields.insert(fields.begin(), {"label", str(label)});
        auto* w = find_locked(label);
        auto failure = failure_locked(op);
        if (!w || failure) {
            // An injected failure's text takes precedence over "window not found".
            fields.emplace_back("error", str(failure ? *failure : "window not found"));
            record_locked(std::string(op), std::move(fields));
            return false;
        }
        record_locked(std::string(op), std::move(fields));
        events = change(*w);
    }
    dispatch_window_events(std::string(label), std::move(events));
    return true;
}

// Like window_op, but reads one flag through a member pointer. The answer, or null, is recorded,
// and nullopt covers both a missing window and an injected failure.
std::optional<bool> HeadlessShell::window_query(std::string_view op, std::string_view label,
                                                bool HeadlessWindow::*flag) {
    std::lock_guard lock(mutex_);
    auto* w = find_locked(label);
    auto failure = failure_locked(op);
    std::optional<bool> answer;
    if (w && !failure) answer = w->*flag;
    Fields fields{{"label", str(label)}, {"answer", optional_bool(answer)}};
    if (!answer) fields.emplace_back("error", str(failure ? *failure : "window not found"));
    record_locked(std::string(op), std::move(fields));
    return answer;
}

bool HeadlessShell::window_exists(std::string_view label) {
    std::lock_guard lock(mutex_);
    return find_locked(label) != nullptr;
}

bool HeadlessShell::show_window(std::string_view label) {
    return window_op("show", label, [](HeadlessWindow& w) {
        w.visible = true;
        return std::vector<WindowEventKind>{};
    });
}

bool HeadlessShell::hide_window(std::string_view label) {
    return window_op("hide", label, [](HeadlessWindow& w) {
        w.visible = false;
        std::vector<WindowEventKind> events;
        // Hiding a focused window also takes its focus, and reports FocusLost.
        if (w.focused) events.push_back(WindowEventKind::FocusLost);
        w.focused = false;
        return events;
    });
}

bool HeadlessShell::unminimize_window(std::string_view label) {
    return window_op("unminimize", label, [](HeadlessWindow& w) {
        std::vector<WindowEventKind> events;
        // Resized is sent only when the state changes, so unminimising a window that is not
        // minimised sends nothing.
        if (w.minimized) events.push_back(WindowEventKind::Resized);
        w.minimized = false;
        return events;
    });
}

bool HeadlessShell::minimize_window(std::string_view label) {
    return window_op("minimize", label, [](HeadlessWindow& w) {
        std::vector<WindowEventKind> events;
        if (w.focused) events.push_back(WindowEventKind::FocusLost);
        if (!w.minimized) events.push_back(WindowEventKind::Resized);
        w.minimized = true;
        w.focused = false;
        return events;
    });
}

bool HeadlessShell::toggle_maximize_window(std::string_view label) {
    return window_op("toggle_maximize", label, [](HeadlessWindow& w) {
        w.maximized = !w.maximized;
        // Always reports Resized and clears minimised, whatever the previous state.
        w.minimized = false;
        return std::vector<WindowEventKind>{WindowEventKind::Resized};
    });
}

bool HeadlessShell::focus_window(std::string_view label) {
    return window_op("focus", label, [](HeadlessWindow& w) {
        std::vector<WindowEventKind> events;
        if (!w.focused) events.push_back(WindowEventKind::FocusGained);
        w.focused = true;
        return events;
    });
}

bool HeadlessShell::request_close(std::string_view label) {
    // Closes nothing by itself: the queued CloseRequested does, unless the window_event hook
    // prevents it.
    return window_op("request_close", label, [](HeadlessWindow&) {
        return std::vector<WindowEventKind>{WindowEventKind::CloseRequested};
    });
}

bool HeadlessShell::start_dragging(std::string_view label) {
    // Only recorded; the window's state does not change.
    return window_op("start_dragging", label, [](HeadlessWindow&) { return std::vector<WindowEventKind>{}; });
}

std::optional<bool> HeadlessShell::is_visible(std::string_view label) {
    return window_query("is_visible", label, &HeadlessWindow::visible);
}

std::optional<bool> HeadlessShell::is_minimized(std::string_view label) {
    return window_query("is_minimized", label, &HeadlessWindow::minimized);
}

std::optional<bool> HeadlessShell::is_maximized(std::string_view label) {
    return window_query("is_maximized", label, &HeadlessWindow::maximized);
}

std::optional<bool> HeadlessShell::is_focused(std::string_view label) {
    return window_query("is_focused", label, &HeadlessWindow::focused);
}

// Answers with the monitor given to set_monitor, or nullopt for a missing window or an injected
// failure. Only the failure adds an error field; a missing window just records a null answer.
std::optional<Monitor> HeadlessShell::current_monitor(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto failure = failure_locked("current_monitor");
    std::optional<Monitor> answer;
    if (find_locked(label) && !failure) answer = monitor_;
    Value value = Value::make_null();
    if (answer)
        value = Value::make_object({{"widthPx", Value::make_float(answer->width_px)},
                                    {"heightPx", Value::make_float(answer->height_px)},
                                    {"scale", Value::make_float(answer->scale)},
                                    {"refreshHz", answer->refresh_hz ? Value::make_int(*answer->refresh_hz)
                                                                     : Value::make_null()}});
    Fields fields{{"label", str(label)}, {"answer", std::move(value)}};
    if (failure) fields.emplace_back("error", str(*failure));
    record_locked("current_monitor", std::move(fields));
    return answer;
}

bool HeadlessShell::set_window_size(std::string_view label, LogicalSize size) {
    return window_op(
        "set_size", label,
        [size](HeadlessWindow& w) {
            w.width = size.width;
            w.height = size.height;
            return std::vector<WindowEventKind>{WindowEventKind::Resized};
        },
        {{"width", Value::make_float(size.width)}, {"height", Value::make_float(size.height)}});
}

// The monitor is read under a lock of its own first, because window_op takes mutex_ again.
bool HeadlessShell::center_window(std::string_view label) {
    std::optional<Monitor> monitor;
    {
        std::lock_guard lock(mutex_);
        monitor = monitor_;
    }
    return window_op("center", label, [monitor](HeadlessWindow& w) {
        // Centres on a monitor at the origin, in logical units. At 1920 px and scale 2 the monitor
        // is 960 wide, so an 800-wide window gets x = lround((960 - 800) / 2) = 80. With no
        // monitor, or a scale of 0 or less, the position stays as it was.
        if (monitor && monitor->scale > 0) {
            w.x = static_cast<int>(std::lround((monitor->width_px / monitor->scale - w.width) / 2));
            w.y = static_cast<int>(std::lround((monitor->height_px / monitor->scale - w.height) / 2));
        }
        return std::vector<WindowEventKind>{};
    });
}

bool HeadlessShell::set_window_theme(std::string_view label, std::optional<std::string> theme) {
    Value value = theme ? str(*theme) : Value::make_null();
    return window_op(
        "set_theme", label,
        [theme](HeadlessWindow& w) {
            w.theme = theme;
            return std::vector<WindowEventKind>{};
        },
        {{"theme", std::move(value)}});
}

bool HeadlessShell::set_window_effects(std::string_view label, std::vector<std::string> effects) {
    std::vector<Value> list;
    for (const auto& e : effects) list.push_back(str(e));
    return window_op(
        "set_effects", label,
        [effects](HeadlessWindow& w) {
            w.effects = effects;
            return std::vector<WindowEventKind>{};
        },
        {{"effects", Value::make_array(std::move(list))}});
}

bool HeadlessShell::set_zoom(std::string_view label, double factor) {
    return window_op(
        "set_zoom", label,
        [factor](HeadlessWindow& w) {
            w.zoom = factor;
            return std::vector<WindowEventKind>{};
        },
        {{"factor", Value::make_float(factor)}});
}

// The window is copied under the lock and the file is written without it; recording takes the lock
// once more at the end.
bool HeadlessShell::save_window_state(std::string_view label) {
    std::optional<HeadlessWindow> w;
    std::optional<std::string> failure;
    {
        std::lock_guard lock(mutex_);
        if (auto* found = find_locked(label)) w = *found;
        failure = failure_locked("save_window_state");
    }
    Fields fields{{"label", str(label)}};
    SavedWindow saved;
    if (w) {
        // Width and height are rounded to whole pixels: 800.6 becomes 801.
        saved = SavedWindow{static_cast<int>(std::lround(w->width)),
                            static_cast<int>(std::lround(w->height)), w->x, w->y, w->maximized};
        fields.emplace_back("width", Value::make_int(saved.width));
        fields.emplace_back("height", Value::make_int(saved.height));
        fields.emplace_back("x", Value::make_int(saved.x));
        fields.emplace_back("y", Value::make_int(saved.y));
        fields.emplace_back("maximized", Value::make_bool(saved.maximized));
    }
    // An injected failure is reported rather than a missing window, and either one skips the file.
    // An empty state-file path writes nothing yet still succeeds.
    if (!w && !failure) failure = "window not found";
    if (!failure && !options_.window_state_file.empty()) {
        if (auto stored = store_window_state(options_.window_state_file, label, saved); !stored)
            failure = stored.error();
    }
    if (failure) fields.emplace_back("error", str(*failure));
    std::lock_guard lock(mutex_);
    record_locked("save_window_state", std::move(fields));
    return !failure;
}

// ---- tray

tl::expected<void, std::string> HeadlessShell::create_tray(TrayConfig config) {
    // "created" records whether a host was present. Without one the call still succeeds but keeps
    // no tray, so has_tray stays false and clicks do nothing. An injected failure turns "created"
    // to false.
    std::lock_guard lock(mutex_);
    Fields fields{{"id", str(config.id)},
                  {"tooltip", str(config.tooltip)},
                  {"menu", menu_value(config.menu)},
                  {"created", Value::make_bool(tray_host_)}};
    if (auto failure = failure_locked("tray_create")) {
        // "created" is the last field at this point, so back() is it.
        fields.back().second = Value::make_bool(false);
        fields.emplace_back("error", str(*failure));
        record_locked("tray_create", std::move(fields));
        return tl::unexpected(*failure);
    }
    record_locked("tray_create", std::move(fields));
    if (tray_host_) {
        tray_ = std::move(config);
        tray_visible_ = true;
    }
    return {};
}

bool HeadlessShell::has_tray() const {
    std::lock_guard lock(mutex_);
    return tray_.has_value();
}

void HeadlessShell::set_tray_visible(bool visible) {
    std::lock_guard lock(mutex_);
    // Recorded even with no tray; the flag changes only when a tray exists.
    record_locked("tray_visible", {{"visible", Value::make_bool(visible)}});
    if (tray_) tray_visible_ = visible;
}

tl::expected<void, std::string> HeadlessShell::set_tray_tooltip(std::string tooltip) {
    std::lock_guard lock(mutex_);
    Fields fields{{"tooltip", str(tooltip)}};
    if (auto failure = failure_locked("tray_tooltip")) {
        fields.emplace_back("error", str(*failure));
        record_locked("tray_tooltip", std::move(fields));
        return tl::unexpected(*failure);
    }
    record_locked("tray_tooltip", std::move(fields));
    // Without a tray the change is recorded and reported as done, but it is not kept.
    if (tray_) tray_->tooltip = std::move(tooltip);
    return {};
}

tl::expected<void, std::string> HeadlessShell::set_tray_menu(std::vector<TrayMenuItem> menu) {
    std::lock_guard lock(mutex_);
    Fields fields{{"menu", menu_value(menu)}};
    if (auto failure = failure_locked("tray_menu")) {
        fields.emplace_back("error", str(*failure));
        record_locked("tray_menu", std::move(fields));
        return tl::unexpected(*failure);
    }
    record_locked("tray_menu", std::move(fields));
    if (tray_) tray_->menu = std::move(menu);
    return {};
}

// ---- hotkeys

tl::expected<void, std::string> HeadlessShell::register_hotkey(Shortcut shortcut,
                                                               std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    Fields fields{{"shortcut", str(shortcut_text(shortcut))}};
    if (auto failure = failure_locked("hotkey_register")) {
        fields.emplace_back("error", str(*failure));
        record_locked("hotkey_register", std::move(fields));
        return tl::unexpected(*failure);
    }
    record_locked("hotkey_register", std::move(fields));
    // Repeated shortcuts are all kept, and press_hotkey fires each of them.
    hotkeys_.emplace_back(std::move(shortcut), std::move(handler));
    return {};
}

tl::expected<void, std::string> HeadlessShell::unregister_hotkeys() {
    std::lock_guard lock(mutex_);
    if (auto failure = failure_locked("hotkeys_clear")) {
        record_locked("hotkeys_clear", {{"error", str(*failure)}});
        return tl::unexpected(*failure);
    }
    record_locked("hotkeys_clear", {});
    // An injected failure leaves every registered hotkey in place.
    hotkeys_.clear();
    return {};
}

// ---- dialogs

void HeadlessShell::open_file_dialog(OpenDialogOptions options,
                                     std::function<void(DialogChoice)> done) {
    DialogChoice answer;
    {
        std::lock_guard lock(mutex_);
        // The next queued answer is used; once the queue is empty the dialog gets an empty
        // DialogChoice, recorded as null.
        if (!dialog_answers_.empty()) {
            answer = std::move(dialog_answers_.front());
            dialog_answers_.pop_front();
        }
        record_locked("dialog_open", {{"multiple", Value::make_bool(options.multiple)},
                                      {"directory", Value::make_bool(options.directory)},
                                      {"title", str(options.title)},
                                      {"answer", choice_value(answer)}});
    }
    // done is called through post_to_main after the lock is released, and from the loop when the
    // call came from another thread.
    post_to_main([done = std::move(done), answer = std::move(answer)] { done(answer); });
}

void HeadlessShell::save_file_dialog(SaveDialogOptions options,
                                     std::function<void(DialogChoice)> done) {
    DialogChoice answer;
    {
        std::lock_guard lock(mutex_);
        if (!dialog_answers_.empty()) {
            answer = std::move(dialog_answers_.front());
            dialog_answers_.pop_front();
        }
        record_locked("dialog_save",
                      {{"title", str(options.title)},
                       {"defaultPath", options.default_path ? str(*options.default_path) : Value::make_null()},
                       {"answer", choice_value(answer)}});
    }
    post_to_main([done = std::move(done), answer = std::move(answer)] { done(answer); });
}

// ---- opener

tl::expected<void, std::string> HeadlessShell::record_opener(std::string_view op, std::string_view key,
                                                             std::string value,
                                                             tl::expected<void, std::string> checked) {
    std::lock_guard lock(mutex_);
    // A failed check keeps its own error; an injected failure replaces only a passing check.
    if (checked) {
        if (auto failure = failure_locked(op)) checked = tl::unexpected(*failure);
    }
    Fields fields{{std::string(key), str(value)}};
    if (!checked) fields.emplace_back("error", str(checked.error()));
    record_locked(std::string(op), std::move(fields));
    return checked;
}

tl::expected<void, std::string> HeadlessShell::open_url(std::string_view url) {
    return record_opener("open_url", "url", std::string(url), check_openable_link(url));
}

tl::expected<void, std::string> HeadlessShell::open_path(const std::filesystem::path& path) {
    return record_opener("open_path", "path", util::path_text(path), check_openable_folder(path));
}

tl::expected<void, std::string> HeadlessShell::reveal_path(const std::filesystem::path& path) {
    return record_opener("reveal_path", "path", util::path_text(path), check_revealable_entry(path));
}

// ---- start at sign-in

tl::expected<void, std::string> HeadlessShell::set_autostart(bool enabled) {
    std::lock_guard lock(mutex_);
    Fields fields{{"enabled", Value::make_bool(enabled)}};
    if (auto failure = failure_locked("autostart")) {
        fields.emplace_back("error", str(*failure));
        record_locked("autostart", std::move(fields));
        return tl::unexpected(*failure);
    }
    record_locked("autostart", std::move(fields));
    autostart_ = enabled;
    return {};
}

tl::expected<bool, std::string> HeadlessShell::autostart_enabled() {
    std::lock_guard lock(mutex_);
    // An injected "autostart" failure affects reading as well as setting.
    if (auto failure = failure_locked("autostart")) return tl::unexpected(*failure);
    return autostart_;
}

// ---- exit

void HeadlessShell::exit(int code) {
    std::lock_guard lock(mutex_);
    record_locked("exit", {{"code", Value::make_int(code)}});
    // The first exit code wins; later calls are still recorded and wake the loop again.
    if (!exit_code_) exit_code_ = code;
    wake_.notify_all();
}

// Only recorded: nothing is started and the run goes on.
void HeadlessShell::restart(const std::filesystem::path& program, std::vector<std::string> args) {
    std::vector<Value> items;
    for (auto& arg : args) items.push_back(str(std::move(arg)));
    std::lock_guard lock(mutex_);
    record_locked("restart", {{"program", str(util::path_text(program))}, {"args", Value::make_array(std::move(items))}});
}

}  // namespace corvyn::shell
