#pragma once

// Backup bundles: one JSON file holding the whole settings record and the whole profile store of
// one moment. Bundles are made by hand or, before a restore, an import or a reset, automatically
// as a safety copy (only the newest automatic ones are kept); a bundle's contents can be swapped
// in for the settings and profiles in force.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "core/problem.h"
#include "profiles/profile.h"
#include "util/io_error.h"
#include "util/time.h"

namespace corvyn::shell {
class Shell;
}

namespace corvyn::app {

struct AppState;

enum class BackupReason { Manual, BeforeRestore, BeforeImport, BeforeReset };

inline constexpr std::string_view kBackupFormat = "corvyn-backup";
inline constexpr uint32_t kBackupVersion = 1;
// Automatic bundles kept in the folder; manual ones are never pruned.
inline constexpr size_t kAutomaticBackupsKept = 20;
// An imported file larger than this is not a bundle Corvyn wrote.
inline constexpr uint64_t kBackupImportLimit = 32u << 20;

std::string_view backup_reason_json(BackupReason reason);
std::string_view backup_reason_slug(BackupReason reason);

struct Bundle {
    std::string format{kBackupFormat};
    uint32_t version = kBackupVersion;
    util::SysTime created_at{};
    std::string app_version;
    BackupReason reason = BackupReason::Manual;
    config::Settings settings;
    profiles::ProfileStore profiles;
};

struct BackupEntry {
    std::string id;
    util::SysTime created_at{};
    BackupReason reason = BackupReason::Manual;
    std::string app_version;
    uint64_t profile_count = 0;
    uint64_t size_bytes = 0;
    bool operator==(const BackupEntry&) const = default;
};

struct RestoreReply {
    config::Settings settings;
    profiles::ProfileStore profiles;
    BackupEntry safety_backup;
};

// 1 to 79 ASCII letters, digits and "-".
bool is_valid_backup_id(std::string_view id);

Bundle build_backup_bundle(BackupReason reason, const config::Settings& settings,
                           const profiles::ProfileStore& store, const util::Clock& clock);
Bundle snapshot_backup_bundle(AppState& state, BackupReason reason);

tl::expected<BackupEntry, util::IoError> create_backup(const std::filesystem::path& folder,
                                                       const Bundle& bundle);
// Newest first; a missing or unreadable folder and files that aren't bundles give fewer entries.
std::vector<BackupEntry> list_backups(const std::filesystem::path& folder);
tl::expected<void, util::IoError> delete_backup_file(const std::filesystem::path& folder,
                                                     std::string_view id);
// The judged and normalised bundle, or a message for the user.
tl::expected<Bundle, std::string> load_backup_by_id(const std::filesystem::path& folder,
                                                    std::string_view id);
tl::expected<Bundle, std::string> parse_backup_bundle(std::string_view bytes,
                                                      const util::Clock& clock);

// Writes a safety bundle, then puts the bundle's settings and profiles in force and saves them;
// once saved, Discord presence and the tray menu follow the new active profile. A save that fails
// puts the previous settings and profiles back, so memory and disk agree.
tl::expected<RestoreReply, core::Problem> apply_backup_bundle(AppState& state, shell::Shell* shell,
                                                             const Bundle& bundle, BackupReason reason);

tl::expected<std::string, std::string> serialize_backup_bundle_json_pretty(const Bundle& bundle);
std::string serialize_backup_entry_json(const BackupEntry& entry);
tl::expected<std::string, std::string> serialize_restore_reply_json(const RestoreReply& reply);

}  // namespace corvyn::app
