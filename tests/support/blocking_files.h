#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace corvyn::testing {

// A named pipe at `path` (folders created). Opening it to read blocks until a writer comes.
void make_fifo(const std::filesystem::path& path);

// A file of `size` bytes that takes no disk space (folders created).
void make_sparse_file(const std::filesystem::path& path, uint64_t size);

// Runs `work` on a thread of its own and waits up to `limit`. When it hasn't finished by then,
// the FIFO at `fifo` is opened and closed as a writer, which releases a reader stuck on it, so a
// read that blocks fails the test instead of hanging the suite. True when `work` finished in time.
bool finishes_within(std::chrono::milliseconds limit, const std::function<void()>& work,
                     const std::filesystem::path& fifo);

}  // namespace corvyn::testing
