#pragma once

// The file primitives of the operating system. util/fs builds the program's file rules on them
// (atomic writes, bounded reads, the fault hook tests use); nothing else calls them directly.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/io_error.h"

namespace corvyn::platform {

// What an open file is.
struct FileInfo {
    bool regular = false;
    bool folder = false;
    std::uint64_t size = 0;
};

// An open file, closed when it goes out of scope.
class File {
public:
    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    tl::expected<FileInfo, util::IoError> info() const;
    // Reads up to `size` bytes; 0 means the end. An interrupted read is retried.
    tl::expected<std::size_t, util::IoError> read_some(char* buffer, std::size_t size);
    // Reads up to `size` bytes from `offset`, leaving the file's position alone; 0 means the end.
    tl::expected<std::size_t, util::IoError> read_some_at(std::uint64_t offset, char* buffer,
                                                          std::size_t size);
    // Writes some of `bytes` and says how many; an interrupted write is retried.
    tl::expected<std::size_t, util::IoError> write_some(std::string_view bytes);
    // Waits until what was written is on the disk.
    tl::expected<void, util::IoError> sync();
    // Gives this file the access rights of the file at `source` (the permission bits).
    tl::expected<void, util::IoError> copy_permissions_from(const std::filesystem::path& source);
    // Closes now; a file system may report a failed write only here.
    tl::expected<void, util::IoError> close();

private:
    friend tl::expected<File, util::IoError> open_for_reading(const std::filesystem::path&);
    friend tl::expected<File, util::IoError> open_for_reading_without_waiting(
        const std::filesystem::path&);
    friend tl::expected<File, util::IoError> create_or_truncate(const std::filesystem::path&);
    friend tl::expected<File, util::IoError> create_file_below(const std::filesystem::path&,
                                                               const std::vector<std::string>&);
    explicit File(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

// Opens an existing file for reading.
tl::expected<File, util::IoError> open_for_reading(const std::filesystem::path& path);
// The same, but opening a pipe never waits for a writer (the caller refuses what isn't a
// regular file); reads wait as usual.
tl::expected<File, util::IoError> open_for_reading_without_waiting(const std::filesystem::path& path);
// Creates a file for writing, or empties an existing one.
tl::expected<File, util::IoError> create_or_truncate(const std::filesystem::path& path);

// Folders and files strictly inside `root`, named by their path components below it: every
// component is opened without following a link (a link in the way is an error), and only
// folders and regular files are created. Missing folders on the way are created.
tl::expected<void, util::IoError> create_folders_below(const std::filesystem::path& root,
                                                       const std::vector<std::string>& components);
// Creates the last component as a regular file for writing (or empties an existing one).
tl::expected<File, util::IoError> create_file_below(const std::filesystem::path& root,
                                                    const std::vector<std::string>& components);

// Renames a file, replacing the destination.
tl::expected<void, util::IoError> rename_replacing(const std::filesystem::path& from,
                                                   const std::filesystem::path& to);
// Renames a file only when the destination does not exist yet (AlreadyExists otherwise).
tl::expected<void, util::IoError> rename_no_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to);
// Removes a file; a missing one is NotFound.
tl::expected<void, util::IoError> remove_file(const std::filesystem::path& path);
// Waits until the folder's entries (a rename into it) are on the disk.
tl::expected<void, util::IoError> sync_folder(const std::filesystem::path& folder);
// Logs a warning that `file` was saved but its folder couldn't be flushed afterwards.
void warn_folder_not_flushed(const std::filesystem::path& file, const util::IoError& error);

// Which file a path names (links followed): two paths with one identity are one file or folder.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};
tl::expected<FileIdentity, util::IoError> file_identity(const std::filesystem::path& path);
// Creates a folder only this user may enter (0700); an existing entry is AlreadyExists.
tl::expected<void, util::IoError> create_private_folder(const std::filesystem::path& path);
// Makes a file readable and runnable by everyone and writable by its owner (0755).
tl::expected<void, util::IoError> make_executable(const std::filesystem::path& path);

// This process's id, for names that must not clash with another copy's.
std::uint64_t current_process_id();

}  // namespace corvyn::platform
