/*
 * Wraps file access through the platform layer with a hook able to fail any step, bounded reads of
 * files from outside, and atomic replacement of a file through a temporary sibling. Each operation
 * asks injected_fault before its real call, so a hook set by set_file_fault_hook can fail an open,
 * read, write, flush, rename or removal. Writes to one target and the clean-up of its leftover
 * temporaries take one striped mutex, so within the process they never overlap.
 */
#include "util/fs.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/files.h"
#include "platform/os_error.h"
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

// Lets injected_fault skip the shared lock while no hook is set. The flag is stored after the
// hook, under the exclusive lock and with release order, so a reader that sees true also sees the
// hook.
std::atomic<bool> hook_installed{false};

// One lock per stripe of target paths: writers of one target always meet on the same mutex.
std::mutex& target_lock(const fs::path& target) {
    // Different targets may share one of the 64 mutexes, which only makes unrelated writes wait.
    // The path is made absolute and canonical so that two spellings of one file hash alike; on an
    // error the path is used as given.
    static std::array<std::mutex, 64> locks;
    std::error_code ec;
    fs::path key = fs::weakly_canonical(fs::absolute(target, ec), ec);
    if (ec) key = target;
    return locks[std::hash<std::string>{}(key.native()) % locks.size()];
}

// Gives each atomic write its own temporary name, across all threads.
std::atomic<uint64_t> temp_counter{0};

IoError too_large(uint64_t max_bytes) {
    return io_error_other("the file is larger than " + std::to_string(max_bytes) + " bytes",
                          IoKind::FileTooLarge);
}

tl::expected<std::string, IoError> read_whole(platform::File& file, const fs::path& path,
                                              uint64_t max_bytes, bool bounded) {
    std::string out;
    char buffer[65536];
    for (;;) {
        if (auto fault = injected_fault(FileOp::Read, path)) return tl::unexpected(*fault);
        auto n = file.read_some(buffer, sizeof buffer);
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) break;
        // Checked before appending. With a 1,048,576-byte limit, 1,040,000 bytes held and 65,536
        // just read, the sum is 1,105,536, so the read fails without growing the string.
        if (bounded && out.size() + *n > max_bytes) return tl::unexpected(too_large(max_bytes));
        out.append(buffer, *n);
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
    // The flag can lag behind a hook cleared meanwhile, so the slot is checked again under the
    // shared lock.
    if (!hook_slot()) return std::nullopt;
    return hook_slot()(op, path);
}

IoError io_error_from_code(const std::error_code& code) { return platform::io_error_from_code(code); }

tl::expected<std::string, IoError> read_file(const fs::path& path) {
    if (auto fault = injected_fault(FileOp::Open, path)) return tl::unexpected(*fault);
    auto file = platform::open_for_reading(path);
    if (!file) return tl::unexpected(file.error());
    // A failed info call is not treated as an error here; the read then goes ahead with no bound.
    if (auto info = file->info(); info && info->folder)
        return tl::unexpected(platform::io_error_from_errno(EISDIR));
    return read_whole(*file, path, 0, false);
}

namespace {

struct OpenRegular {
    platform::File file;
    platform::FileInfo info;
};

// Opens a file from outside: a FIFO must not hold up the open, and anything but a regular file
// is refused.
tl::expected<OpenRegular, IoError> open_regular(const fs::path& path) {
    if (auto fault = injected_fault(FileOp::Open, path)) return tl::unexpected(*fault);
    auto file = platform::open_for_reading_without_waiting(path);
    if (!file) return tl::unexpected(file.error());
    auto info = file->info();
    if (!info) return tl::unexpected(info.error());
    if (!info->regular)
        return tl::unexpected(io_error_other("not a regular file", IoKind::InvalidInput));
    return OpenRegular{std::move(*file), *info};
}

}  // namespace

tl::expected<std::string, IoError> read_file_bounded(const fs::path& path, uint64_t max_bytes) {
    auto opened = open_regular(path);
    if (!opened) return tl::unexpected(opened.error());
    // The size seen at the open rejects a large file before any read; the bound inside read_whole
    // still catches a file that grows while it is being read.
    if (opened->info.size > max_bytes) return tl::unexpected(too_large(max_bytes));
    return read_whole(opened->file, path, max_bytes, true);
}

tl::expected<FilePiece, IoError> read_file_piece(const fs::path& path, uint64_t offset,
                                                 uint64_t max_bytes) {
    auto opened = open_regular(path);
    if (!opened) return tl::unexpected(opened.error());
    const uint64_t size = opened->info.size;
    FilePiece piece;
    piece.file_size = size;
    // An offset at or past the end gives no bytes but still reports the file size.
    if (offset >= size) return piece;
    // Only what was there at the open: a writer appending meanwhile is read next time.
    piece.bytes.resize(static_cast<size_t>(std::min(size - offset, max_bytes)));
    // For a 100-byte file, an offset of 40 and a max_bytes of 1000, the buffer holds 60 bytes.
    // Reads continue at offset + got until the buffer is full or a read returns nothing.
    size_t got = 0;
    while (got < piece.bytes.size()) {
        if (auto fault = injected_fault(FileOp::Read, path)) return tl::unexpected(*fault);
        auto n = opened->file.read_some_at(offset + got, piece.bytes.data() + got, piece.bytes.size() - got);
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) break;
        got += *n;
    }
    // A file cut short since the open ends the loop early, and the piece shrinks to what was read.
    piece.bytes.resize(got);
    return piece;
}

namespace {

// The start of the name of a temporary sibling of `target`; what follows is the process id, a dot,
// a count and ".tmp".
std::string temporary_name_prefix(const fs::path& target) {
    std::string prefix(1, '.');
    // A target named notes.json gives ".notes.json."; a file name that isn't valid UTF-8 uses
    // "file" instead.
    prefix += path_is_valid_utf8(target.filename()) ? target.filename().native() : std::string("file");
    prefix += '.';
    return prefix;
}

bool is_temporary_name_of(std::string_view name, std::string_view prefix) {
    constexpr std::string_view suffix = ".tmp";
    if (name.size() < prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix)
        return false;
    // The text between the prefix and the suffix must be two runs of digits split by a dot:
    // ".notes.json.4120.7.tmp" matches, but ".notes.json.4120.tmp" does not.
    const std::string_view numbers = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const size_t dot = numbers.find('.');
    auto digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return dot != std::string_view::npos && digits(numbers.substr(0, dot)) && digits(numbers.substr(dot + 1));
}

tl::expected<void, IoError> write_atomic(const fs::path& target, std::string_view bytes,
                                         bool create_parent) {
    fs::path parent = target.parent_path();
    // The temporary is created in the target's parent folder, so a target without one is refused.
    if (parent.empty() || !target.has_filename())
        return tl::unexpected(io_error_other("path has no parent directory"));

    std::lock_guard guard(target_lock(target));

    if (create_parent) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return tl::unexpected(io_error_from_code(ec));
    }

    // Unique per write, not only per process, so no two writes ever share a temporary file.
    fs::path temp = parent / (temporary_name_prefix(target) + std::to_string(platform::current_process_id()) +
                              "." + std::to_string(temp_counter.fetch_add(1)) + ".tmp");

    if (auto fault = injected_fault(FileOp::Open, temp)) return tl::unexpected(*fault);
    auto file = platform::create_or_truncate(temp);
    if (!file) return tl::unexpected(file.error());

    // Each failure after the temporary exists closes and removes it; all of these come before the
    // rename, so the target keeps its old content.
    auto discard = [&](IoError error) -> tl::expected<void, IoError> {
        (void)file->close();
        (void)platform::remove_file(temp);
        return tl::unexpected(std::move(error));
    };

    // A replaced file keeps who may read it (a private file stays private).
    if (auto kept = file->copy_permissions_from(target); !kept && kept.error().kind != IoKind::NotFound)
        return discard(kept.error());

    size_t written = 0;
    while (written < bytes.size()) {
        // The Write, Flush and Rename faults are asked with the target's path; only the open is
        // asked with the temporary's path.
        if (auto fault = injected_fault(FileOp::Write, target)) return discard(*fault);
        auto n = file->write_some(bytes.substr(written));
        if (!n) return discard(n.error());
        // A write that moves no bytes would loop forever, so it ends the write with an error.
        if (*n == 0) return discard(io_error_other("failed to write whole buffer", IoKind::WriteZero));
        written += *n;
    }
    if (auto fault = injected_fault(FileOp::Flush, target)) return discard(*fault);
    // The content is synced and the file closed before the rename, so the target is never replaced
    // by a file whose bytes are not yet on disk.
    if (auto synced = file->sync(); !synced) return discard(synced.error());
    if (auto closed = file->close(); !closed) return discard(closed.error());
    if (auto fault = injected_fault(FileOp::Rename, target)) return discard(*fault);
    if (auto renamed = platform::rename_replacing(temp, target); !renamed)
        return discard(renamed.error());
    // The rename has put the new content in place: the save has happened, and callers must not
    // undo in memory what is on disk. The rename is on the disk only once the folder's entries
    // are; a folder that can't be flushed only puts that at risk in a power cut.
    auto synced = [&]() -> tl::expected<void, IoError> {
        if (auto fault = injected_fault(FileOp::FlushFolder, parent)) return tl::unexpected(*fault);
        return platform::sync_folder(parent);
    }();
    if (!synced) platform::warn_folder_not_flushed(target, synced.error());
    return {};
}

}  // namespace

tl::expected<void, IoError> write_file_atomic(const fs::path& target, std::string_view bytes) {
    return write_atomic(target, bytes, true);
}

tl::expected<void, IoError> write_file_atomic_in_existing_folder(const fs::path& target,
                                                                 std::string_view bytes) {
    return write_atomic(target, bytes, false);
}

void remove_leftover_temporaries(const fs::path& target) {
    const fs::path parent = target.parent_path();
    if (parent.empty() || !target.has_filename()) return;
    // A write of the target running meanwhile holds this lock: its temporary file is never taken
    // for a leftover.
    std::lock_guard guard(target_lock(target));
    const std::string prefix = temporary_name_prefix(target);
    std::error_code ec;
    std::vector<fs::path> leftovers;
    // The listing stops quietly at the first error. Only regular files that aren't symlinks are
    // taken, so a link named like a temporary is left alone.
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (is_temporary_name_of(it->path().filename().native(), prefix) && it->is_regular_file(type_ec) &&
            !it->is_symlink(type_ec))
            leftovers.push_back(it->path());
    }
    // Removal waits until the listing has ended, so the folder doesn't change while it is
    // iterated; a failed removal is ignored.
    for (const auto& leftover : leftovers) (void)remove_file(leftover);
}

tl::expected<void, IoError> rename_file(const fs::path& from, const fs::path& to) {
    if (auto fault = injected_fault(FileOp::Rename, from)) return tl::unexpected(*fault);
    return platform::rename_replacing(from, to);
}

tl::expected<void, IoError> rename_file_no_replace(const fs::path& from, const fs::path& to) {
    if (auto fault = injected_fault(FileOp::Rename, from)) return tl::unexpected(*fault);
    return platform::rename_no_replace(from, to);
}

tl::expected<void, IoError> remove_file(const fs::path& path) {
    if (auto fault = injected_fault(FileOp::Remove, path)) return tl::unexpected(*fault);
    return platform::remove_file(path);
}

tl::expected<void, IoError> remove_dir_all_owned(const fs::path& folder) {
    std::error_code ec;
    // symlink_status doesn't follow a link, so a link, even one pointing to a folder, is refused
    // with ENOTDIR.
    auto status = fs::symlink_status(folder, ec);
    if (ec) return tl::unexpected(io_error_from_code(ec));
    if (status.type() == fs::file_type::not_found) return tl::unexpected(platform::io_error_from_errno(ENOENT));
    if (status.type() != fs::file_type::directory)
        return tl::unexpected(platform::io_error_from_errno(ENOTDIR));
    if (auto fault = injected_fault(FileOp::Remove, folder)) return tl::unexpected(*fault);
    fs::remove_all(folder, ec);
    if (ec) return tl::unexpected(io_error_from_code(ec));
    return {};
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

bool path_is_valid_utf8(const fs::path& path) { return is_valid_utf8(path.native()); }

}  // namespace corvyn::util
