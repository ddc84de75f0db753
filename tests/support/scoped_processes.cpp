/*
 * Narrows the wrapped object's process list to processes whose executable, read through
 * /proc/<pid>/exe, lies under the test's root folder; start, end and wait pass straight through.
 */
#include "support/scoped_processes.h"

#include <string>
#include <system_error>

namespace corvyn::testing {

ScopedProcesses::ScopedProcesses(std::shared_ptr<platform::Processes> inner, std::filesystem::path root)
    : inner_(std::move(inner)) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(root, ec);
    // The trailing slash stops a sibling such as /tmp/a2 from matching root /tmp/a by prefix; the
    // root as given is used when it can't be canonicalized.
    root_ = (ec ? root : canonical).string() + "/";
}

tl::expected<std::vector<platform::ProcessInfo>, util::IoError> ScopedProcesses::list() {
    auto all = inner_->list();
    if (!all) return all;
    std::vector<platform::ProcessInfo> mine;
    for (auto& entry : *all) {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(entry.pid) + "/exe", ec);
        // A process whose link can't be read, for instance one that has already ended, is left
        // out.
        if (!ec && exe.string().starts_with(root_)) mine.push_back(std::move(entry));
    }
    return mine;
}

}  // namespace corvyn::testing
