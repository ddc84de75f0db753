#include "util/fs.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include "util/text.h"

namespace corvyn::util {

namespace {

std::shared_mutex& hook_mutex() {
    static std::shared_mutex mutex;
    return mutex;
}

FileFaultHook& hook_slot() {
    static FileFaultHook hook;
    return hook;
}

std::atomic<bool> hook_installed{false};

// Closes a descriptor on every path out of a function.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        int result = fd;
        fd = -1;
        return result;
    }
};

// One lock per stripe of target paths: writers of one target always meet on the same mutex.
std::mutex& target_lock(const fs::path& target) {
    static std::array<std::mutex, 64> locks;
    std::error_code ec;
    fs::path key = fs::weakly_canonical(fs::absolute(target, ec), ec);
    if (ec) key = target;
    return locks[std::hash<std::string>{}(key.native()) % locks.size()];
}

std::atomic<uint64_t> temp_counter{0};

tl::expected<std::string, IoError> read_fd(int fd, const fs::path& path, uint64_t max_bytes,
                                           bool bounded) {
    std::string out;
    char buffer[65536];
    for (;;) {
        if (auto fault = injected_fault(FileOp::Read, path)) return tl::unexpected(*fault);
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(io_error_from_errno(errno));
        }
        if (n == 0) break;
        if (bounded && out.size() + static_cast<uint64_t>(n) > max_bytes) {
            return tl::unexpected(io_error_other(
                "the file is larger than " + std::to_string(max_bytes) + " bytes",
                IoKind::FileTooLarge));
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

void set_file_fault_hook(FileFaultHook hook) {
    std::unique_lock lock(hook_mutex());
    hook_slot() = std::move(hook);
    hook_installed.store(static_cast<bool>(hook_slot()), std::memory_order_release);
}

std::optional<IoError> injected_fault(FileOp op, const fs::path& path) {
    if (!hook_installed.load(std::memory_order_acquire)) return std::nullopt;
    std::shared_lock lock(hook_mutex());
    if (!hook_slot()) return std::nullopt;
    return hook_slot()(op, path);
}

IoError io_error_from_code(const std::error_code& code) {
    if (code.category() == std::generic_category() || code.category() == std::system_category())
        return io_error_from_errno(code.value());
    return io_error_other(code.message());
}

tl::expected<std::string, IoError> read_file(const fs::path& path) {
    if (auto fault = injected_fault(FileOp::Open, path)) return tl::unexpected(*fault);
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return tl::unexpected(io_error_from_errno(errno));
    struct stat st {};
    if (::fstat(file.fd, &st) == 0 && S_ISDIR(st.st_mode))
        return tl::unexpected(io_error_from_errno(EISDIR));
    return read_fd(file.fd, path, 0, false);
}

tl::expected<std::string, IoError> read_file_bounded(const fs::path& path, uint64_t max_bytes) {
    if (auto fault = injected_fault(FileOp::Open, path)) return tl::unexpected(*fault);
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just below.
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return tl::unexpected(io_error_from_errno(errno));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return tl::unexpected(io_error_from_errno(errno));
    if (!S_ISREG(st.st_mode))
        return tl::unexpected(io_error_other("not a regular file", IoKind::InvalidInput));
    int flags = ::fcntl(file.fd, F_GETFL);
    if (flags >= 0) ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
        return tl::unexpected(io_error_other(
            "the file is larger than " + std::to_string(max_bytes) + " bytes",
            IoKind::FileTooLarge));
    }
    return read_fd(file.fd, path, max_bytes, true);
}

tl::expected<void, IoError> write_file_atomic(const fs::path& target, std::string_view bytes) {
    fs::path parent = target.parent_path();
    if (parent.empty() || !target.has_filename())
        return tl::unexpected(io_error_other("path has no parent directory"));

    std::lock_guard guard(target_lock(target));

    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return tl::unexpected(io_error_from_code(ec));

    std::string name = path_is_valid_utf8(target.filename()) ? target.filename().string() : "file";
    // Unique per write, not only per process, so no two writes ever share a temporary file.
    fs::path temp = parent / ("." + name + "." + std::to_string(::getpid()) + "." +
                              std::to_string(temp_counter.fetch_add(1)) + ".tmp");

    if (auto fault = injected_fault(FileOp::Open, temp)) return tl::unexpected(*fault);
    Fd file{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (file.fd < 0) return tl::unexpected(io_error_from_errno(errno));

    auto discard = [&](IoError error) -> tl::expected<void, IoError> {
        ::close(file.release());
        ::unlink(temp.c_str());
        return tl::unexpected(std::move(error));
    };

    size_t written = 0;
    while (written < bytes.size()) {
        if (auto fault = injected_fault(FileOp::Write, target)) return discard(*fault);
        ssize_t n = ::write(file.fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return discard(io_error_from_errno(errno));
        }
        if (n == 0) return discard(io_error_other("failed to write whole buffer", IoKind::WriteZero));
        written += static_cast<size_t>(n);
    }
    if (auto fault = injected_fault(FileOp::Flush, target)) return discard(*fault);
    if (::fsync(file.fd) != 0) return discard(io_error_from_errno(errno));
    if (::close(file.release()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return tl::unexpected(io_error_from_errno(err));
    }
    if (auto fault = injected_fault(FileOp::Rename, target)) {
        ::unlink(temp.c_str());
        return tl::unexpected(*fault);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return tl::unexpected(io_error_from_errno(err));
    }
    return {};
}

tl::expected<void, IoError> rename_file(const fs::path& from, const fs::path& to) {
    if (auto fault = injected_fault(FileOp::Rename, from)) return tl::unexpected(*fault);
    if (::rename(from.c_str(), to.c_str()) != 0) return tl::unexpected(io_error_from_errno(errno));
    return {};
}

tl::expected<void, IoError> rename_file_no_replace(const fs::path& from, const fs::path& to) {
    if (auto fault = injected_fault(FileOp::Rename, from)) return tl::unexpected(*fault);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err != EINVAL && err != ENOSYS) return tl::unexpected(io_error_from_errno(err));
    // A file system without no-replace renames: a hard link cannot replace either.
    if (::link(from.c_str(), to.c_str()) != 0) return tl::unexpected(io_error_from_errno(errno));
    if (::unlink(from.c_str()) != 0) {
        err = errno;
        ::unlink(to.c_str());
        return tl::unexpected(io_error_from_errno(err));
    }
    return {};
}

tl::expected<void, IoError> remove_file(const fs::path& path) {
    if (auto fault = injected_fault(FileOp::Remove, path)) return tl::unexpected(*fault);
    if (::unlink(path.c_str()) != 0) return tl::unexpected(io_error_from_errno(errno));
    return {};
}

tl::expected<void, IoError> remove_dir_all_owned(const fs::path& folder) {
    std::error_code ec;
    auto status = fs::symlink_status(folder, ec);
    if (ec) return tl::unexpected(io_error_from_code(ec));
    if (status.type() == fs::file_type::not_found) return tl::unexpected(io_error_from_errno(ENOENT));
    if (status.type() != fs::file_type::directory)
        return tl::unexpected(io_error_from_errno(ENOTDIR));
    if (auto fault = injected_fault(FileOp::Remove, folder)) return tl::unexpected(*fault);
    fs::remove_all(folder, ec);
    if (ec) return tl::unexpected(io_error_from_code(ec));
    return {};
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

bool path_is_valid_utf8(const fs::path& path) { return is_valid_utf8(path.native()); }

}  // namespace corvyn::util
