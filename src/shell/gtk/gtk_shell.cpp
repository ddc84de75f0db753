#include "shell/gtk/gtk_shell.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>

#include "core/logging.h"
#include "shell/gtk/gtk_shell_class.h"
#include "shell/gtk/page_view.h"

namespace corvyn::shell {
namespace {

const core::Logger log{"corvyn::shell"};

gboolean on_terminate(gpointer data) {
    static_cast<GtkShell*>(data)->exit(0);
    return G_SOURCE_CONTINUE;
}

}  // namespace

void GtkShell::post_to_main(std::function<void()> task) {
    if (on_main_thread()) {
        run_task(task);
        return;
    }
    std::unique_lock lock(queue_mutex_);
    if (stopped_) {
        // The loop is gone; the task finds the shell stopped and touches nothing of GTK.
        lock.unlock();
        run_task(task);
        return;
    }
    tasks_.push_back(std::move(task));
    if (!wake_scheduled_) {
        wake_scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::drain_tasks, this, nullptr);
    }
}

void GtkShell::restart(const std::filesystem::path& program, std::vector<std::string> args) {
    {
        std::lock_guard lock(queue_mutex_);
        platform::StartRequest request;
        request.program = program;
        request.arguments = std::move(args);
        restart_ = std::move(request);
    }
    exit(0);
}

void GtkShell::exit(int code) {
    if (!exit_requested_.exchange(true)) exit_code_ = code;
    post_to_main([this] {
        if (loop_running_) gtk_main_quit();
    });
}

void GtkShell::run_task(const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& e) {
        log.error("A task on the main thread failed: {}", e.what());
    } catch (...) {
        log.error("A task on the main thread failed");
    }
}

gboolean GtkShell::drain_tasks(gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(self->queue_mutex_);
        batch.swap(self->tasks_);
        self->wake_scheduled_ = false;
    }
    for (auto& task : batch) run_task(task);
    return G_SOURCE_REMOVE;
}

void GtkShell::stop() {
    {
        std::lock_guard lock(queue_mutex_);
        stopped_ = true;
    }
    // Tasks that were waiting run now and find the shell stopped.
    drain_tasks(this);
}

int GtkShell::run(int argc, char** argv) {
    main_thread_ = std::this_thread::get_id();
    if (hand_over_to_running_copy(argc, argv)) {
        log.info("Corvyn is already running; brought it forward");
        return 0;
    }
    // The window's class and the desktop's name for the program.
    g_set_prgname(config_.package_name.c_str());
    g_set_application_name(config_.product_name.c_str());
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "Corvyn couldn't open a display\n");
        return 1;
    }
    WindowStates saved;
    if (!options_.window_state_file.empty()) {
        auto loaded = load_window_states(options_.window_state_file);
        if (loaded)
            saved = std::move(*loaded);
        else
            log.warn("Couldn't read the saved window state: {}", loaded.error());
    }
    context_ = create_page_context(config_);
    for (const auto& window : config_.windows) create_window(window, saved);

    const guint term = g_unix_signal_add(SIGTERM, on_terminate, this);
    const guint interrupt = g_unix_signal_add(SIGINT, on_terminate, this);

    int code = 0;
    bool started = true;
    if (hooks_.setup) {
        tl::expected<void, std::string> ready;
        try {
            ready = hooks_.setup(*this);
        } catch (const std::exception& e) {
            ready = tl::unexpected(std::string(e.what()));
        }
        if (!ready) {
            std::fprintf(stderr, "%s\n", setup_failure_text(ready.error()).c_str());
            started = false;
            code = 1;
        }
    }
    if (started) {
        if (hooks_.run_event) {
            g_idle_add(
                [](gpointer data) -> gboolean {
                    auto* self = static_cast<GtkShell*>(data);
                    if (self->hooks_.run_event) self->hooks_.run_event(*self, RunEvent{RunEventKind::Ready, 0});
                    return G_SOURCE_REMOVE;
                },
                this);
        }
        if (!exit_requested_) {
            loop_running_ = true;
            gtk_main();
            loop_running_ = false;
        }
        // The window's place is saved on a close request only (the core asks for it there).
        code = exit_code_;
    }
    g_source_remove(term);
    g_source_remove(interrupt);
    stop();
    if (started && hooks_.run_event) hooks_.run_event(*this, RunEvent{RunEventKind::Exit, code});

    {
        std::lock_guard lock(route_->mutex);
        route_->shell = nullptr;
    }
    guard_.reset();
    hotkeys_.reset();
    tray_.reset();
    shutting_down_ = true;
    while (!windows_.empty()) {
        GtkWidget* window = windows_.back()->window;
        if (window)
            gtk_widget_destroy(window);  // on_destroy takes it out of the list
        else
            windows_.pop_back();
    }
    if (context_) g_object_unref(context_);
    context_ = nullptr;
    // Let the web views finish tearing down.
    for (int i = 0; i < 200 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
    // Started only now that the single-instance guard is released, so the new copy takes it over.
    std::optional<platform::StartRequest> restart;
    {
        std::lock_guard lock(queue_mutex_);
        restart = std::move(restart_);
    }
    if (restart) {
        std::error_code ec;
        restart->working_dir = std::filesystem::current_path(ec);
        if (auto started = platform::make_system_processes()->start(*restart); !started)
            log.error("Couldn't start the updated Corvyn: {}", started.error().text);
    }
    return code;
}

int run_gtk_shell(const AppConfig& config, const ShellOptions& options, ShellHooks hooks, int argc,
                  char** argv) {
    // The shell lives as long as the process: threads the program lets go may still reach it
    // after the loop has ended, and then find it stopped.
    static GtkShell* shell = nullptr;
    shell = new GtkShell(config, options, std::move(hooks));
    return shell->run(argc, argv);
}

}  // namespace corvyn::shell
