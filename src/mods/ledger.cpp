/*
 * Keeps a JSON record of the files that applying customisations wrote into Roblox builds, and
 * undoes them. Each entry is keyed by the target's lowercase path key and stores the written
 * content's SHA-256, the kept original's path, the target path and the build folder name. While an
 * apply writes, pending holds each touched key's previous entry, or null. Loading settles pending
 * keys against the disk and rolls back entries whose file doesn't hash as recorded.
 * restore_ledger_entry puts a kept original back, or removes the file when there is none, and acts
 * only on entries whose key, target and build agree.
 */
#include "mods/ledger.h"

#include <fmt/format.h>

#include <span>

#include "config/set_aside.h"
#include "core/logging.h"
#include "core/redact.h"
#include "mods/store_read.h"
#include "platform/path_rules.h"
#include "util/fs.h"
#include "util/hashing.h"
#include "util/json.h"
#include "util/json_writer.h"

namespace corvyn::mods {

namespace {

namespace fs = std::filesystem;

const core::Logger ledger_log{"corvyn::state"};

using json::Error;
using json::Value;

tl::expected<std::optional<fs::path>, Error> read_optional_path(const Value& value) {
    if (value.is_null()) return std::optional<fs::path>{};
    auto text = json::read_string(value);
    if (!text) return tl::unexpected(text.error());
    return std::optional<fs::path>{fs::path(*text)};
}

// Accepts the object form or the array form. kind and sha256 are required; null for original or
// path reads as absent.
tl::expected<AppliedFile, Error> read_entry(const Value& value) {
    AppliedFile entry;
    const json::Field fields[] = {
        json::field_into("kind", entry.kind, json::read_string, true),
        json::field_into("sha256", entry.sha256, json::read_string, true),
        json::field_into("original", entry.original, read_optional_path),
        json::field_into("path", entry.path, read_optional_path),
        json::field_into("build", entry.build,
                         [](const Value& v) { return json::read_optional<std::string>(v, json::read_string); }),
    };
    // Checked ahead of read_record so that a short array form gets a length error: it must carry
    // at least as many items as the two required fields.
    if (value.is_array() && value.items.size() < 2)
        return tl::unexpected(json::invalid_length(value.items.size(), "struct AppliedFile with 5 elements",
                                                   value.position));
    if (!value.is_array() && !value.is_object())
        return tl::unexpected(json::invalid_type(value, "struct AppliedFile"));
    if (auto ok = json::read_record(value, "AppliedFile", fields, 2); !ok) return tl::unexpected(ok.error());
    return entry;
}

tl::expected<std::map<std::string, AppliedFile>, Error> read_files(const Value& value) {
    // A non-object is refused, and the first bad entry fails the whole map.
    if (!value.is_object()) return tl::unexpected(json::invalid_type(value, "a map"));
    std::map<std::string, AppliedFile> files;
    for (const auto& [key, item] : value.members) {
        auto entry = read_entry(item);
        if (!entry) return tl::unexpected(entry.error());
        files[key] = std::move(*entry);  // a repeated key: the later one wins
    }
    return files;
}

// A null value records that the key had no entry before the apply; settling turns it back into an
// erase.
tl::expected<std::map<std::string, std::optional<AppliedFile>>, Error> read_pending(const Value& value) {
    if (!value.is_object()) return tl::unexpected(json::invalid_type(value, "a map"));
    std::map<std::string, std::optional<AppliedFile>> pending;
    for (const auto& [key, item] : value.members) {
        if (item.is_null()) {
            pending[key] = std::nullopt;
            continue;
        }
        auto entry = read_entry(item);
        if (!entry) return tl::unexpected(entry.error());
        pending[key] = std::move(*entry);
    }
    return pending;
}

// Purely lexical, with no filesystem access: folder's components must be a prefix of path's, what
// follows may not be . or .., and the folder itself doesn't count. Example: folder /o and path
// /o/v/a.png give true; path /o gives false.
bool is_inside(const fs::path& path, const fs::path& folder) {
    const fs::path p = path.lexically_normal();
    const fs::path f = folder.lexically_normal();
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty()) continue;  // a trailing separator
        if (pi == p.end() || *pi != *fi) return false;
    }
    for (; pi != p.end(); ++pi)
        if (*pi == ".." || *pi == ".") return false;
    return p != f;
}

// Walks the target's ancestor folders upward and is true when any one of them is named exactly
// build; empty, . and .. are refused. Example: target R/version-x/content/a.png with build
// version-x gives true.
bool lies_under_build(const fs::path& target, const std::string& build) {
    if (build.empty() || build == "." || build == "..") return false;
    for (fs::path folder = target.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
        if (util::path_text(folder.filename()) == build) return true;
        if (folder == folder.parent_path()) break;
    }
    return false;
}

RestoreOutcome failed(std::string text) {
    // The text passes through core::redact before it is stored in the outcome.
    return RestoreOutcome{RestoreOutcome::Kind::Failed, core::redact(text)};
}

// The entry describes a file of a Roblox build that the apply wrote under this key.
bool names_its_own_target(const std::string& key, const AppliedFile& entry, const fs::path& target) {
    return platform::path_key_lowercase(target) == key && entry.build && lies_under_build(target, *entry.build);
}

// The file is Roblox's again or gone: what a write cut short left beside it goes too.
RestoreOutcome done(const fs::path& target) {
    util::remove_leftover_temporaries(target);
    return {};
}

}  // namespace

fs::path join_relative_path(const fs::path& base, std::string_view relative) {
    fs::path out = base;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = relative.size();
        if (end > start) out /= fs::path(std::string(relative.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

tl::expected<std::string, util::IoError> read_mod_file(const fs::path& path) {
    // Reads are capped at kMaxModFileBytes.
    return util::read_file_bounded(path, kMaxModFileBytes);
}

tl::expected<ModLedger, std::string> parse_mod_ledger(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return tl::unexpected(parsed.error().text());
    ModLedger ledger;
    // files is required and pending is optional; both go straight into the returned ledger.
    const json::Field fields[] = {json::field_into("files", ledger.files, read_files, true),
                                  json::field_into("pending", ledger.pending, read_pending)};
    if (!parsed->is_object() && !parsed->is_array())
        return tl::unexpected(json::invalid_type(*parsed, "struct ModLedger").text());
    // The array form is the older one: it only ever holds the files.
    const std::span<const json::Field> known = parsed->is_object() ? std::span(fields) : std::span(fields, 1);
    if (auto ok = json::read_record(*parsed, "ModLedger", known, 1); !ok) return tl::unexpected(ok.error().text());
    return ledger;
}

// Keys come out in the maps' sorted order. Any path that isn't valid UTF-8 aborts the whole
// serialisation with one error text, and the writer's partial output is dropped.
tl::expected<std::string, std::string> serialize_mod_ledger(const ModLedger& ledger) {
    constexpr std::string_view bad_path = "path contains invalid UTF-8 characters";
    json::Writer w(json::Writer::Style::Pretty);
    w.begin_object();
    w.key("files").begin_object();
    auto write_path = [&](const std::optional<fs::path>& path) -> bool {
        if (!path) {
            w.null();
            return true;
        }
        if (!util::path_is_valid_utf8(*path)) return false;
        w.string(path->string());
        return true;
    };
    auto write_entry = [&](const AppliedFile& entry) -> bool {
        w.begin_object();
        w.key("kind").string(entry.kind);
        w.key("sha256").string(entry.sha256);
        w.key("original");
        if (!write_path(entry.original)) return false;
        w.key("path");
        if (!write_path(entry.path)) return false;
        w.key("build").optional_string(entry.build);
        w.end_object();
        return true;
    };
    for (const auto& [key, entry] : ledger.files) {
        w.key(key);
        if (!write_entry(entry)) return tl::unexpected(std::string(bad_path));
    }
    w.end_object();
    // Only while an apply writes: a settled ledger keeps the one key it always had.
    if (!ledger.pending.empty()) {
        w.key("pending").begin_object();
        for (const auto& [key, before] : ledger.pending) {
            w.key(key);
            if (!before)
                w.null();
            else if (!write_entry(*before))
                return tl::unexpected(std::string(bad_path));
        }
        w.end_object();
    }
    w.end_object();
    return w.take();
}

LoadedModLedger load_mod_ledger(const fs::path& path, const util::Clock& clock) {
    LoadedModLedger loaded;
    loaded.ledger = read_or_set_aside<ModLedger>(path, kModLedgerLimit, clock, ledger_log,
                                                 parse_mod_ledger, loaded.keep_file, loaded.notice);
    // Settling right after the read leaves in pending only keys whose target couldn't be read.
    settle_interrupted_writes(loaded.ledger);
    return loaded;
}

void settle_interrupted_writes(ModLedger& ledger) {
    for (auto it = ledger.pending.begin(); it != ledger.pending.end();) {
        const std::string& key = it->first;
        const auto entry = ledger.files.find(key);
        // The target comes from the current entry's path; with no entry or no path, the key itself
        // is read as a path.
        const fs::path target = entry != ledger.files.end() && entry->second.path ? *entry->second.path : fs::path(key);
        auto current = read_mod_file(target);
        if (!current && current.error().kind != util::IoKind::NotFound) {
            ++it;  // can't tell yet whether the write happened
            continue;
        }
        // Written means the file exists and hashes to what the current entry records; a missing
        // file or a missing entry counts as not written. Example: pending {k: null}, files {k with
        // sha X}, file gone, so k is erased from files.
        const bool written = current && entry != ledger.files.end() && util::sha256_hex(*current) == entry->second.sha256;
        // Temporaries beside the target are removed only for entries that pass the same key, build
        // and target test that restore uses.
        if (entry != ledger.files.end() && names_its_own_target(key, entry->second, target))
            util::remove_leftover_temporaries(target);
        if (!written) {
            if (it->second)
                ledger.files[key] = *it->second;
            else
                ledger.files.erase(key);
        }
        // Settled keys leave pending either way.
        it = ledger.pending.erase(it);
    }
}

tl::expected<void, util::IoError> save_mod_ledger(const ModLedger& ledger, const fs::path& path,
                                                  const std::optional<util::IoError>& kept) {
    auto text = serialize_mod_ledger(ledger);
    // Serialisation fails as InvalidData before anything is written; kept is handed on to
    // write_store_file.
    if (!text) return tl::unexpected(util::io_error_other(text.error(), util::IoKind::InvalidData));
    return config::write_store_file(path, *text, kept);
}

tl::expected<std::string, util::IoError> read_original_or_current(const fs::path& version_folder,
                                                                  std::string_view relative,
                                                                  const fs::path& originals_build_folder) {
    // Prefers the kept original. Any failure reading it, not only a missing file, falls back to
    // the build's current file, whose error is the one returned.
    if (auto kept = read_mod_file(join_relative_path(originals_build_folder, relative))) return kept;
    return read_mod_file(join_relative_path(version_folder, relative));
}

bool matches_kept_original(const AppliedFile& entry, std::string_view content) {
    // False without a kept original or when it can't be read; otherwise the SHA-256 hex of both
    // contents is compared.
    if (!entry.original) return false;
    auto kept = read_mod_file(*entry.original);
    if (!kept) return false;
    return util::sha256_hex(*kept) == util::sha256_hex(content);
}

RestoreOutcome restore_ledger_entry(const std::string& key, ModLedger& ledger,
                                    const fs::path& originals_folder) {
    auto it = ledger.files.find(key);
    if (it == ledger.files.end()) return {};
    const AppliedFile entry = it->second;
    const fs::path target = entry.path ? *entry.path : fs::path(key);

    // An entry that doesn't describe a file of a Roblox build written by the apply (a hand-edited
    // ledger) is never acted on.
    const bool trusted = names_its_own_target(key, entry, target) &&
                         (!entry.original || is_inside(*entry.original, originals_folder));
    // The entry is dropped and its file left untouched; a kept original outside originals_folder
    // also fails the test.
    if (!trusted) {
        ledger.files.erase(it);
        return {RestoreOutcome::Kind::LeftForeign, {}};
    }

    auto current = read_mod_file(target);
    if (!current) {
        // A read error other than not-found returns Failed and keeps the entry, so the restore can
        // be tried again. A missing file needs nothing restored.
        if (current.error().kind != util::IoKind::NotFound) return failed(current.error().text);
        ledger.files.erase(it);
        return done(target);
    }
    // The file already equals the kept original, so the entry is dropped without writing.
    if (matches_kept_original(entry, *current)) {
        ledger.files.erase(it);
        return done(target);
    }
    // The content changed since the apply and isn't the original, so the entry is dropped and the
    // file left alone.
    if (util::sha256_hex(*current) != entry.sha256) {
        ledger.files.erase(it);
        return {RestoreOutcome::Kind::LeftForeign, {}};
    }
    // With no kept original, restoring deletes the file; the entry survives a failed removal.
    if (!entry.original) {
        if (auto removed = util::remove_file(target); !removed) return failed(removed.error().text);
        ledger.files.erase(it);
        return done(target);
    }
    // A missing or unreadable original fails and keeps the entry. The entry is erased only after
    // write_file_atomic succeeds.
    auto kept = read_mod_file(*entry.original);
    if (!kept)
        return failed(fmt::format("The original of {} is missing: {}", util::path_text(target), kept.error().text));
    if (auto written = util::write_file_atomic(target, *kept); !written) return failed(written.error().text);
    ledger.files.erase(it);
    return done(target);
}

}  // namespace corvyn::mods
