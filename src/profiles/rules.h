#pragma once

// The rules every profile change passes and the changes themselves. Each operation runs on the
// store under its lock: all of its checks come before its first change, so a refusal leaves the
// store exactly as it was. Saving and announcing is the caller's next step.

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/problem.h"
#include "flags/flag_map.h"
#include "profiles/profile.h"
#include "util/json.h"
#include "util/time.h"

namespace corvyn::profiles {

inline constexpr size_t kMaxProfiles = 50;
inline constexpr size_t kMaxProfileNameChars = 40;
inline constexpr size_t kMaxDescriptionChars = 400;

struct ProfileError {
    enum class Kind { NotFound, BuiltinDelete, LastProfile, TooMany, Invalid, InvalidFlags, Import, Other };
    Kind kind = Kind::Other;
    std::string text;                // Invalid, Import, Other
    std::vector<std::string> texts;  // InvalidFlags

    static ProfileError not_found() { return {Kind::NotFound, {}, {}}; }
    static ProfileError builtin_delete() { return {Kind::BuiltinDelete, {}, {}}; }
    static ProfileError last_profile() { return {Kind::LastProfile, {}, {}}; }
    static ProfileError too_many() { return {Kind::TooMany, {}, {}}; }
    static ProfileError invalid(std::string text) { return {Kind::Invalid, std::move(text), {}}; }
    static ProfileError invalid_flags(std::vector<std::string> texts) {
        return {Kind::InvalidFlags, {}, std::move(texts)};
    }
    static ProfileError import_error(std::string text) { return {Kind::Import, std::move(text), {}}; }
    static ProfileError other(std::string text) { return {Kind::Other, std::move(text), {}}; }

    std::string title() const;
    std::string what() const;
    bool operator==(const ProfileError&) const = default;
};

// The problem the user sees: code "profiles", the error's title and what, a fixed why and fix.
core::Problem profile_error_problem(ProfileError error);

// A field of a patch that can be left alone, cleared to null or set.
template <typename T>
struct PatchField {
    enum class Op { Leave, Clear, Set };
    Op op = Op::Leave;
    T value{};

    static PatchField leave() { return {}; }
    static PatchField clear() { return {Op::Clear, T{}}; }
    static PatchField set(T v) { return {Op::Set, std::move(v)}; }
    // The resulting value given the current one.
    std::optional<T> apply_to(const std::optional<T>& current) const {
        if (op == Op::Leave) return current;
        if (op == Op::Clear) return std::nullopt;
        return value;
    }
};

// The partial update the profile editor sends; null leaves name, description, flags and priority
// unchanged but clears fpsCap and affinity.
struct ProfilePatch {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<flags::FlagMap> flags;
    PatchField<FpsCap> fps_cap;
    std::optional<ProcessPriority> priority;
    PatchField<uint64_t> affinity;
};

// Reads a patch object: unknown keys ignored; a key given twice or a wrong type is an error.
tl::expected<ProfilePatch, json::Error> read_profile_patch(const json::Value& value);
tl::expected<PatchField<FpsCap>, json::Error> read_patch_fps_cap(const json::Value& value);

// The name trimmed of white space, 1 to 40 characters, no control characters.
tl::expected<std::string, ProfileError> validate_profile_name(std::string_view name);

// A fixed limit must lie in 15..1000; a processor mask must name one of the machine's
// `processor_count` logical processors.
tl::expected<void, ProfileError> validate_profile_options(const std::optional<FpsCap>& fps_cap,
                                                          std::optional<uint64_t> affinity,
                                                          unsigned processor_count);

// The normalised flags, or one "<flag>: <message>" text per finding of the validation.
tl::expected<flags::FlagMap, ProfileError> check_profile_flags(const flags::FlagMap& flags);

tl::expected<Profile*, ProfileError> find_profile_or_not_found(std::vector<Profile>& profiles,
                                                               std::string_view id);

// The mask with one bit per logical processor (1 for 0 processors, all bits from 64 on).
uint64_t machine_processor_mask(unsigned processor_count);

// "p-" and the first 12 hexadecimal digits of a random version 4 UUID.
std::string new_profile_id();

// Appends the profile as a user profile (new id, no preset, a name unique ignoring ASCII case,
// fresh times) and returns it as stored; TooMany at 50 profiles.
tl::expected<Profile, ProfileError> add_profile(ProfileStore& store, Profile profile,
                                                const util::Clock& clock);

tl::expected<void, ProfileError> set_active_profile(ProfileStore& store, std::string_view id);
tl::expected<void, ProfileError> set_default_profile(ProfileStore& store, std::string_view id);

// A new profile named `name`, copied from the profile `from` or from the custom preset.
tl::expected<void, ProfileError> create_profile(ProfileStore& store, std::string_view name,
                                                const std::optional<std::string>& from,
                                                const util::Clock& clock);
tl::expected<void, ProfileError> duplicate_profile(ProfileStore& store, std::string_view id,
                                                   const util::Clock& clock);
tl::expected<void, ProfileError> update_profile(ProfileStore& store, std::string_view id,
                                                const ProfilePatch& patch,
                                                unsigned processor_count, const util::Clock& clock);
tl::expected<void, ProfileError> delete_profile(ProfileStore& store, std::string_view id);
tl::expected<void, ProfileError> reset_profile(ProfileStore& store, std::string_view id,
                                               const util::Clock& clock);

}  // namespace corvyn::profiles
