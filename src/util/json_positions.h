#pragma once

#include <cstddef>

namespace corvyn::json {

// Bytes this thread's `parse` calls have scanned so far to give values their line and column;
// lets a test count passes over a document.
std::size_t position_bytes_scanned();

}  // namespace corvyn::json
