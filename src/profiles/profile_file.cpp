/*
 * Moves single profiles in and out of files. Export copies a profile's shareable settings into a
 * ProfileExport, writes it as pretty JSON and saves it atomically. Import reads the file with a
 * size bound, then, under the store's lock, parses it and picks a path. An object whose "format"
 * member is the profile-file text is read as an export; any other object is read as plain flags,
 * each member one flag. Both paths then pass the option and flag rules, get linted, and join the
 * store through add_profile, which gives the id, the times and a unique name.
 */
#include "profiles/profile_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "core/logging.h"
#include "util/fs.h"
#include "util/json_writer.h"
#include "util/text.h"

namespace corvyn::profiles {

namespace {

// Only import uses this logger, for a note when linting finds errors.
const core::Logger profile_file_log{"corvyn::profiles"};

using json::Error;
using json::Value;

// Stands in for the name when the file's own name hint fails the name rules.
constexpr std::string_view kImportedName = "Imported";

// If any member named "format" holds exactly the format text, the object counts as a profile file.
// A "format" with another text or a non-string value sends the object down the plain-flags path
// instead.
bool is_profile_file(const Value& object) {
    return std::any_of(object.members.begin(), object.members.end(), [](const auto& member) {
        return member.first == "format" && member.second.is_string() &&
               member.second.text == kProfileFileFormat;
    });
}

// Only id, builtin and the times are left empty; add_profile fills them. Versions 0 and 1 are read
// and 2 or above is refused. A bad name refuses the import, while a long description is cut to
// kMaxDescriptionChars code points instead.
tl::expected<Profile, ProfileError> profile_from_export(const Value& object) {
    auto file = read_profile_export(object);
    if (!file)
        return tl::unexpected(ProfileError::import_error(
            fmt::format("This Corvyn profile is damaged ({}).", file.error().text())));
    if (file->version >= 2)
        return tl::unexpected(ProfileError::import_error(
            "This profile was made by a newer version of Corvyn. Update Corvyn to import it."));
    auto name = validate_profile_name(file->name);
    if (!name) return tl::unexpected(name.error());
    Profile profile;
    profile.name = std::move(*name);
    profile.description = std::string(util::first_code_points(file->description, kMaxDescriptionChars));
    profile.flags = std::move(file->flags);
    profile.fps_cap = file->fps_cap;
    profile.priority = file->priority;
    profile.affinity = file->affinity;
    return profile;
}

tl::expected<Profile, ProfileError> profile_from_flag_object(const Value& object,
                                                             std::string_view name_hint) {
    // Read as a map: of a repeated name the later value counts, and the names come in byte
    // order, so the first refused member named is the first in that order. The map points into
    // the document rather than copying it, which keeps the largest import cheap.
    std::map<std::string_view, const Value*> members;
    for (const auto& [name, value] : object.members) members[name] = &value;
    // The settings other than flags, name and description come from the Custom preset. The zero
    // time is replaced when add_profile stamps the profile.
    Profile profile = builtin_profile(PresetKind::Custom, util::SysTime{});
    for (const auto& [name, value] : members) {
        auto text = flags::flag_value_text(*value);
        // A single value that isn't text, a number or true/false refuses the whole import and
        // names that flag.
        if (!text)
            return tl::unexpected(ProfileError::import_error(
                fmt::format("{} has a value that isn't text, a number or true/false.", name)));
        profile.flags.emplace_hint(profile.flags.end(), name, std::move(*text));
    }
    // A hint such as "" or one with control characters fails validation, and the profile is named
    // "Imported" instead.
    auto name = validate_profile_name(name_hint);
    profile.name = name ? std::move(*name) : std::string(kImportedName);
    profile.description = "Imported from a Fast Flags file.";
    return profile;
}

}  // namespace

// Format and version keep their defaults, so every export is stamped with the current format and
// version.
ProfileExport profile_export_from(const Profile& profile) {
    ProfileExport file;
    file.name = profile.name;
    file.description = profile.description;
    file.flags = profile.flags;
    file.fps_cap = profile.fps_cap;
    file.priority = profile.priority;
    file.affinity = profile.affinity;
    return file;
}

// The key order is fixed, each flag value is written as a string, and a missing fps cap or
// affinity is written as null.
std::string profile_export_json(const ProfileExport& file) {
    json::Writer w(json::Writer::Style::Pretty);
    w.begin_object();
    w.key("format").string(file.format);
    w.key("version").unsigned_integer(file.version);
    w.key("name").string(file.name);
    w.key("description").string(file.description);
    w.key("flags").begin_object();
    for (const auto& [name, value] : file.flags) w.key(name).string(value);
    w.end_object();
    w.key("fpsCap");
    write_fps_cap(w, file.fps_cap);
    w.key("priority").string(priority_word(file.priority));
    w.key("affinity");
    if (file.affinity)
        w.unsigned_integer(*file.affinity);
    else
        w.null();
    w.end_object();
    return w.take();
}

tl::expected<ProfileExport, Error> read_profile_export(const Value& value) {
    if (!value.is_object()) return tl::unexpected(json::invalid_type(value, "struct ProfileExport"));
    ProfileExport file;
    const json::Field fields[] = {
        json::field_into("format", file.format, json::read_string, true),
        json::field_into("version", file.version, json::read_u32, true),
        json::field_into("name", file.name, json::read_string, true),
        json::field_into("description", file.description, json::read_string, true),
        json::field_into("flags", file.flags, flags::read_flag_map_value, true),
        json::field_into("fpsCap", file.fps_cap, read_fps_cap_value),
        json::field_into("priority", file.priority, read_priority_value),
        json::field_into("affinity", file.affinity, [](const Value& item) {
            return json::read_optional<uint64_t>(item, json::read_u64);
        }),
    };
    // Refuses a non-object, a missing required key or a repeated key. The fields above fill `file`
    // as they are read.
    if (auto read = json::read_record(value, "ProfileExport", fields); !read)
        return tl::unexpected(read.error());
    return file;
}

tl::expected<void, core::Problem> export_profile(const LockedProfiles& profiles, std::string_view id,
                                                 const std::filesystem::path& path) {
    // The export text is built while the store is read, so only a string leaves the lock. The null
    // result stands for an id with no profile.
    auto text = profiles.read([&](const ProfileStore& store) -> std::optional<std::string> {
        const Profile* profile = find_profile(store.profiles, id);
        if (!profile) return std::nullopt;
        return profile_export_json(profile_export_from(*profile));
    });
    if (!text) return tl::unexpected(profile_error_problem(ProfileError::not_found()));
    // A failed step leaves a file already there as it was.
    if (auto written = util::write_file_atomic_in_existing_folder(path, *text); !written)
        return tl::unexpected(core::io_problem("Couldn't save the profile file.", written.error()));
    return {};
}

// For "/x/fast.flags.json" the stem is "fast.flags". A path ending in a separator has an empty
// file name, so it gets "Imported".
std::string import_name_hint(const std::filesystem::path& path) {
    // A name whose only dot is its first character is all stem (".flags" stays ".flags").
    const std::filesystem::path stem = path.filename().stem();
    if (stem.empty()) return std::string(kImportedName);
    return util::path_text(stem);
}

tl::expected<Profile, ProfileError> profile_from_import(std::string_view bytes,
                                                        std::string_view name_hint,
                                                        unsigned processor_count) {
    // Repeats the bound for callers that pass bytes without going through read_file_bounded.
    if (bytes.size() > kMaxImportBytes)
        return tl::unexpected(ProfileError::import_error("That file is too large to be a profile."));
    auto document = json::parse(bytes);
    if (!document)
        return tl::unexpected(ProfileError::import_error(
            fmt::format("The file isn't valid JSON ({}).", document.error().text())));
    if (!document->is_object())
        return tl::unexpected(ProfileError::import_error("Expected a JSON object."));

    auto profile = is_profile_file(*document) ? profile_from_export(*document)
                                              : profile_from_flag_object(*document, name_hint);
    if (!profile) return tl::unexpected(profile.error());
    // The processor count is this machine's, so an affinity carried over from a larger machine is
    // refused when none of its bits falls inside this machine's mask.
    if (auto ok = validate_profile_options(profile->fps_cap, profile->affinity, processor_count); !ok)
        return tl::unexpected(ok.error());
    // The normalised flags replace the flags as read, so the stored profile holds the checked
    // form.
    auto checked = check_profile_flags(profile->flags);
    if (!checked) return tl::unexpected(checked.error());
    profile->flags = std::move(*checked);
    return profile;
}

tl::expected<ImportedProfile, core::Problem> import_profile(LockedProfiles& profiles,
                                                            const flags::Catalog& catalog,
                                                            const std::filesystem::path& path,
                                                            unsigned processor_count,
                                                            const util::Clock& clock) {
    // Read before the lock; the bound is checked on the file's size, so a huge or sparse file is
    // refused without being read.
    auto bytes = util::read_file_bounded(path, kMaxImportBytes);
    // Too-large is not returned here but kept for the locked step. There it becomes a
    // ProfileError, the same form as the check in profile_from_import.
    const bool too_large = !bytes && bytes.error().kind == util::IoKind::FileTooLarge;
    if (!bytes && !too_large)
        return tl::unexpected(core::io_problem("Couldn't read that file.", bytes.error()));
    // Worked out before taking the lock, since it needs only the path.
    const std::string hint = import_name_hint(path);

    // Parsing and every check run inside modify. Any refusal returns before add_profile, so only a
    // fully checked profile ever reaches the store.
    auto imported = profiles.modify([&](ProfileStore& store) -> tl::expected<ImportedProfile, ProfileError> {
        if (too_large)
            return tl::unexpected(ProfileError::import_error("That file is too large to be a profile."));
        auto profile = profile_from_import(*bytes, hint, processor_count);
        if (!profile) return tl::unexpected(profile.error());
        // Lint findings never block the import. Errors among them are only logged, and all
        // findings travel back with the profile.
        auto issues = flags::lint_flags(catalog, profile->flags);
        const bool conflicts = std::any_of(issues.begin(), issues.end(), [](const flags::FlagIssue& issue) {
            return issue.severity == flags::IssueSeverity::Error;
        });
        if (conflicts)
            profile_file_log.info(
                "Imported profile has conflicts the user must resolve before launching");
        // May refuse a full store or give the name a " (n)" suffix. The reply carries the profile
        // as add_profile stored it.
        auto added = add_profile(store, std::move(*profile), clock);
        if (!added) return tl::unexpected(added.error());
        return ImportedProfile{std::move(*added), std::move(issues)};
    });
    if (!imported) return tl::unexpected(profile_error_problem(std::move(imported.error())));
    return std::move(*imported);
}

// `store_json` goes in unchanged through raw, so it must already be one complete JSON value.
std::string serialize_profile_import_reply(std::string_view store_json,
                                           const ImportedProfile& imported) {
    json::Writer w;
    w.begin_object();
    w.key("store").raw(store_json);
    w.key("profile");
    write_profile(w, imported.profile);
    w.key("issues");
    flags::write_flag_issues(w, imported.issues);
    w.end_object();
    return w.take();
}

}  // namespace corvyn::profiles
