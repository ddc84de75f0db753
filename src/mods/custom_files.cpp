/*
 * Lists and counts the files below the user's custom folder. Both go through walk, a depth-first
 * walk over an explicit stack. The walk follows links to folders but records each folder's
 * platform identity, so a folder reached a second time (a link loop, or two links to one place) is
 * not entered again. list_custom_files drops entries whose relative name has a "." or ".." part or
 * whose size is over kMaxModFileBytes, logging each with its path redacted. count_custom_files
 * counts every non-folder entry, applying no such filters.
 */
#include "mods/custom_files.h"

#include <set>
#include <system_error>
#include <utility>

#include "core/logging.h"
#include "core/redact.h"
#include "mods/ledger.h"
#include "platform/files.h"
#include "util/fs.h"

namespace corvyn::mods {

namespace {

namespace fs = std::filesystem;

const core::Logger custom_files_log{"corvyn::mods"};

// Calls `visit(entry, relative, is_folder)` for every entry below `root`, depth first, with
// folders reached through links followed and each folder (by identity) entered once.
template <typename Visit>
void walk(const fs::path& root, Visit&& visit) {
    std::set<platform::FileIdentity> seen;
    if (auto id = platform::file_identity(root)) seen.insert(*id);
    // Each stack entry pairs a folder with its relative prefix, which is empty for the root, so
    // the root's own files get bare names.
    std::vector<std::pair<fs::path, std::string>> folders{{root, std::string()}};
    while (!folders.empty()) {
        auto [folder, prefix] = std::move(folders.back());
        folders.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        // A folder that can't be opened is skipped silently. An error while listing stops that
        // folder but keeps the entries already visited.
        if (ec) continue;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            const fs::path entry = it->path();
            std::string relative = prefix.empty() ? util::path_text(entry.filename())
                                                  : prefix + "\\" + util::path_text(entry.filename());
            std::error_code kind_ec;
            // fs::status follows links, so a link to a folder is walked as a folder. An entry
            // whose status fails, such as a broken link, is not a folder and is passed to visit.
            const bool is_folder = fs::is_directory(fs::status(entry, kind_ec));
            if (is_folder) {
                auto id = platform::file_identity(entry);
                // A folder with no readable identity, or with one already in seen, is not entered.
                if (!id || !seen.insert(*id).second) continue;
                folders.emplace_back(entry, std::move(relative));
                continue;
            }
            visit(entry, relative);
        }
    }
}

bool has_dot_part(std::string_view relative) {
    size_t start = 0;
    // The <= test lets the empty part after a trailing separator be checked too. Example: "a\..\b"
    // splits into a, .. and b, and the result is true.
    while (start <= relative.size()) {
        size_t end = relative.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = relative.size();
        const std::string_view part = relative.substr(start, end - start);
        if (part == "." || part == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

fs::path custom_files_folder(const fs::path& mods_folder) { return mods_folder / "custom"; }

std::vector<CustomFile> list_custom_files(const fs::path& folder) {
    std::vector<CustomFile> files;
    walk(folder, [&](const fs::path& entry, const std::string& relative) {
        if (has_dot_part(relative)) {
            custom_files_log.warn(
                "Skipped the custom file {}: its name would reach outside Roblox's folder",
                core::redact_path_text(entry));
            return;
        }
        std::error_code ec;
        const auto size = fs::file_size(entry, ec);
        // A size that can't be read leaves ec set, and the file is kept.
        if (!ec && size > kMaxModFileBytes) {
            custom_files_log.warn("Skipped the custom file {}: it is larger than 512 MB",
                                  core::redact_path_text(entry));
            return;
        }
        files.push_back(CustomFile{entry, relative});
    });
    return files;
}

uint64_t count_custom_files(const fs::path& folder) {
    uint64_t count = 0;
    walk(folder, [&](const fs::path&, const std::string&) { ++count; });
    return count;
}

}  // namespace corvyn::mods
