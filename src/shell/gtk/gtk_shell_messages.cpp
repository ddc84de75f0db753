// The page's messages to the GTK shell, and the replies that go back to the page.

#include "shell/gtk/gtk_shell_class.h"

#include <atomic>

#include "core/logging.h"
#include "shell/gtk/page_view.h"
#include "shell/page_bridge.h"
#include "shell/page_commands.h"
#include "shell/permissions.h"
#include "util/json_writer.h"

namespace corvyn::shell {
namespace {

const core::Logger log{"corvyn::shell"};

}  // namespace

std::function<void(bool, std::string)> GtkShell::reply_to(const std::string& label,
                                                          std::optional<uint64_t> id) {
    // Without an id there is nothing to answer to, so replies are dropped.
    if (!id) return [](bool, std::string) {};
    // Shared by every copy of the returned function, so copies together still answer at most once.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [route = route_, label, id = *id, answered](bool ok, std::string json) {
        if (answered->exchange(true)) return;  // a second answer is a fault of its caller
        // Written (and checked) on the replying thread; the main thread only runs it.
        std::string script = reply_script(id, ok, json);
        std::lock_guard lock(route->mutex);
        if (!route->shell) return;
        GtkShell* shell = route->shell;
        // The window is looked up by label when the task runs; if it has closed or lost its view
        // since, the reply is dropped.
        shell->post_to_main([shell, label, script = std::move(script)] {
            if (shell->stopped_) return;
            if (auto* w = shell->find(label); w && w->view) run_page_script(w->view, script);
        });
    };
}

void GtkShell::on_page_message(ShellWindow& w, const std::string& json) {
    auto message = parse_page_message(json);
    if (!message) {
        log.warn("Ignored a page message: {}", message.error().text);
        // A message that failed to parse but carried an id still gets an error answer, its text
        // escaped as a JSON string.
        if (message.error().id) {
            std::string text;
            json::append_escaped(text, message.error().text);
            reply_to(w.label, message.error().id)(false, std::move(text));
        }
        return;
    }
    CommandCall call{message->cmd, message->args_json, reply_to(w.label, message->id)};
    // Shell commands are handled here under the app's permissions, with the page treated as local;
    // anything else goes to the hook.
    if (is_shell_command(call.name)) {
        handle_shell_command(*this, config_.permissions, w.label, PageContext::Local, std::move(call));
    } else if (hooks_.command) {
        // If the hook throws, the error is only logged and this code sends no answer for the call.
        try {
            hooks_.command(std::move(call));
        } catch (const std::exception& e) {
            log.error("The command handler failed: {}", e.what());
        }
    } else {
        // With no hook, the caller gets a not-found error as an escaped JSON string.
        std::string text;
        json::append_escaped(text, not_found_text(call.name));
        call.reply(false, std::move(text));
    }
}

}  // namespace corvyn::shell
