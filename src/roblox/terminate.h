#pragma once

// Ending one process, for a restart and for players left idling in the tray.

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>

#include "util/io_error.h"

namespace corvyn::roblox {

// The platform's way of ending a process at once. It reports NotFound when no process has the
// id, and any other error when the process exists but could not be ended (access denied, ...).
using EndProcess = std::function<tl::expected<void, util::IoError>(uint32_t pid)>;

// Ends the process. One that is already gone counts as ended; one that exists but can't be ended
// is a failure, never "already gone".
tl::expected<void, util::IoError> terminate_process(const EndProcess& end, uint32_t pid);

}  // namespace corvyn::roblox
