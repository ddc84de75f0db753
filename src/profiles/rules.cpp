/*
 * Holds the rules every profile change goes through and the edits that apply them to a
 * ProfileStore. Names are trimmed, counted in code points and kept free of control characters.
 * Flags go through flags::validate_flags, and the fps cap and affinity are checked against this
 * machine. Create, duplicate and import all end in add_profile, which sets a fresh id, clears
 * builtin, makes the name unique and stamps both times. Update, delete and reset find the profile
 * by id. Each runs all its checks before it changes anything, so a refused edit leaves the store
 * as it was.
 */
#include "profiles/rules.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <uuid/uuid.h>

#include <algorithm>

#include "flags/validation.h"
#include "roblox/gbs.h"
#include "util/hashing.h"
#include "util/text.h"

namespace corvyn::profiles {

namespace {

using json::Error;
using json::Field;
using json::Value;
using Result = tl::expected<void, Error>;

// ASCII letters compare without case here, so "Fast" and "fast" count as the same name, while
// other characters must match exactly.
bool name_taken(const ProfileStore& store, std::string_view name) {
    return std::any_of(store.profiles.begin(), store.profiles.end(),
                       [&](const Profile& p) { return util::ascii_iequals(p.name, name); });
}

std::string cut_description(std::string_view text) {
    return std::string(util::first_code_points(text, kMaxDescriptionChars));
}

}  // namespace

// NotFound, BuiltinDelete and Import have their own titles; every other kind shares the generic
// one.
std::string ProfileError::title() const {
    switch (kind) {
        case Kind::NotFound: return "Profile not found";
        case Kind::BuiltinDelete: return "Built-in profiles stay";
        case Kind::Import: return "That file can't be imported";
        default: return "That change can't be made";
    }
}

// InvalidFlags joins its per-flag texts with spaces. Kinds without a case here return the text
// they were made with.
std::string ProfileError::what() const {
    switch (kind) {
        case Kind::NotFound: return "That profile no longer exists.";
        case Kind::BuiltinDelete: return "Built-in profiles can be reset, but not deleted.";
        case Kind::LastProfile: return "At least one profile has to remain.";
        case Kind::TooMany: return fmt::format("You can have up to {} profiles.", kMaxProfiles);
        case Kind::InvalidFlags: return fmt::format("{}", fmt::join(texts, " "));
        default: return text;
    }
}

// Each kind gets the same why and fix; only the title and the what differ.
core::Problem profile_error_problem(ProfileError error) {
    core::Problem problem = core::problem_new("profiles", error.title());
    problem.what = error.what();
    problem.why = "The profile didn't pass validation.";
    problem.fix = "Adjust the value and try again.";
    return problem;
}

// Here null means "remove the cap", kept apart from the key being absent. A value goes through the
// same reader as the stored profile uses.
tl::expected<PatchField<FpsCap>, Error> read_patch_fps_cap(const Value& value) {
    if (value.is_null()) return PatchField<FpsCap>::clear();
    auto cap = read_fps_cap_value(value);
    if (!cap) return tl::unexpected(cap.error());
    return PatchField<FpsCap>::set(**cap);
}

// For name, description, flags and priority a null leaves the patch field unset, as if the key
// were absent. For fpsCap and affinity a null clears the stored value.
tl::expected<ProfilePatch, Error> read_profile_patch(const Value& value) {
    if (!value.is_object()) return tl::unexpected(json::invalid_type(value, "struct ProfilePatch"));
    ProfilePatch patch;
    // Builds a reader that writes into the given field. The field is a member of `patch`, which
    // outlives read_record.
    auto optional_text = [](std::optional<std::string>& out) {
        return [&out](const Value& item) -> Result {
            if (item.is_null()) return {};
            auto text = json::read_string(item);
            if (!text) return tl::unexpected(text.error());
            out = std::move(*text);
            return {};
        };
    };
    const Field fields[] = {
        {"name", optional_text(patch.name)},
        {"description", optional_text(patch.description)},
        {"flags",
         [&](const Value& item) -> Result {
             if (item.is_null()) return {};
             auto flags = flags::read_flag_map_value(item);
             if (!flags) return tl::unexpected(flags.error());
             patch.flags = std::move(*flags);
             return {};
         }},
        {"fpsCap",
         [&](const Value& item) -> Result {
             auto cap = read_patch_fps_cap(item);
             if (!cap) return tl::unexpected(cap.error());
             patch.fps_cap = *cap;
             return {};
         }},
        {"priority",
         [&](const Value& item) -> Result {
             if (item.is_null()) return {};
             auto priority = read_priority_value(item);
             if (!priority) return tl::unexpected(priority.error());
             patch.priority = *priority;
             return {};
         }},
        {"affinity",
         [&](const Value& item) -> Result {
             if (item.is_null()) {
                 patch.affinity = PatchField<uint64_t>::clear();
                 return {};
             }
             auto mask = json::read_u64(item);
             if (!mask) return tl::unexpected(mask.error());
             patch.affinity = PatchField<uint64_t>::set(*mask);
             return {};
         }},
    };
    if (auto r = json::read_record(value, "ProfilePatch", fields); !r) return tl::unexpected(r.error());
    return patch;
}

// The trimmed text is both checked and returned, so " Fast " is stored as "Fast". Length is
// counted in code points, not bytes.
tl::expected<std::string, ProfileError> validate_profile_name(std::string_view name) {
    std::string_view trimmed = util::trim_unicode_white_space(name);
    if (trimmed.empty()) return tl::unexpected(ProfileError::invalid("Give the profile a name."));
    if (util::count_code_points(trimmed) > kMaxProfileNameChars)
        return tl::unexpected(ProfileError::invalid(
            fmt::format("Profile names are at most {} characters.", kMaxProfileNameChars)));
    for (size_t i = 0; i < trimmed.size();) {
        char32_t cp = util::next_code_point(trimmed, i);
        // C0 controls (below 0x20) and DEL plus C1 (0x7F to 0x9F) are refused, so a tab (0x09) in
        // a name is refused.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
            return tl::unexpected(
                ProfileError::invalid("Profile names can't contain control characters."));
    }
    return std::string(trimmed);
}

// Gives one bit per logical processor. For example, a count of 4 gives 0b1111 and a count of 0
// gives just processor 0. At 64 or more the mask is all ones, since shifting a 64-bit value by 64
// is undefined.
uint64_t machine_processor_mask(unsigned processor_count) {
    if (processor_count == 0) return 1;
    if (processor_count >= 64) return ~uint64_t{0};
    return (uint64_t{1} << processor_count) - 1;
}

tl::expected<void, ProfileError> validate_profile_options(const std::optional<FpsCap>& fps_cap,
                                                          std::optional<uint64_t> affinity,
                                                          unsigned processor_count) {
    // Only a Fixed cap carries a number to check; the other modes pass as they are.
    if (fps_cap && fps_cap->mode == FpsCap::Mode::Fixed) {
        if (auto fps = roblox::validate_fixed_fps(fps_cap->value); !fps)
            return tl::unexpected(ProfileError::other(fps.error()));
    }
    // Bits beyond the machine are allowed as long as one bit falls inside it. With 4 processors,
    // mask 0b110000 ANDs to 0 and is refused, while 0b110001 passes.
    if (affinity && (*affinity & machine_processor_mask(processor_count)) == 0)
        return tl::unexpected(ProfileError::other("Choose at least one processor."));
    return {};
}

tl::expected<flags::FlagMap, ProfileError> check_profile_flags(const flags::FlagMap& flag_set) {
    auto validated = flags::validate_flags(flag_set);
    if (validated) return std::move(*validated);
    std::vector<std::string> texts;
    // Each issue becomes "flag: message", and ProfileError::what later joins these with spaces.
    for (const auto& issue : validated.error()) texts.push_back(issue.flag + ": " + issue.message);
    return tl::unexpected(ProfileError::invalid_flags(std::move(texts)));
}

tl::expected<Profile*, ProfileError> find_profile_or_not_found(std::vector<Profile>& profiles,
                                                               std::string_view id) {
    if (Profile* found = find_profile(profiles, id)) return found;
    return tl::unexpected(ProfileError::not_found());
}

// Random UUID bytes in hex; only the first 12 hex digits (48 bits) follow the "p-".
std::string new_profile_id() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    std::string hex = util::to_hex(std::string_view(reinterpret_cast<const char*>(uuid), sizeof uuid));
    return "p-" + hex.substr(0, 12);
}

tl::expected<Profile, ProfileError> add_profile(ProfileStore& store, Profile profile,
                                                const util::Clock& clock) {
    // Checked first, so a full store refuses even a profile that would otherwise pass.
    if (store.profiles.size() >= kMaxProfiles) return tl::unexpected(ProfileError::too_many());
    profile.id = new_profile_id();
    profile.builtin.reset();
    // Counting starts at 2. If "Fast" and "Fast (2)" are both taken, the new profile becomes "Fast
    // (3)".
    if (name_taken(store, profile.name)) {
        // The suffix comes after the length rule, so a unique name may exceed 40 characters.
        for (unsigned n = 2;; ++n) {
            std::string candidate = fmt::format("{} ({})", profile.name, n);
            if (!name_taken(store, candidate)) {
                profile.name = std::move(candidate);
                break;
            }
        }
    }
    profile.created_at = clock.now();
    profile.updated_at = profile.created_at;
    // The store gets a copy, and the caller gets the same profile with its new id, name and times.
    store.profiles.push_back(profile);
    return profile;
}

// The id must name an existing profile, so active never points at a missing one after this call.
tl::expected<void, ProfileError> set_active_profile(ProfileStore& store, std::string_view id) {
    if (!find_profile(store.profiles, id)) return tl::unexpected(ProfileError::not_found());
    store.active = std::string(id);
    return {};
}

tl::expected<void, ProfileError> set_default_profile(ProfileStore& store, std::string_view id) {
    if (!find_profile(store.profiles, id)) return tl::unexpected(ProfileError::not_found());
    store.default_id = std::string(id);
    return {};
}

// The name is checked before the source is looked up. A copied source brings its builtin mark and
// times, which add_profile then clears and restamps.
tl::expected<void, ProfileError> create_profile(ProfileStore& store, std::string_view name,
                                                const std::optional<std::string>& from,
                                                const util::Clock& clock) {
    auto trimmed = validate_profile_name(name);
    if (!trimmed) return tl::unexpected(trimmed.error());
    Profile profile;
    if (from) {
        auto source = find_profile_or_not_found(store.profiles, *from);
        if (!source) return tl::unexpected(source.error());
        profile = **source;
    } else {
        // Without a source, the profile starts from the Custom preset but with an empty
        // description.
        profile = builtin_profile(PresetKind::Custom, clock.now());
        profile.description.clear();
    }
    profile.name = std::move(*trimmed);
    auto added = add_profile(store, std::move(profile), clock);
    if (!added) return tl::unexpected(added.error());
    return {};
}

tl::expected<void, ProfileError> duplicate_profile(ProfileStore& store, std::string_view id,
                                                   const util::Clock& clock) {
    auto source = find_profile_or_not_found(store.profiles, id);
    if (!source) return tl::unexpected(source.error());
    Profile copy = **source;
    // The cut keeps " copy" from pushing a name past the length rule. A name already at the limit
    // loses the suffix, and add_profile's " (n)" takes over.
    copy.name = std::string(util::first_code_points(copy.name + " copy", kMaxProfileNameChars));
    auto added = add_profile(store, std::move(copy), clock);
    if (!added) return tl::unexpected(added.error());
    return {};
}

tl::expected<void, ProfileError> update_profile(ProfileStore& store, std::string_view id,
                                                const ProfilePatch& patch,
                                                unsigned processor_count, const util::Clock& clock) {
    // Name and flags are checked before the profile is even looked up, so a bad patch fails the
    // same way for any id.
    std::optional<std::string> name;
    if (patch.name) {
        auto valid = validate_profile_name(*patch.name);
        if (!valid) return tl::unexpected(valid.error());
        name = std::move(*valid);
    }
    std::optional<flags::FlagMap> flag_set;
    if (patch.flags) {
        auto checked = check_profile_flags(*patch.flags);
        if (!checked) return tl::unexpected(checked.error());
        flag_set = std::move(*checked);
    }
    auto found = find_profile_or_not_found(store.profiles, id);
    if (!found) return tl::unexpected(found.error());
    Profile& profile = **found;

    // The cap and affinity are checked as they would be after the patch, so a patch that changes
    // only the affinity is still checked against the current cap.
    const std::optional<FpsCap> fps_cap = patch.fps_cap.apply_to(profile.fps_cap);
    const std::optional<uint64_t> affinity = patch.affinity.apply_to(profile.affinity);
    if (auto ok = validate_profile_options(fps_cap, affinity, processor_count); !ok)
        return tl::unexpected(ok.error());
    if (name) {
        for (const auto& other : store.profiles) {
            // The profile's own id is skipped, so renaming "fast" to "Fast" is allowed.
            if (other.id != profile.id && util::ascii_iequals(other.name, *name))
                return tl::unexpected(ProfileError::invalid("Another profile already has that name."));
        }
    }

    // Only here, after every check has passed, does the profile change.
    if (name) profile.name = std::move(*name);
    if (patch.description) profile.description = cut_description(*patch.description);
    if (flag_set) profile.flags = std::move(*flag_set);
    // Assigned even when the patch leaves the cap alone, since apply_to then gives back the
    // current value.
    profile.fps_cap = fps_cap;
    if (patch.priority) profile.priority = *patch.priority;
    profile.affinity = affinity;
    profile.updated_at = clock.now();
    return {};
}

tl::expected<void, ProfileError> delete_profile(ProfileStore& store, std::string_view id) {
    auto found = find_profile_or_not_found(store.profiles, id);
    if (!found) return tl::unexpected(found.error());
    if ((*found)->builtin) return tl::unexpected(ProfileError::builtin_delete());
    // A built-in profile has already been refused above, so this only guards the last remaining
    // user profile.
    if (store.profiles.size() < 2) return tl::unexpected(ProfileError::last_profile());
    const std::string removed(id);
    // A user profile may share its id with a built-in one; the built-in one always stays.
    std::erase_if(store.profiles, [&](const Profile& p) { return p.id == removed && !p.builtin; });
    // Default is repaired before active, because a missing active falls back to the default id.
    if (!find_profile(store.profiles, store.default_id))
        store.default_id = fallback_default_id(store.profiles);
    if (!find_profile(store.profiles, store.active)) store.active = store.default_id;
    return {};
}

tl::expected<void, ProfileError> reset_profile(ProfileStore& store, std::string_view id,
                                               const util::Clock& clock) {
    auto found = find_profile_or_not_found(store.profiles, id);
    if (!found) return tl::unexpected(found.error());
    Profile& profile = **found;
    // Only a profile with a builtin preset can be reset.
    if (!profile.builtin)
        return tl::unexpected(ProfileError::other(
            "Only built-in profiles can be reset. Delete or edit this one instead."));
    // Every setting, including name, returns to the preset's values, but the first creation time
    // is kept. The updated time becomes now.
    const util::SysTime created = profile.created_at;
    profile = builtin_profile(*profile.builtin, clock.now());
    profile.created_at = created;
    return {};
}

}  // namespace corvyn::profiles
