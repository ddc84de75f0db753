/*
 * FakeShell's test-side controls and the recording behind its window and link methods, with every
 * setter, accessor and recorder sharing one mutex so a test can read results while other threads
 * drive the shell. Window operations and link openings are recorded only when they succeed.
 */
#include "support/fake_shell.h"

namespace corvyn::testing {

// Events go to the RecordingEventSink and do not take mutex_; its result is passed back unchanged.
bool FakeShell::emit(std::string_view event, std::string payload_json) {
    return events_.emit(event, std::move(payload_json));
}

void FakeShell::set_main_window(bool exists) {
    std::lock_guard lock(mutex_);
    main_exists_ = exists;
}

void FakeShell::set_window_ops_fail(bool fail) {
    std::lock_guard lock(mutex_);
    ops_fail_ = fail;
}

void FakeShell::set_open_url_error(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    open_url_error_ = std::move(error);
}

// Returns a copy taken under the lock, so the caller can keep reading it while recording goes on.
std::vector<std::string> FakeShell::window_ops() const {
    std::lock_guard lock(mutex_);
    return window_ops_;
}

std::optional<bool> FakeShell::tray_visible() const {
    std::lock_guard lock(mutex_);
    return tray_visible_;
}

std::vector<std::string> FakeShell::opened_urls() const {
    std::lock_guard lock(mutex_);
    return opened_urls_;
}

// Only the label "main" can ever exist; any other label is reported missing.
bool FakeShell::window_exists(std::string_view label) {
    std::lock_guard lock(mutex_);
    return label == "main" && main_exists_;
}

void FakeShell::set_tray_visible(bool visible) {
    std::lock_guard lock(mutex_);
    tray_visible_ = visible;
}

// While an error is set, it is returned and the link is not recorded.
tl::expected<void, std::string> FakeShell::open_url(std::string_view url) {
    std::lock_guard lock(mutex_);
    if (open_url_error_) return tl::unexpected(*open_url_error_);
    opened_urls_.emplace_back(url);
    return {};
}

// Records "op label", e.g. show_window("main") adds "show main". A different label, a removed main
// window or failing ops return false and record nothing.
bool FakeShell::window_op(std::string_view op, std::string_view label) {
    std::lock_guard lock(mutex_);
    if (label != "main" || !main_exists_ || ops_fail_) return false;
    window_ops_.push_back(std::string(op) + " " + std::string(label));
    return true;
}

}  // namespace corvyn::testing
