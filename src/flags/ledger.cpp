/*
 * Stores and looks up the ownership ledger. Entries are keyed by platform::path_key_lowercase for
 * a given path style, and a file counts as owned only while the SHA-256 hex of its current bytes
 * equals the recorded hash. Reading goes through read_store_file and the field tables in
 * parse_ledger and read_owned_file. load_ownership_ledger turns a failed read into setting the
 * file aside, and save_ownership_ledger passes the kept-file error on to write_store_file so that
 * a damaged file left in place is not written over.
 */
#include "flags/ledger.h"

#include "config/set_aside.h"
#include "core/logging.h"
#include "util/fs.h"
#include "util/hashing.h"
#include "util/json.h"
#include "util/json_writer.h"

namespace corvyn::flags {

namespace {

// Problems found while loading the ledger are logged under the apply logger, and failed saves
// under the state logger.
static const core::Logger apply_log{"corvyn::flags::apply"};
static const core::Logger state_log{"corvyn::state"};

using json::Error;
using json::Field;
using json::Value;
using Result = tl::expected<void, Error>;

// Each of the three fields is marked with true, the same flag the published-values reader uses for
// required fields. If a later field fails, `out` may already be partly filled.
Result read_owned_file(const Value& v, OwnedFile& out) {
    if (!v.is_object()) return tl::unexpected(json::invalid_type(v, "struct OwnedFile"));
    const Field fields[] = {
        {"sha256",
         [&](const Value& item) -> Result {
             auto text = json::read_string(item);
             if (!text) return tl::unexpected(text.error());
             out.sha256 = std::move(*text);
             return {};
         },
         true},
        {"writtenAt",
         [&](const Value& item) -> Result {
             auto text = json::read_string(item);
             if (!text) return tl::unexpected(text.error());
             auto time = util::parse_rfc3339(*text);
             // The time-parsing message is wrapped with the position of the value, so the error
             // points into the document.
             if (!time) return tl::unexpected(json::custom_error(time.error(), item.position));
             out.written_at = *time;
             return {};
         },
         true},
        {"flagCount",
         [&](const Value& item) -> Result {
             auto count = json::read_u64(item);
             if (!count) return tl::unexpected(count.error());
             out.flag_count = *count;
             return {};
         },
         true},
    };
    return json::read_record(v, "OwnedFile", fields);
}

tl::expected<Ownership, Error> parse_ledger(std::string_view text) {
    auto document = json::parse(text);
    if (!document) return tl::unexpected(document.error());
    if (!document->is_object()) return tl::unexpected(json::invalid_type(*document, "struct Ownership"));
    Ownership ledger;
    const Field fields[] = {
        {"files",
         [&](const Value& v) -> Result {
             if (!v.is_object()) return tl::unexpected(json::invalid_type(v, "a map"));
             // One bad entry fails the whole ledger; no partial ledger is returned.
             for (const auto& [key, item] : v.members) {
                 OwnedFile entry;
                 if (auto r = read_owned_file(item, entry); !r) return r;
                 // Keys are taken exactly as written in the file and are not passed through
                 // ledger_key again.
                 ledger.files[key] = std::move(entry);
             }
             return {};
         },
         true},
    };
    if (auto r = json::read_record(*document, "Ownership", fields); !r)
        return tl::unexpected(r.error());
    return ledger;
}

}  // namespace

// The key depends on `style`, so a lookup finds an entry only when it uses the same style that was
// used to record it.
std::string ledger_key(const std::filesystem::path& path, platform::PathStyle style) {
    return platform::path_key_lowercase(path, style);
}

bool ledger_owns_file(const Ownership& ledger, const std::filesystem::path& path,
                      std::string_view bytes, platform::PathStyle style) {
    auto entry = ledger.files.find(ledger_key(path, style));
    if (entry == ledger.files.end()) return false;
    // The comparison is plain string equality, so a recorded hash that is not in the form
    // sha256_hex produces never matches.
    return entry->second.sha256 == util::sha256_hex(bytes);
}

void record_owned_file(Ownership& ledger, const std::filesystem::path& path, std::string_view bytes,
                       uint64_t flag_count, util::SysTime now, platform::PathStyle style) {
    // Recording a path again replaces its hash, its time and its flag count together.
    ledger.files[ledger_key(path, style)] = OwnedFile{util::sha256_hex(bytes), now, flag_count};
}

void forget_owned_file(Ownership& ledger, const std::filesystem::path& path,
                       platform::PathStyle style) {
    ledger.files.erase(ledger_key(path, style));
}

std::string serialize_ownership_ledger(const Ownership& ledger) {
    json::Writer w(json::Writer::Style::Pretty);
    w.begin_object();
    w.key("files").begin_object();
    // The map is walked in byte order of the keys, so the same ledger always serialises to the
    // same text.
    for (const auto& [key, entry] : ledger.files) {
        w.key(key).begin_object();
        w.key("sha256").string(entry.sha256);
        w.key("writtenAt").string(util::format_rfc3339(entry.written_at));
        w.key("flagCount").unsigned_integer(entry.flag_count);
        w.end_object();
    }
    w.end_object();
    w.end_object();
    return w.take();
}

tl::expected<Ownership, std::string> read_ownership_ledger(const std::filesystem::path& path) {
    // There are three outcomes: an error means the file is unreadable, an empty optional means it
    // is missing (giving an empty ledger), and otherwise the bytes are parsed.
    auto bytes = config::read_store_file(path, kLedgerFileLimit);
    if (!bytes) return tl::unexpected(bytes.error().text);
    if (!*bytes) return Ownership{};
    auto ledger = parse_ledger(**bytes);
    if (!ledger) return tl::unexpected(ledger.error().text());
    return std::move(*ledger);
}

LoadedLedger load_ownership_ledger(const std::filesystem::path& path, const util::Clock& clock) {
    auto ledger = read_ownership_ledger(path);
    if (ledger) return {std::move(*ledger), std::nullopt, std::nullopt};
    // Set aside rather than replaced by the next save: its entries are the only record of which
    // flags files Corvyn wrote.
    auto outcome = config::set_aside_unreadable_store(path, ledger.error(), apply_log, clock);
    // Whether the move worked or not, the run starts with an empty ledger. A failed move's error
    // becomes keep_file, which later blocks saves.
    return {Ownership{}, std::move(outcome.move_error), std::move(outcome.notice)};
}

tl::expected<void, util::IoError> write_ownership_ledger(const Ownership& ledger,
                                                         const std::filesystem::path& path) {
    // This writes to any path and has no kept-file guard, unlike save_ownership_ledger.
    return util::write_file_atomic(path, serialize_ownership_ledger(ledger));
}

void save_ownership_ledger(const Ownership& ledger, const std::filesystem::path& config_folder,
                           const std::optional<util::IoError>& kept) {
    // Whether the write is refused because of `kept` is decided inside write_store_file. Every
    // failure is only logged.
    if (auto written = config::write_store_file(config_folder / kLedgerFileName,
                                                serialize_ownership_ledger(ledger), kept);
        !written)
        state_log.warn("Couldn't save the ownership ledger: {}", written.error().text);
}

}  // namespace corvyn::flags
