#pragma once

// Profiles shared as files: export writes one profile as a small JSON document, import turns such
// a document, or a plain Fast Flags JSON object, into a new user profile that has passed the same
// rules as one made in the editor.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/problem.h"
#include "flags/catalog.h"
#include "flags/flag_map.h"
#include "flags/validation.h"
#include "profiles/profile.h"
#include "profiles/rules.h"
#include "profiles/store.h"
#include "util/json.h"
#include "util/time.h"

namespace corvyn::profiles {

inline constexpr std::string_view kProfileFileFormat = "corvyn-profile";
inline constexpr uint32_t kProfileFileVersion = 1;
// An imported file holds at most this many bytes; exactly this many is still read.
inline constexpr uint64_t kMaxImportBytes = 524'288;

// The exported file: no id, no preset and no times, so an import is always a user profile.
struct ProfileExport {
    std::string format = std::string(kProfileFileFormat);
    uint32_t version = kProfileFileVersion;
    std::string name;
    std::string description;
    flags::FlagMap flags;
    std::optional<FpsCap> fps_cap;
    ProcessPriority priority = ProcessPriority::Normal;
    std::optional<uint64_t> affinity;
    bool operator==(const ProfileExport&) const = default;
};

ProfileExport profile_export_from(const Profile& profile);
// Two spaces of indentation, no line end after the closing brace.
std::string profile_export_json(const ProfileExport& file);
// format, version, name, description and flags required (flag values texts); fpsCap, priority and
// affinity default to null, normal and null; other keys skipped; a repeated key refused.
tl::expected<ProfileExport, json::Error> read_profile_export(const json::Value& value);

// Writes the profile's file to `path`, replacing a file there whole or not at all; a missing
// folder is not created.
tl::expected<void, core::Problem> export_profile(const LockedProfiles& profiles, std::string_view id,
                                                 const std::filesystem::path& path);

// The import's name when the file is plain flags: the file name without its last extension.
std::string import_name_hint(const std::filesystem::path& path);

// What an import added: the profile as stored and the lint findings of its flags.
struct ImportedProfile {
    Profile profile;
    std::vector<flags::FlagIssue> issues;
};

// Reads the file and adds it to the store as a new user profile. Saving and announcing is the
// caller's next step; a refusal leaves the store as it was.
tl::expected<ImportedProfile, core::Problem> import_profile(LockedProfiles& profiles,
                                                            const flags::Catalog& catalog,
                                                            const std::filesystem::path& path,
                                                            unsigned processor_count,
                                                            const util::Clock& clock);

// The profile an imported document describes, before it joins the store: checked by the name,
// option and flag rules, its flags normalised.
tl::expected<Profile, ProfileError> profile_from_import(std::string_view bytes,
                                                        std::string_view name_hint,
                                                        unsigned processor_count);

// The import's reply {store, profile, issues}, with the store given as its compact JSON as saved.
std::string serialize_profile_import_reply(std::string_view store_json,
                                           const ImportedProfile& imported);

}  // namespace corvyn::profiles
