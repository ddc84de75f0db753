/*
 * Helpers for tests of reads that can block. A FIFO whose read end waits for a writer. A large
 * sparse file, made by sizing an empty file with ftruncate. And a runner that waits a limited time
 * for work on its own thread. Once the limit passes, the runner keeps opening and closing the FIFO
 * as a writer until the work ends, then reports whether it finished in time.
 */
#include "support/blocking_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <stdexcept>
#include <thread>

namespace corvyn::testing {

void make_fifo(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed: " + path.string());
}

void make_sparse_file(const std::filesystem::path& path, uint64_t size) {
    std::filesystem::create_directories(path.parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("can't create " + path.string());
    // The descriptor is closed before the result is checked, so it isn't leaked when sizing fails.
    int result = ::ftruncate(fd, static_cast<off_t>(size));
    ::close(fd);
    if (result != 0) throw std::runtime_error("can't size " + path.string());
}

bool finishes_within(std::chrono::milliseconds limit, const std::function<void()>& work,
                     const std::filesystem::path& fifo) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // The thread captures `work` and `done` by reference, which is only sound because join runs
    // before this function returns.
    std::thread worker([&] {
        work();
        done.set_value();
    });
    bool in_time = finished.wait_for(limit) == std::future_status::ready;
    // The FIFO is released every 50 ms until the work ends, since the work may open it again. A
    // late finish still returns false.
    while (!in_time && finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        // O_RDWR never blocks on a FIFO; its close gives a stuck reader its end of file.
        int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    worker.join();
    return in_time;
}

}  // namespace corvyn::testing
