/*
 * Reads and writes the verification store as JSON. parse_verification_store parses the text and
 * fills the store through field tables, with one reader per nested record (FlagCheck,
 * LaunchReport), and the first failing reader fails the whole document. load_verification_store
 * adds a size-limited file read and gives the empty store on any failure. The write side builds
 * the same shape: write_verification_store calls write_launch_report for lastReport, and the
 * result is pretty-printed and saved with the atomic writer. The keys the writers emit are the
 * field names the readers look up.
 */
#include "session/verification_store.h"

#include "util/fs.h"

namespace corvyn::session {

namespace {

using json::Error;
using json::Value;

// Shared by FlagCheck and LaunchReport for their optional robloxVersion, which the writers emit
// through optional_string.
tl::expected<std::optional<std::string>, Error> read_optional_text(const Value& v) {
    return json::read_optional<std::string>(v, json::read_string);
}

// The verdict is read as any string and is not checked against the three verdict names.
tl::expected<FlagCheck, Error> read_flag_check(const Value& v) {
    FlagCheck check;
    const json::Field fields[] = {
        json::field_into("verdict", check.verdict, json::read_string, true),
        json::field_into("robloxVersion", check.roblox_version, read_optional_text),
        json::field_into("checkedAt", check.checked_at, json::read_timestamp, true),
    };
    // min_elements equals the field count, so an array form must hold all three elements,
    // including the optional robloxVersion.
    auto step = json::read_record(v, "FlagCheck", fields, /*min_elements=*/3);
    // The reader's error is passed on unchanged and the partly filled check is dropped.
    if (!step) return tl::unexpected(step.error());
    return check;
}

tl::expected<LaunchReport, Error> read_report(const Value& v) {
    LaunchReport report;
    const json::Field fields[] = {
        json::field_into("robloxVersion", report.roblox_version, read_optional_text),
        json::field_into("checkedAt", report.checked_at, json::read_timestamp, true),
        json::field_into("accepted", report.accepted, json::read_string_list, true),
        json::field_into("denied", report.denied, json::read_string_list, true),
        json::field_into("notRead", report.not_read, json::read_string_list, true),
        json::field_into("complete", report.complete, json::read_bool, true),
    };
    // As with FlagCheck, an array form must hold all six fields.
    auto step = json::read_record(v, "LaunchReport", fields, /*min_elements=*/6);
    if (!step) return tl::unexpected(step.error());
    return report;
}

tl::expected<std::optional<LaunchReport>, Error> read_optional_report(const Value& v) {
    return json::read_optional<LaunchReport>(v, read_report);
}

// A map of flag name to check; a name given twice keeps the later check.
tl::expected<std::map<std::string, FlagCheck>, Error> read_flags(const Value& v) {
    // Anything but an object fails here, an array or null included.
    if (!v.is_object()) return tl::unexpected(json::invalid_type(v, "a map"));
    std::map<std::string, FlagCheck> out;
    for (const auto& [name, item] : v.members) {
        auto check = read_flag_check(item);
        // One bad entry fails the whole map, and with it the whole store.
        if (!check) return tl::unexpected(check.error());
        out.insert_or_assign(name, std::move(*check));
    }
    return out;
}

void write_names(json::Writer& w, const std::vector<std::string>& names) {
    w.begin_array();
    for (const auto& name : names) w.string(name);
    w.end_array();
}

}  // namespace

std::filesystem::path verification_file_path(const std::filesystem::path& cache_dir) {
    return cache_dir / kVerificationFileName;
}

tl::expected<VerificationStore, json::Error> parse_verification_store(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return tl::unexpected(value.error());
    VerificationStore store;
    const json::Field fields[] = {
        json::field_into("flags", store.flags, read_flags, true),
        json::field_into("lastReport", store.last_report, read_optional_report),
    };
    // The array form holds both elements, lastReport included (it may be null).
    auto step = json::read_record(*value, "VerificationStore", fields, /*min_elements=*/2);
    if (!step) return tl::unexpected(step.error());
    return store;
}

VerificationStore load_verification_store(const std::filesystem::path& file) {
    auto text = util::read_file_bounded(file, kVerificationFileLimit);
    // The limit is 16u << 20, which is 16 MiB. A missing, oversized or unreadable file and any
    // parse error all give the default empty store, and the error is dropped.
    if (!text) return {};
    auto store = parse_verification_store(*text);
    if (!store) return {};
    return std::move(*store);
}

void write_launch_report(json::Writer& w, const LaunchReport& r) {
    w.begin_object();
    w.key("robloxVersion").optional_string(r.roblox_version);
    // checkedAt is written as RFC 3339 text.
    w.key("checkedAt").string(util::format_rfc3339(r.checked_at));
    w.key("accepted");
    write_names(w, r.accepted);
    w.key("denied");
    write_names(w, r.denied);
    w.key("notRead");
    write_names(w, r.not_read);
    w.key("complete").boolean(r.complete);
    w.end_object();
}

void write_verification_store(json::Writer& w, const VerificationStore& store) {
    w.begin_object();
    w.key("flags").begin_object();
    // std::map iterates in byte order of the names, so the same store always writes its flags in
    // the same order.
    for (const auto& [name, check] : store.flags) {
        w.key(name).begin_object();
        w.key("verdict").string(check.verdict);
        w.key("robloxVersion").optional_string(check.roblox_version);
        w.key("checkedAt").string(util::format_rfc3339(check.checked_at));
        w.end_object();
    }
    w.end_object();
    w.key("lastReport");
    // lastReport is always written, as null when absent, so the object always carries both keys.
    if (store.last_report)
        write_launch_report(w, *store.last_report);
    else
        w.null();
    w.end_object();
}

std::string serialize_verification_store_pretty(const VerificationStore& store) {
    json::Writer writer(json::Writer::Style::Pretty);
    write_verification_store(writer, store);
    return writer.take();
}

tl::expected<void, util::IoError> save_verification_store(const std::filesystem::path& file,
                                                          const VerificationStore& store) {
    // The whole text is serialized before the write, and the writer's IoError is returned
    // unchanged.
    return util::write_file_atomic(file, serialize_verification_store_pretty(store));
}

}  // namespace corvyn::session
