/*
 * Implements the Linux side of the platform file API with raw POSIX calls. A File wraps a
 * descriptor kept as an integer handle, -1 once closed, and each failure becomes an IoError built
 * from errno. Reads and writes retry on EINTR and report how many bytes moved, which may be fewer
 * than asked. Saving helpers cover creating, syncing, renaming without replacing and flushing a
 * folder. The last part creates folders and a file below a root one component at a time with
 * mkdirat and openat under O_NOFOLLOW, so no symbolic link met during the walk is followed.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/logging.h"
#include "platform/linux/fd.h"
#include "platform/os_error.h"
#include "util/fs.h"

namespace corvyn::platform {
namespace {

// Reads errno at once, so it must be called right after the failing call, before anything that
// could change errno.
tl::unexpected<util::IoError> last_error() { return tl::unexpected(io_error_from_errno(errno)); }

// A File's handle is a descriptor; handing it to an Fd closes it.
void close_handle(std::intptr_t& handle) {
    // Fd ignores negative values, so a handle of -1 closes nothing; the handle is set to -1 so a
    // second call is harmless.
    Fd closing(static_cast<int>(handle));
    handle = -1;
}

}  // namespace

// The moved-from File is left with -1, so its destructor closes nothing.
File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The old descriptor is closed before this File takes over the other one.
        close_handle(handle_);
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

File::~File() { close_handle(handle_); }

tl::expected<FileInfo, util::IoError> File::info() const {
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) return last_error();
    // Only the regular, folder and size facts are kept; for a folder or special file the size is
    // whatever stat reports.
    return FileInfo{S_ISREG(st.st_mode), S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

tl::expected<std::size_t, util::IoError> File::read_some(char* buffer, std::size_t size) {
    for (;;) {
        // A return of 0 means end of file, not an error; a signal that interrupts the call before
        // any data arrives is retried.
        ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return last_error();
    }
}

tl::expected<std::size_t, util::IoError> File::read_some_at(std::uint64_t offset, char* buffer,
                                                           std::size_t size) {
    for (;;) {
        // pread leaves the file position alone, so it can be used alongside read_some without
        // disturbing sequential reads.
        ssize_t n = ::pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return last_error();
    }
}

tl::expected<std::size_t, util::IoError> File::write_some(std::string_view bytes) {
    for (;;) {
        // A partial write returns its count; writing the rest is up to the caller.
        ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return last_error();
    }
}

tl::expected<void, util::IoError> File::sync() {
    if (::fsync(static_cast<int>(handle_)) != 0) return last_error();
    return {};
}

tl::expected<void, util::IoError> File::copy_permissions_from(const std::filesystem::path& source) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return last_error();
    // Only the permission, set-id and sticky bits are copied; the file type bits of st_mode are
    // masked away.
    if (::fchmod(static_cast<int>(handle_), st.st_mode & 07777) != 0) return last_error();
    return {};
}

tl::expected<void, util::IoError> File::close() {
    // The handle is cleared before closing, so the destructor never closes the same number twice,
    // even when close fails.
    Fd fd(static_cast<int>(handle_));
    handle_ = -1;
    if (!fd.close()) return last_error();
    return {};
}

tl::expected<File, util::IoError> open_for_reading(const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor from leaking into child processes started later.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return last_error();
    return File(fd);
}

tl::expected<File, util::IoError> open_for_reading_without_waiting(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; reads block again after.
    Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (!fd.valid()) return last_error();
    // If the flags can't be read, the file stays non-blocking rather than failing the open.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return File(fd.release());
}

tl::expected<File, util::IoError> create_or_truncate(const std::filesystem::path& path) {
    // Any existing contents are dropped; a new file gets 0644 before the umask.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return last_error();
    return File(fd);
}

tl::expected<void, util::IoError> rename_replacing(const std::filesystem::path& from,
                                                   const std::filesystem::path& to) {
    // rename replaces an existing target in one step on the same file system.
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

tl::expected<void, util::IoError> rename_no_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    // Only an unsupported flag or call falls back; an existing target is reported as EEXIST from
    // renameat2.
    if (err != EINVAL && err != ENOSYS) return tl::unexpected(io_error_from_errno(err));
    // A file system without no-replace renames: a hard link cannot replace either.
    if (::link(from.c_str(), to.c_str()) != 0) return last_error();
    if (::unlink(from.c_str()) != 0) {
        err = errno;
        ::unlink(to.c_str());
        return tl::unexpected(io_error_from_errno(err));
    }
    return {};
}

tl::expected<void, util::IoError> remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
}

tl::expected<void, util::IoError> create_private_folder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0) return last_error();
    // The umask can only take rights away, and 0700 is already what we want.
    return {};
}

tl::expected<void, util::IoError> make_executable(const std::filesystem::path& path) {
    if (::chmod(path.c_str(), 0755) != 0) return last_error();
    return {};
}

tl::expected<void, util::IoError> sync_folder(const std::filesystem::path& folder) {
    // A folder is synced through a read-only descriptor opened on it, which makes renames and new
    // names inside it durable.
    Fd fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!fd.valid()) return last_error();
    if (::fsync(fd.get()) != 0) {
        // Some file systems cannot sync a folder at all; there is nothing more to wait for.
        if (errno == EINVAL || errno == ENOTSUP) return {};
        return last_error();
    }
    return {};
}

void warn_folder_not_flushed(const std::filesystem::path& file, const util::IoError& error) {
    // Built on first use and kept for the process's life.
    static const core::Logger log{"corvyn::util::fs"};
    log.warn("Saved {}, but its folder couldn't be flushed, so a power cut may still lose the save: {}",
             util::path_text(file), error.text);
}

tl::expected<FileIdentity, util::IoError> file_identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_error();
    // Device and inode together identify a file across different paths, for example through hard
    // links.
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace corvyn::platform

namespace corvyn::platform {
namespace {

// Opens (creating when missing) each component below `root` as a folder without following
// links; the descriptor of the last one.
tl::expected<Fd, util::IoError> open_folders_below(const std::filesystem::path& root,
                                                   const std::string* begin, const std::string* end) {
    // O_NOFOLLOW applies to the last component of root only; earlier parts of root are resolved
    // normally.
    Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return tl::unexpected(io_error_from_errno(errno));
    for (const std::string* c = begin; c != end; ++c) {
        // Each component must be one plain name, so the walk can never climb out of root or skip
        // levels.
        if (c->empty() || *c == "." || *c == ".." || c->find('/') != std::string::npos)
            return tl::unexpected(util::io_error_other("not a plain path component: " + *c,
                                                       util::IoKind::InvalidInput));
        // An existing entry is accepted here; the openat below then fails if it isn't a folder or
        // is a symbolic link.
        if (::mkdirat(dir.get(), c->c_str(), 0755) != 0 && errno != EEXIST)
            return tl::unexpected(io_error_from_errno(errno));
        Fd next(::openat(dir.get(), c->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return tl::unexpected(io_error_from_errno(errno));
        // Moving into dir closes the parent's descriptor, so only one folder is held open at a
        // time.
        dir = std::move(next);
    }
    return dir;
}

}  // namespace

tl::expected<void, util::IoError> create_folders_below(const std::filesystem::path& root,
                                                       const std::vector<std::string>& components) {
    // The descriptor of the last folder is dropped here, closing it; an empty component list only
    // checks that root opens.
    auto dir = open_folders_below(root, components.data(), components.data() + components.size());
    if (!dir) return tl::unexpected(dir.error());
    return {};
}

tl::expected<File, util::IoError> create_file_below(const std::filesystem::path& root,
                                                    const std::vector<std::string>& components) {
    // The last component is the file name; all the earlier ones are folders.
    if (components.empty())
        return tl::unexpected(util::io_error_other("no file name", util::IoKind::InvalidInput));
    const std::string& name = components.back();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return tl::unexpected(util::io_error_other("not a plain path component: " + name,
                                                   util::IoKind::InvalidInput));
    // Folders are created for every component except the last.
    auto dir = open_folders_below(root, components.data(), components.data() + components.size() - 1);
    if (!dir) return tl::unexpected(dir.error());
    // O_NOFOLLOW refuses a symbolic link in the file's place, and O_NONBLOCK keeps the open from
    // waiting on an existing FIFO; it has no effect on regular file writes.
    int fd = ::openat(dir->get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return tl::unexpected(io_error_from_errno(errno));
    // From here the File owns the descriptor and closes it on every return below.
    File file(fd);
    // An existing special file (a pipe, a device) is not ours to write into.
    auto info = file.info();
    if (!info) return tl::unexpected(info.error());
    if (!info->regular)
        return tl::unexpected(util::io_error_other(name + " isn't a regular file", util::IoKind::InvalidInput));
    return file;
}

}  // namespace corvyn::platform
