/*
 * Writes, lists, loads, deletes and restores backup bundles. Each bundle is one pretty-printed
 * JSON file in a backups folder, named by its creation stamp and reason. A bundle is built from
 * snapshots of the settings and the profile store, then serialised and written by create_backup,
 * which also prunes older automatic bundles using list_backups' newest-first order. Reading goes
 * through parse_backup_bundle, which checks the format and version before reading the record, then
 * sanitises the settings and repairs the store. apply_backup_bundle first writes a safety bundle,
 * then swaps the bundle's contents in, saves both, and puts the previous ones back if either save
 * fails.
 */
#include "app/backups.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <utility>

#include "app/app_state.h"
#include "app/flags_keeper.h"
#include "app/perf_wiring.h"
#include "app/shaders.h"
#include "config/settings_json.h"
#include "config/settings_read.h"
#include "config/settings_store.h"
#include "core/logging.h"
#include "core/project.h"
#include "profiles/store.h"
#include "roblox/detect.h"
#include "session/neighbours.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/json_writer.h"

namespace corvyn::app {

namespace {

namespace fs = std::filesystem;

const core::Logger backups_log{"corvyn::backup"};

// Indexed by BackupReason's underlying value, so the order must match the enum: Manual,
// BeforeRestore, BeforeImport, BeforeReset. parse_backup_bundle also hands this table to
// read_enum, whose result is the index it casts back to the reason.
constexpr std::array<std::string_view, 4> kReasonJson = {"manual", "beforeRestore", "beforeImport",
                                                         "beforeReset"};
// Same order as kReasonJson; these form the file-name suffix, so a BeforeImport bundle's id ends
// in "-before-import".
constexpr std::array<std::string_view, 4> kReasonSlug = {"manual", "before-restore",
                                                         "before-import", "before-reset"};

// Far above any bundle Corvyn writes; a larger file in the folder is not listed.
constexpr uint64_t kBackupFileLimit = kBackupImportLimit;

// Ids are file stems, so a bundle's file is the id plus ".json" inside the folder.
fs::path bundle_path(const fs::path& folder, std::string_view id) {
    return folder / (std::string(id) + ".json");
}

// A link is judged by itself, not by its target, so a link left at a bundle's name still counts as
// taken and blocks that id.
bool path_exists(const fs::path& path) {
    std::error_code ec;
    (void)fs::symlink_status(path, ec);
    return !ec;
}

// size is passed in (the written or read byte count) and is not measured here; profile_count is
// the number of profiles in the bundle's store.
BackupEntry entry_of(const Bundle& bundle, std::string id, uint64_t size) {
    return BackupEntry{std::move(id), bundle.created_at, bundle.reason, bundle.app_version,
                       bundle.profiles.profiles.size(), size};
}

// Shared by the single-entry JSON and the safetyBackup member of a restore reply, so both use the
// same keys and formats.
void write_entry(json::Writer& w, const BackupEntry& entry) {
    w.begin_object()
        .key("id").string(entry.id)
        .key("createdAt").string(util::format_rfc3339(entry.created_at))
        .key("reason").string(backup_reason_json(entry.reason))
        .key("appVersion").string(entry.app_version)
        .key("profileCount").unsigned_integer(entry.profile_count)
        .key("sizeBytes").unsigned_integer(entry.size_bytes)
        .end_object();
}

// An install folder a bundle names counts only when Roblox is there, as a patch requires; the
// pin goes with it, as at start.
void check_install_folder(config::Settings& settings) {
    // Without an install folder there is nothing to check, and the pin is left as it is.
    if (!settings.roblox.install_dir) return;
    if (roblox::read_install_at_folder(*settings.roblox.install_dir)) return;
    // Clearing the folder also drops the pinned build, so no pin is kept without the folder it
    // belongs to.
    settings.roblox.install_dir.reset();
    settings.roblox.pinned_build.reset();
}

}  // namespace

// No range check: reason must be one of the four enumerators.
std::string_view backup_reason_json(BackupReason reason) {
    return kReasonJson[static_cast<size_t>(reason)];
}

std::string_view backup_reason_slug(BackupReason reason) {
    return kReasonSlug[static_cast<size_t>(reason)];
}

// Ids become file names, so only letters, digits and hyphens pass; for example, "abc-manual"
// passes and "../x" fails on its dots and slash.
bool is_valid_backup_id(std::string_view id) {
    if (id.empty() || id.size() > 79) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// Copies the settings and the store, so later changes to either leave the bundle as it was.
Bundle build_backup_bundle(BackupReason reason, const config::Settings& settings,
                           const profiles::ProfileStore& store, const util::Clock& clock) {
    Bundle bundle;
    bundle.settings = settings;
    // No bundle carries the last launch record; apply_backup_bundle keeps the running one instead.
    bundle.settings.last_launch.reset();
    bundle.profiles = store;
    bundle.created_at = clock.now();
    bundle.app_version = std::string(kVersion);
    bundle.reason = reason;
    return bundle;
}

// The settings and the profiles are snapshotted one after the other, not as one step.
Bundle snapshot_backup_bundle(AppState& state, BackupReason reason) {
    const config::Settings settings = config::snapshot_settings(*state.settings);
    const profiles::ProfileStore store = state.profiles.snapshot();
    return build_backup_bundle(reason, settings, store, *state.clock);
}

// The key order is format, version, createdAt, appVersion, reason, settings, profiles. A settings
// write error is returned as text, and the partly filled writer is dropped.
tl::expected<std::string, std::string> serialize_backup_bundle_json_pretty(const Bundle& bundle) {
    json::Writer w(json::Writer::Style::Pretty);
    w.begin_object()
        .key("format").string(bundle.format)
        .key("version").unsigned_integer(bundle.version)
        .key("createdAt").string(util::format_rfc3339(bundle.created_at))
        .key("appVersion").string(bundle.app_version)
        .key("reason").string(backup_reason_json(bundle.reason))
        .key("settings");
    if (auto written = config::write_settings_json(w, bundle.settings); !written)
        return tl::unexpected(written.error());
    w.key("profiles");
    profiles::write_profile_store(w, bundle.profiles);
    w.end_object();
    return w.take();
}

std::string serialize_backup_entry_json(const BackupEntry& entry) {
    json::Writer w;
    write_entry(w, entry);
    return w.take();
}

// Only the settings write has an error path here; the store and entry writes return nothing to
// check.
tl::expected<std::string, std::string> serialize_restore_reply_json(const RestoreReply& reply) {
    json::Writer w;
    w.begin_object().key("settings");
    if (auto written = config::write_settings_json(w, reply.settings); !written)
        return tl::unexpected(written.error());
    w.key("profiles");
    profiles::write_profile_store(w, reply.profiles);
    w.key("safetyBackup");
    write_entry(w, reply.safety_backup);
    w.end_object();
    return w.take();
}

tl::expected<BackupEntry, util::IoError> create_backup(const fs::path& folder, const Bundle& bundle) {
    std::error_code ec;
    // Creates the backups folder on first use; a folder that already exists is not an error.
    fs::create_directories(folder, ec);
    if (ec) return tl::unexpected(util::io_error_from_code(ec));

    // The base id is the creation stamp plus the reason slug: a stamp S with BeforeReset gives
    // "S-before-reset".
    const std::string base =
        util::format_file_stamp(bundle.created_at) + "-" + std::string(backup_reason_slug(bundle.reason));
    std::string id = base;
    // If that name is taken, suffixes start at 2: S-manual, then S-manual-2, then S-manual-3,
    // until a free name is found.
    for (int n = 2; path_exists(bundle_path(folder, id)); ++n) id = base + "-" + std::to_string(n);

    auto bytes = serialize_backup_bundle_json_pretty(bundle);
    // A settings serialisation error becomes an invalid-data I/O error, and no file is written.
    if (!bytes) return tl::unexpected(util::io_error_other(bytes.error(), util::IoKind::InvalidData));
    // A write failure is returned unchanged, and no pruning runs.
    if (auto written = util::write_file_atomic(bundle_path(folder, id), *bytes); !written)
        return tl::unexpected(written.error());

    // Pruning runs only after an automatic bundle is written, so a manual backup never deletes
    // anything.
    if (bundle.reason != BackupReason::Manual) {
        size_t automatic = 0;
        // list_backups is newest first, so the first kAutomaticBackupsKept automatic entries
        // survive and every later one is deleted; with 20 kept, the 21st and older go. The new
        // bundle is counted too, and delete failures are ignored.
        for (const BackupEntry& entry : list_backups(folder)) {
            if (entry.reason == BackupReason::Manual) continue;
            if (++automatic > kAutomaticBackupsKept) (void)delete_backup_file(folder, entry.id);
        }
    }
    backups_log.info("Created backup {}", id);
    // size_bytes is the length of the text just written.
    return entry_of(bundle, id, bytes->size());
}

std::vector<BackupEntry> list_backups(const fs::path& folder) {
    std::vector<BackupEntry> entries;
    std::error_code ec;
    // A missing or unreadable folder gives an empty list.
    fs::directory_iterator it(folder, ec);
    if (ec) return entries;
    // The clock only fills in the dates of built-in profiles a damaged store lacks.
    const auto clock = util::system_clock();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An iteration error ends the listing, and the entries already read are kept.
        if (ec) break;
        const fs::path& path = it->path();
        if (path.extension() != ".json") continue;
        // Files over the size limit, unreadable files and files that don't parse as bundles are
        // skipped without notice.
        auto bytes = util::read_file_bounded(path, kBackupFileLimit);
        if (!bytes) continue;
        auto bundle = parse_backup_bundle(*bytes, *clock);
        if (!bundle) continue;
        // The id is the file stem, so a renamed file is listed under its new name; only stems that
        // pass is_valid_backup_id can later be loaded or deleted.
        entries.push_back(entry_of(*bundle, util::path_text(path.stem()), bytes->size()));
    }
    // Newest createdAt first; equal times are ordered by id descending, so S-manual-2 comes before
    // S-manual.
    std::sort(entries.begin(), entries.end(), [](const BackupEntry& a, const BackupEntry& b) {
        if (a.created_at != b.created_at) return a.created_at > b.created_at;
        return a.id > b.id;
    });
    return entries;
}

tl::expected<void, util::IoError> delete_backup_file(const fs::path& folder, std::string_view id) {
    // The id is checked before the path is built, so it cannot name a file outside the folder.
    if (!is_valid_backup_id(id)) return tl::unexpected(util::io_error_other("invalid backup id"));
    return util::remove_file(bundle_path(folder, id));
}

tl::expected<Bundle, std::string> load_backup_by_id(const fs::path& folder, std::string_view id) {
    // These errors are messages for the user; a read failure of any kind is reported as the backup
    // no longer existing.
    if (!is_valid_backup_id(id)) return tl::unexpected(std::string("That backup name isn't valid."));
    auto bytes = util::read_file_bounded(bundle_path(folder, id), kBackupFileLimit);
    if (!bytes) return tl::unexpected(std::string("That backup no longer exists."));
    return parse_backup_bundle(*bytes, *util::system_clock());
}

tl::expected<Bundle, std::string> parse_backup_bundle(std::string_view bytes, const util::Clock& clock) {
    auto value = json::parse(bytes);
    if (!value) return tl::unexpected("The file isn't valid JSON (" + value.error().text() + ").");
    // The format tag is checked first, so a JSON file of another kind gets the not-a-backup
    // message rather than a field error.
    const json::Value* format = value->is_object() ? value->find("format") : nullptr;
    if (!format || !format->is_string() || format->text != kBackupFormat)
        return tl::unexpected(std::string("This isn't a Corvyn backup."));
    // Refused as newer only for a non-negative integer above kBackupVersion, or one too large to
    // hold; a missing, negative or non-integer version falls through to the record read.
    if (const json::Value* version = value->find("version");
        version && version->kind == json::Kind::Integer && !version->negative &&
        (version->oversized || version->magnitude > kBackupVersion))
        return tl::unexpected(std::string(
            "This backup was made by a newer version of Corvyn. Update Corvyn to restore it."));

    Bundle bundle;
    // Receives read_enum's index into kReasonJson and is cast to BackupReason once the whole
    // record has been read.
    size_t reason = 0;
    const json::Field fields[] = {
        json::field_into(
            "format", bundle.format, [](const json::Value& v) { return json::read_string(v); }, true),
        json::field_into(
            "version", bundle.version, [](const json::Value& v) { return json::read_u32(v); }, true),
        json::field_into(
            "createdAt", bundle.created_at,
            [](const json::Value& v) { return json::read_timestamp(v); }, true),
        json::field_into(
            "appVersion", bundle.app_version,
            [](const json::Value& v) { return json::read_string(v); }, true),
        json::field_into(
            "reason", reason,
            [](const json::Value& v) { return json::read_enum(v, "BackupReason", kReasonJson); }, true),
        json::field_into(
            "settings", bundle.settings,
            [](const json::Value& v) { return config::settings_from_json_value(v); }, true),
        json::field_into(
            "profiles", bundle.profiles,
            [](const json::Value& v) { return profiles::read_profile_store_value(v); }, true),
    };
    // A failure in any field marks the whole bundle as damaged, with the reader's text in
    // parentheses.
    if (auto read = json::read_record(*value, "Bundle", fields, std::size(fields)); !read)
        return tl::unexpected("This backup is damaged (" + read.error().text() + ").");
    bundle.reason = static_cast<BackupReason>(reason);
    // Sanitising and repair run after every successful read, so even a hand-edited file comes back
    // normalised; the clock is used only by the repair.
    bundle.settings.sanitize();
    profiles::repair_profile_store(bundle.profiles, clock);
    return bundle;
}

tl::expected<RestoreReply, core::Problem> apply_backup_bundle(AppState& state, shell::Shell* shell,
                                                             const Bundle& bundle, BackupReason reason) {
    // The safety bundle records the state before anything changes; if it can't be written, the
    // function returns before touching the settings or profiles.
    auto safety = create_backup(state.folders.backups, snapshot_backup_bundle(state, reason));
    if (!safety)
        return tl::unexpected(
            core::io_problem("Couldn't create a safety backup, so nothing was changed.", safety.error()));

    config::Settings next = bundle.settings;
    // An install folder that holds no Roblox install is dropped from the incoming settings,
    // together with its pin, before they are put in force.
    check_install_folder(next);
    config::Settings previous;
    // Inside one update, the running record is kept as previous, and last_launch and
    // original_fps_cap are carried over from it, so a restore never changes those two.
    state.settings->update([&](config::Settings& current) {
        previous = current;
        next.last_launch = current.last_launch;
        next.original_fps_cap = current.original_fps_cap;
        current = next;
    });
    const profiles::ProfileStore previous_profiles = state.profiles.snapshot();
    // Profiles are replaced after the settings; the two are not swapped as one step.
    state.profiles.replace(bundle.profiles);

    // A failed save puts the previous record and store back, so what is in force, what is on
    // disk and what the page shows stay the same.
    auto put_back = [&] {
        state.settings->update([&](config::Settings& current) {
            // The carried fields are taken from the running record again, so values that changed
            // since the swap are kept.
            previous.last_launch = current.last_launch;
            previous.original_fps_cap = current.original_fps_cap;
            current = previous;
        });
        state.profiles.replace(previous_profiles);
    };
    // A failed settings save returns before the profiles are saved, so only memory needs putting
    // back.
    if (auto saved = config::save_settings(*state.settings); !saved) {
        put_back();
        return tl::unexpected(std::move(saved.error()));
    }
    // The tray menu and Discord show the active profile: both follow the restored store.
    profiles::ProfileRefreshHooks hooks;
    // Without neighbours the hooks stay empty, and the profiles are still saved and announced.
    if (auto neighbours = state.neighbours) {
        hooks.update_presence = [neighbours] { neighbours->update_presence(); };
        hooks.rebuild_tray_menu = [neighbours, shell] { neighbours->rebuild_tray_menu(shell); };
    }
    auto store =
        profiles::save_and_announce_profiles(state.profiles, state.folders.config, state.events(), hooks);
    // At this point the settings file already holds the restored record, so after put_back it is
    // saved again; a failure of that second save is only logged.
    if (!store) {
        put_back();
        if (auto resaved = config::save_settings(*state.settings); !resaved)
            backups_log.warn("Couldn't put back the previous settings: {}",
                             core::problem_log_text(resaved.error()));
        return tl::unexpected(std::move(store.error()));
    }

    // The dependent services follow the restored settings only after both saves succeed: the flags
    // keeper and the perf monitor are restarted for the new modes.
    start_flags_keeper(state);
    restart_perf_monitor(state);
    // The restored shaders.enabled decides whether the overlay runs, as a settings change would.
    update_shader_thread(state);
    (void)roblox::refresh_detection(state.roots, next.roblox.install_dir, state.detection, state.events());
    (void)config::emit_settings_changed(state.events(), next);
    // next is the checked record with the running last_launch and fps cap carried over; the safety
    // entry tells the caller which bundle holds the previous state.
    return RestoreReply{std::move(next), std::move(*store), std::move(*safety)};
}

}  // namespace corvyn::app
