/*
 * Ends one process; NotFound counts as success, and any other error is passed back unchanged.
 */
#include "roblox/terminate.h"

namespace corvyn::roblox {

tl::expected<void, util::IoError> terminate_process(const EndProcess& end, uint32_t pid) {
    auto ended = end(pid);
    if (ended || ended.error().kind == util::IoKind::NotFound) return {};
    return tl::unexpected(ended.error());
}

}  // namespace corvyn::roblox
