/*
 * Lets tests make chosen file operations fail by installing a process-wide fault hook while a
 * FileFaults lives. Each rule pairs an operation with a path fragment and an error. The hook
 * returns the error of the first matching rule and counts the hit. All rule and count access goes
 * through one mutex, since the hook runs on whatever thread performs the file operation.
 */
#include "support/file_faults.h"

#include <cerrno>

#include "platform/os_error.h"

namespace corvyn::testing {

FileFaults::FileFaults() {
    // Rules are checked in insertion order, and a rule matches when the op is equal and the
    // fragment appears anywhere in the native path text.
    util::set_file_fault_hook([this](util::FileOp op, const std::filesystem::path& path)
                                  -> std::optional<util::IoError> {
        std::lock_guard lock(mutex_);
        for (const auto& rule : rules_) {
            if (rule.op == op && path.native().find(rule.path_part) != std::string::npos) {
                ++hits_;
                return rule.error;
            }
        }
        return std::nullopt;
    });
}

// Installs an empty hook in place of the one capturing this, which would dangle after destruction.
FileFaults::~FileFaults() { util::set_file_fault_hook({}); }

// Four kinds map to their errno values; any other kind gets a generic "injected failure" error of
// that kind.
util::IoError FileFaults::error_for(util::IoKind kind) {
    switch (kind) {
        case util::IoKind::NotFound: return platform::io_error_from_errno(ENOENT);
        case util::IoKind::PermissionDenied: return platform::io_error_from_errno(EACCES);
        case util::IoKind::StorageFull: return platform::io_error_from_errno(ENOSPC);
        case util::IoKind::ResourceBusy: return platform::io_error_from_errno(EBUSY);
        default: return util::io_error_other("injected failure", kind);
    }
}

void FileFaults::fail(util::FileOp op, std::string path_part, util::IoError error) {
    std::lock_guard lock(mutex_);
    // Appended, so an earlier rule for the same op and fragment still wins.
    rules_.push_back({op, std::move(path_part), std::move(error)});
}

void FileFaults::fail(util::FileOp op, std::string path_part, util::IoKind kind) {
    fail(op, std::move(path_part), error_for(kind));
}

// Only the rules are dropped; the hit count keeps its value.
void FileFaults::clear() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

int FileFaults::hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
}

}  // namespace corvyn::testing
