// Opens the real GTK shell with the fallback page under Xvfb: the window is created hidden, the
// page loads and calls app_ready through the bridge, the window is shown, a second copy hands
// over and ends, a screenshot is taken, and the shell exits with 0.
//
//   corvyn-window-smoke <output folder>

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "helpers/screenshot.h"
#include "shell/app_config.h"
#include "shell/gtk/gtk_shell.h"

namespace corvyn::shell {
// Declared here to reach the fallback page's assets, which smoke_config hands to the shell.
const AssetTable& fallback_page_assets();
}

namespace {

using namespace corvyn::shell;
namespace fs = std::filesystem;

// Count of failed checks; main exits with 0 only while this stays zero.
int failures = 0;
std::string saved_state;  // the window-state file right after the window's place was saved

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Prints each check as ok or FAIL on stderr and counts failures, so one run reports all results
// instead of stopping at the first.
void check(bool ok, const std::string& what) {
    std::fprintf(stderr, "%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
}

// Returns the command's standard output, or text starting with "error: " when it can't start or
// exits non-zero; callers only search the text, so an error makes the search fail.
std::string run_capture(const std::string& command) {
    gchar* out = nullptr;
    gint status = 1;
    GError* error = nullptr;
    if (!g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, &error)) {
        std::string text = error ? error->message : "spawn failed";
        if (error) g_error_free(error);
        return "error: " + text;
    }
    std::string text = out ? out : "";
    g_free(out);
    if (!g_spawn_check_wait_status(status, nullptr)) return "error: exit status " + std::to_string(status);
    return text;
}

// Builds an in-memory 32×32 single-colour PNG with an alpha channel to serve as the tray icon.
std::string tiny_png() {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
    gdk_pixbuf_fill(pixbuf, 0x7c9cffff);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    std::string png(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return png;
}

// The program's usual configuration, but serving the fallback page.
AppConfig smoke_config() {
    AppConfig config = make_app_config();
    config.assets = &fallback_page_assets();
    return config;
}

// Both copies build the same options, so they share the window-state file and single-instance mode
// lets the second copy find the first.
ShellOptions smoke_options(const fs::path& out) {
    ShellOptions options;
    options.window_state_file = out / ".window-state.json";
    options.single_instance = true;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    // One argument starts the first copy; the first copy spawns the second with --second-copy as
    // the extra argument.
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvyn-window-smoke <output folder> [--second-copy]\n");
        return 2;
    }
    const fs::path out = fs::absolute(argv[1]);
    const bool second_copy = argc > 2 && std::string(argv[2]) == "--second-copy";
    if (second_copy) {
        // Must hand over to the first copy and end without opening a window.
        alarm(10);
        return run_gtk_shell(smoke_config(), smoke_options(out), ShellHooks{}, argc, argv);
    }

    // Starts from an empty output folder and points the runtime and config folders inside it, so
    // what the shell writes under them stays there; the runtime folder gets mode 0700.
    fs::remove_all(out);
    fs::create_directories(out / "runtime");
    ::chmod((out / "runtime").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (out / "runtime").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (out / "config").c_str(), 1);
    const fs::path screenshot = out / "window-smoke.png";

    // Set in setup and read by the command hook, which can only run after setup.
    Shell* shell_ptr = nullptr;
    bool ready_seen = false;
    bool second_seen = false;
    bool second_ended = false;
    bool exit_seen = false;
    // Atomic because a detached thread writes it and main reads it after the loop.
    std::atomic<bool> task_error_returned{false};

    ShellHooks hooks;
    hooks.setup = [&](Shell& shell) -> tl::expected<void, std::string> {
        shell_ptr = &shell;
        check(shell.window_exists("main"), "the window \"main\" exists at setup");
        check(shell.is_visible("main") == false, "the window is created hidden");
        check(shell.has_display(), "the shell runs on an X11 display");
        auto monitor = shell.current_monitor("main");
        // The hidden window must already report a monitor of 1280×800 pixels.
        check(monitor && monitor->width_px == 1280 && monitor->height_px == 800,
              "the hidden window knows its monitor");
        TrayConfig tray;
        tray.id = "corvyn";
        tray.tooltip = "Corvyn";
        tray.icon_png = tiny_png();
        tray.menu = {{"show", "Open Corvyn", true, std::nullopt, {}}, {"quit", "Quit Corvyn", true, std::nullopt, {}}};
        auto created = shell.create_tray(tray);
        // Tray creation must succeed either way; has_tray then tells whether an icon is really
        // shown.
        check(created.has_value(), "the start goes on with or without a tray host");
        std::fprintf(stderr, "     tray icon shown: %s\n", shell.has_tray() ? "yes" : "no (no tray host)");
        // Only successful registration is checked; the shortcut's callback does nothing.
        auto hotkey = shell.register_hotkey(Shortcut{true, true, true, false, "F12"}, [] {});
        check(hotkey.has_value(), "a global shortcut can be registered");
        auto autostart = shell.set_autostart(true);
        check(autostart.has_value() && shell.autostart_enabled().value_or(false), "start at sign-in is written");
        // A task on the main thread that throws hands its error to the thread waiting for it.
        std::thread([&shell, &task_error_returned] {
            try {
                shell.run_on_main([] { throw std::runtime_error("the task failed"); });
            } catch (const std::runtime_error& e) {
                task_error_returned = std::string(e.what()) == "the task failed";
            }
        }).detach();
        // Watchdog: if the run hasn't reached its exit within 25 seconds, a failure is recorded
        // and the process ends at once with status 1.
        g_timeout_add_seconds(25, [](gpointer) -> gboolean {
            check(false, "the page called app_ready and the test finished in time");
            std::fflush(stderr);
            _exit(1);
        }, nullptr);
        return {};
    };
    hooks.command = [&](CommandCall call) {
        if (call.name != "app_ready") {
            // The page sends nothing else; an inline script (which the policy forbids) would.
            check(false, "only app_ready reaches the core, not " + call.name);
            call.reply(false, "\"Command " + call.name + " not found\"");
            return;
        }
        // A repeated app_ready is answered without redoing the steps below.
        if (ready_seen) return call.reply(true, "null");
        ready_seen = true;
        check(call.args_json == "{}", "app_ready came through the bridge with empty arguments: " + call.args_json);
        Shell& shell = *shell_ptr;
        // Unminimise, show and focus bring up the window created hidden; visibility is checked
        // right after replying.
        shell.unminimize_window("main");
        shell.show_window("main");
        shell.focus_window("main");
        call.reply(true, "null");
        check(shell.is_visible("main") == true, "the window is visible after app_ready");

        // A second copy hands over to this one and ends.
        GPid pid = 0;
        // Same program and output folder plus the flag, so the second copy builds the same options
        // and finds this copy.
        gchar* second_argv[] = {argv[0], argv[1], const_cast<gchar*>("--second-copy"), nullptr};
        GError* error = nullptr;
        // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for g_child_watch_add, which checks the exit
        // status and sets second_ended.
        bool spawned = g_spawn_async(nullptr, second_argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                     nullptr, &pid, &error);
        check(spawned, "the second copy starts");
        if (error) g_error_free(error);
        if (spawned) {
            g_child_watch_add(pid, [](GPid, gint status, gpointer data) {
                check(g_spawn_check_wait_status(status, nullptr), "the second copy exits with 0");
                *static_cast<bool*>(data) = true;
            }, &second_ended);
        }
    };
    hooks.second_instance = [&](Shell& shell, const SecondStart& start) {
        second_seen = true;
        bool has_flag = false;
        // The first copy must see the flag among the forwarded arguments and a non-empty working
        // directory.
        for (const auto& a : start.args) has_flag = has_flag || a == "--second-copy";
        check(has_flag && !start.cwd.empty(), "the first copy receives the second copy's arguments");
        check(shell.on_main_thread(), "the second-start callback runs on the main thread");
        // Give the page a moment to be drawn, then take the screenshot and quit.
        g_timeout_add(800, [](gpointer data) -> gboolean {
            auto* ctx = static_cast<std::pair<Shell*, fs::path>*>(data);
            auto shot = corvyn::test_helpers::take_screenshot(ctx->second);
            check(shot.taken, "the screenshot is taken: " + ctx->second.string() + " " + shot.error);
            check(shot.colours > 1,
                  "the screenshot shows a drawn page (" + std::to_string(shot.colours) + " colours)");
            // Lists every window on the X display so the title can be searched for.
            std::string tree = run_capture("xwininfo -root -tree");
            check(tree.find("\"Corvyn\"") != std::string::npos, "a window titled \"Corvyn\" is on screen");
            // The place is saved when asked (on a close request); a later change of size is
            // not saved again when the loop ends.
            Shell* shell = ctx->first;
            // saved_state keeps the file as written here; the later resize must not change it.
            check(shell->save_window_state("main"), "the window's place is saved when asked");
            saved_state = read_text(ctx->second.parent_path() / ".window-state.json");
            shell->set_window_size("main", LogicalSize{900, 650});
            // Exit comes 300 ms after the resize; the final check compares the file with
            // saved_state to show nothing was rewritten at exit.
            g_timeout_add(300, [](gpointer data) -> gboolean {
                static_cast<Shell*>(data)->exit(0);
                return G_SOURCE_REMOVE;
            }, shell);
            delete ctx;
            return G_SOURCE_REMOVE;
        }, new std::pair<Shell*, fs::path>(&shell, screenshot));
    };
    hooks.run_event = [&](Shell&, const RunEvent& event) {
        if (event.kind == RunEventKind::Exit) exit_seen = true;
    };

    // Blocks until the shell exits; every hook above has run by then, so the flags below hold
    // their final values.
    const int code = run_gtk_shell(smoke_config(), smoke_options(out), hooks, argc, argv);
    check(code == 0, "the shell exits with 0");
    check(ready_seen, "the page loaded and called app_ready");
    check(second_seen, "the second start reached the first copy");
    check(second_ended, "the second copy ended");
    check(exit_seen, "the exit event was delivered");
    check(task_error_returned,
          "a task that threw on the main thread handed its error to the waiting thread");
    check(!saved_state.empty() && read_text(out / ".window-state.json") == saved_state,
          "the window's state is the one saved when asked, not rewritten at exit");
    // set_autostart wrote its entry under the XDG_CONFIG_HOME set above.
    check(fs::exists(out / "config" / "autostart" / "corvyn.desktop"), "the autostart entry exists");
    return failures == 0 ? 0 : 1;
}
