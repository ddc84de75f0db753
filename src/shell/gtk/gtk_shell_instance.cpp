// The GTK shell's single instance: a second start hands its arguments to the running copy.

#include "shell/gtk/gtk_shell_class.h"

#include "core/logging.h"
#include "platform/linux/single_instance.h"
#include "util/fs.h"

namespace corvyn::shell {
namespace {

const core::Logger log{"corvyn::shell"};

}  // namespace

// Returns false, meaning this copy goes on, when the feature is off, when the instance directory
// or the claim fails, or when this copy won the claim (it then keeps guard_).
bool GtkShell::hand_over_to_running_copy(int argc, char** argv) {
    if (!options_.single_instance) return false;
    auto dir = platform::instance_dir();
    if (!dir) {
        log.warn("Starting without the single-instance guard: {}", dir.error());
        return false;
    }
    platform::InstanceMessage message;
    // All of argv is sent, argv[0] included.
    for (int i = 0; i < argc; ++i) message.args.emplace_back(argv[i]);
    std::error_code ec;
    // The error_code overload doesn't throw; on failure current_path gives an empty path.
    message.cwd = util::path_text(std::filesystem::current_path(ec));
    auto claim = platform::claim_single_instance(
        *dir, config_.identifier, message, [route = route_](platform::InstanceMessage m) {
            std::lock_guard lock(route->mutex);
            if (!route->shell) return;
            GtkShell* shell = route->shell;
            shell->post_to_main([shell, m = std::move(m)] {
                if (shell->stopped_ || !shell->hooks_.second_instance) return;
                shell->hooks_.second_instance(*shell, SecondStart{m.args, m.cwd});
            });
        },
        [](std::string_view text) { log.warn("{}", text); });
    if (!claim) {
        log.warn("Starting without the single-instance guard: {}", claim.error());
        return false;
    }
    // Another copy took the arguments; the caller should end this one.
    if (std::holds_alternative<platform::HandedOver>(*claim)) return true;
    guard_ = std::move(std::get<std::unique_ptr<platform::InstanceGuard>>(*claim));
    return false;
}

}  // namespace corvyn::shell
