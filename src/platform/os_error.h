#pragma once

// Errors the operating system reports, turned into the program's IoError.

#include <system_error>

#include "util/io_error.h"

namespace corvyn::platform {

// The error for an OS error number: the system's message followed by " (os error N)".
util::IoError io_error_from_errno(int err);
// The error for a std::error_code (from <filesystem>, threads, ...).
util::IoError io_error_from_code(const std::error_code& code);

}  // namespace corvyn::platform
