/*
 * A shell for tests that runs everything on the caller's thread and records what the code under
 * test asks of it. Events go through a RecordingEventSink. Window operations share one recording
 * path that logs "op label" in call order. Tray visibility and opened links are kept under the
 * same mutex, and the test reads them through accessors. Most other shell calls succeed and do
 * nothing, or return fixed answers.
 */
#pragma once

// A desktop shell for tests: everything runs on the calling thread, which counts as the main
// thread; events, window operations, tray changes and opened links are recorded. Window "main"
// exists unless removed, and its operations can be made to fail.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "support/recording_event_sink.h"

namespace corvyn::testing {

class FakeShell final : public shell::Shell {
public:
    // Events
    bool emit(std::string_view event, std::string payload_json) override;
    // Reads come straight from the sink, not under mutex_.
    std::vector<RecordingEventSink::Event> events() const { return events_.events(); }
    std::vector<RecordingEventSink::Event> named(std::string_view name) const {
        return events_.named(name);
    }

    // What the test can set
    void set_main_window(bool exists);
    // While set, every window operation on "main" returns false and is not recorded.
    void set_window_ops_fail(bool fail);
    // An error set here is returned by each open_url until it is cleared with nullopt.
    void set_open_url_error(std::optional<std::string> error);

    // What happened: "show main", "hide main", "minimize main", ... in order.
    std::vector<std::string> window_ops() const;
    // Stays nullopt until set_tray_visible is first called, so a test can tell "never set" from
    // false.
    std::optional<bool> tray_visible() const;
    std::vector<std::string> opened_urls() const;

    // Code under test that checks for the main thread always takes the direct path here.
    bool on_main_thread() const override { return true; }
    // Runs the task at once inside the call, so posted work has finished before post_to_main
    // returns.
    void post_to_main(std::function<void()> task) override { task(); }

    bool window_exists(std::string_view label) override;
    bool show_window(std::string_view label) override { return window_op("show", label); }
    bool hide_window(std::string_view label) override { return window_op("hide", label); }
    bool unminimize_window(std::string_view label) override { return window_op("unminimize", label); }
    bool minimize_window(std::string_view label) override { return window_op("minimize", label); }
    bool focus_window(std::string_view label) override { return window_op("focus", label); }
    // Fixed answers for any label, whether or not the window exists.
    std::optional<bool> is_visible(std::string_view) override { return true; }
    std::optional<bool> is_minimized(std::string_view) override { return false; }
    std::optional<bool> is_focused(std::string_view) override { return false; }
    // Never reports a monitor, so callers take their no-monitor path.
    std::optional<shell::Monitor> current_monitor(std::string_view) override { return std::nullopt; }
    // The size is ignored; only "resize label" is recorded.
    bool set_window_size(std::string_view label, shell::LogicalSize) override {
        return window_op("resize", label);
    }
    bool center_window(std::string_view label) override { return window_op("center", label); }
    bool save_window_state(std::string_view label) override { return window_op("save", label); }

    // Tray creation always succeeds and nothing of it is kept; only later visibility changes are
    // recorded.
    tl::expected<void, std::string> create_tray(shell::TrayConfig) override { return {}; }
    void set_tray_visible(bool visible) override;
    void set_tray_tooltip(std::string) override {}
    void set_tray_menu(std::vector<shell::TrayMenuItem>) override {}

    // The callback is dropped, so a hotkey registered here never fires.
    tl::expected<void, std::string> register_hotkey(std::string, std::function<void()>) override {
        return {};
    }
    void unregister_hotkeys() override {}

    tl::expected<void, std::string> open_url(std::string_view url) override;
    tl::expected<void, std::string> open_path(const std::filesystem::path&) override { return {}; }
    tl::expected<void, std::string> reveal_path(const std::filesystem::path&) override { return {}; }
    tl::expected<void, std::string> set_autostart(bool) override { return {}; }
    // Autostart always reads as off, whatever set_autostart was given.
    tl::expected<bool, std::string> autostart_enabled() override { return false; }

    // Does nothing, so the test process keeps running after the code under test asks to exit.
    void exit(int) override {}

private:
    bool window_op(std::string_view op, std::string_view label);

    RecordingEventSink events_;
    // Mutable so the const accessors can lock it.
    mutable std::mutex mutex_;
    bool main_exists_ = true;
    bool ops_fail_ = false;
    std::optional<std::string> open_url_error_;
    std::vector<std::string> window_ops_;
    std::optional<bool> tray_visible_;
    std::vector<std::string> opened_urls_;
};

}  // namespace corvyn::testing
