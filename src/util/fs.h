#pragma once

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/io_error.h"

namespace corvyn::util {

namespace fs = std::filesystem;

// The file operations a test can make fail. CI runs as root, where permissions never make a
// write fail, so every "can't read" / "can't save" path is exercised through this hook instead.
enum class FileOp { Open, Read, Write, Flush, Rename, Remove, FlushFolder };

// Returns an error to inject for (operation, path), or nothing to let the operation run.
using FileFaultHook = std::function<std::optional<IoError>(FileOp, const fs::path&)>;

// Installs the process-wide fault hook (tests only); an empty function removes it.
void set_file_fault_hook(FileFaultHook hook);
// Asks the installed hook; empty when no fault is injected.
std::optional<IoError> injected_fault(FileOp op, const fs::path& path);

// Reads a file Corvyn owns (a store) whole. Only NotFound means "absent".
tl::expected<std::string, IoError> read_file(const fs::path& path);

// Reads a file from outside (imports, pictures, logs): regular files only, and the limit is
// enforced while reading, so a file that grows meanwhile cannot exceed it.
tl::expected<std::string, IoError> read_file_bounded(const fs::path& path, uint64_t max_bytes);

// A piece of a file that grows (a log): up to `max_bytes` from `offset`, with the file's size
// when it was opened. Regular files only; opening never waits on a pipe.
struct FilePiece {
    std::string bytes;
    uint64_t file_size = 0;
};
tl::expected<FilePiece, IoError> read_file_piece(const fs::path& path, uint64_t offset,
                                                 uint64_t max_bytes);

// Writes bytes so that the target holds its old content or the complete new content: a unique
// temporary sibling, flushed to disk, renamed over the target, then the folder flushed so the
// rename survives a power cut. Once the rename is done the write has succeeded: a folder that
// can't be flushed afterwards is logged as a warning, not returned. A replaced target keeps its
// permission bits. Writers of one target in this process are serialised.
tl::expected<void, IoError> write_file_atomic(const fs::path& target, std::string_view bytes);

// The same for a target the user chose (an exported file): a missing folder is not created, so
// the write fails with NotFound and leaves nothing behind.
tl::expected<void, IoError> write_file_atomic_in_existing_folder(const fs::path& target,
                                                                 std::string_view bytes);

// Removes the temporary files that writes of `target` cut short (a crash, a kill) left beside it.
void remove_leftover_temporaries(const fs::path& target);

// Renames a file, replacing the destination (through the fault hook).
tl::expected<void, IoError> rename_file(const fs::path& from, const fs::path& to);

// Renames a file only when the destination does not exist yet; an existing destination gives
// AlreadyExists and is left untouched (through the fault hook).
tl::expected<void, IoError> rename_file_no_replace(const fs::path& from, const fs::path& to);

// Removes a file (through the fault hook). A missing file is NotFound.
tl::expected<void, IoError> remove_file(const fs::path& path);

// Deletes a folder with everything in it. A missing path, or one that is not a folder (a link to
// a folder included: the link is never followed), is an error, and so is anything left behind.
tl::expected<void, IoError> remove_dir_all_owned(const fs::path& folder);

// Converts a std::error_code from <filesystem> into our error.
IoError io_error_from_code(const std::error_code& code);

// The text of a path; bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const fs::path& path);
// Whether the path's text is valid UTF-8.
bool path_is_valid_utf8(const fs::path& path);

}  // namespace corvyn::util
