/*
 * Defines the five built-in profile presets, looks profiles up by id, and converts profiles and
 * the profile store to and from JSON. The word tables map each enum value to its JSON word by
 * position: reading a word yields its index, which is cast back to the enum. PresetKind,
 * ProcessPriority and FpsCap::Mode must therefore keep the order of kKindWords, kPriorityWords and
 * kModeWords. Writing goes through write_profile and write_profile_store, which the compact and
 * pretty helpers wrap. Reading parses the text, then checks each record against a field table with
 * json::read_record.
 */
#include "profiles/profile.h"

#include <fmt/format.h>

#include <functional>

#include "core/logging.h"
#include "util/json_writer.h"

namespace corvyn::profiles {

namespace {

static const core::Logger profile_log{"corvyn::profiles"};

using json::Error;
using json::Field;
using json::Value;
using Result = tl::expected<void, Error>;

// Index i is the word of enum value i in both directions. A new kind needs its word here and its
// preset row at the same position.
constexpr std::array<std::string_view, 5> kKindWords{"competitive", "balanced", "quality", "potato",
                                                     "custom"};
constexpr std::array<std::string_view, 3> kPriorityWords{"normal", "aboveNormal", "high"};
constexpr std::array<std::string_view, 4> kModeWords{"robloxDefault", "matchDisplay", "fixed",
                                                     "unlimited"};

// One built-in row: the shown name and text, the frame-rate cap (none for Custom), the priority
// and the flags the profile starts with.
struct Preset {
    std::string_view name;
    std::string_view description;
    std::optional<FpsCap> fps_cap;
    ProcessPriority priority;
    std::vector<std::pair<std::string_view, std::string_view>> flags;
};

// Rows are in PresetKind order and indexed by the enum's value, so the table and the enum must
// keep the same length and order. The static array is built on the first call.
const Preset& preset(PresetKind kind) {
    static const std::array<Preset, 5> presets{{
        {"Competitive",
         "Uncapped frame rate, above-normal process priority, no multisampling and no terrain "
         "grass. Alt+Enter switches to exclusive fullscreen.",
         FpsCap::unlimited(),
         ProcessPriority::AboveNormal,
         {{"FFlagHandleAltEnterFullscreenManually", "False"},
          {"FIntDebugForceMSAASamples", "1"},
          {"FIntFRMMaxGrassDistance", "0"},
          {"FIntFRMMinGrassDistance", "0"}}},
        {"Balanced",
         "Frame rate capped to your display's refresh rate. Everything else stays at Roblox's "
         "defaults, apart from allowing exclusive fullscreen with Alt+Enter.",
         FpsCap::match_display(),
         ProcessPriority::Normal,
         {{"FFlagHandleAltEnterFullscreenManually", "False"}}},
        {"Quality",
         "Full-resolution rendering on scaled displays, 4\u00D7 multisampling and the highest "
         "texture quality, capped to your display's refresh rate.",
         FpsCap::match_display(),
         ProcessPriority::Normal,
         {{"DFFlagDisableDPIScale", "True"},
          {"DFFlagTextureQualityOverrideEnabled", "True"},
          {"DFIntTextureQualityOverride", "3"},
          {"FIntDebugForceMSAASamples", "4"}}},
        {"Potato",
         "For older PCs: lowest graphics quality level, lowest textures, no multisampling, no "
         "grass and a plain gray sky, capped at 60 FPS.",
         FpsCap::fixed(60),
         ProcessPriority::Normal,
         {{"DFFlagTextureQualityOverrideEnabled", "True"},
          {"DFIntDebugFRMQualityLevelOverride", "1"},
          {"DFIntTextureQualityOverride", "0"},
          {"FFlagDebugSkyGray", "True"},
          {"FIntDebugForceMSAASamples", "1"},
          {"FIntFRMMaxGrassDistance", "0"},
          {"FIntFRMMinGrassDistance", "0"}}},
        {"Custom",
         "Starts empty: Roblox's defaults with nothing changed. Add any flags and options you like.",
         std::nullopt,
         ProcessPriority::Normal,
         {}},
    }};
    return presets[static_cast<size_t>(kind)];
}

// Matches exactly, including case. Example: "aboveNormal" in kPriorityWords returns 1.
// "AboveNormal" fails with an unknown-variant error listing the allowed words.
template <size_t N>
tl::expected<size_t, Error> read_word(const Value& v, const std::array<std::string_view, N>& words) {
    if (!v.is_string()) return tl::unexpected(json::invalid_type(v, "a string"));
    for (size_t i = 0; i < N; ++i)
        if (words[i] == v.text) return i;
    return tl::unexpected(json::unknown_variant(v, v.text, words));
}

// On error, out is left unchanged.
Result read_text_into(const Value& v, std::string& out) {
    auto text = json::read_string(v);
    if (!text) return tl::unexpected(text.error());
    out = std::move(*text);
    return {};
}

// A string that isn't valid RFC 3339 becomes an error at the value's position, carrying the
// parser's message.
Result read_time_into(const Value& v, util::SysTime& out) {
    auto text = json::read_string(v);
    if (!text) return tl::unexpected(text.error());
    auto time = util::parse_rfc3339(*text);
    if (!time) return tl::unexpected(json::custom_error(time.error(), v.position));
    out = *time;
    return {};
}

}  // namespace

std::string_view preset_kind_word(PresetKind kind) { return kKindWords[static_cast<size_t>(kind)]; }
std::string_view priority_word(ProcessPriority p) { return kPriorityWords[static_cast<size_t>(p)]; }
std::string_view fps_cap_mode_word(FpsCap::Mode mode) { return kModeWords[static_cast<size_t>(mode)]; }

// A readable text, not the JSON word. Fixed carries its value, for example Fixed(60). The return
// after the switch covers an enum value that no case matches.
std::string fps_cap_text(const FpsCap& cap) {
    switch (cap.mode) {
        case FpsCap::Mode::RobloxDefault: return "RobloxDefault";
        case FpsCap::Mode::MatchDisplay: return "MatchDisplay";
        case FpsCap::Mode::Fixed: return fmt::format("Fixed({})", cap.value);
        case FpsCap::Mode::Unlimited: return "Unlimited";
    }
    return "RobloxDefault";
}

// The id is the kind's JSON word, so built-in ids look like "balanced". Both timestamps are set to
// now, and the flags are copied from the row.
Profile builtin_profile(PresetKind kind, util::SysTime now) {
    const Preset& row = preset(kind);
    Profile profile;
    profile.id = std::string(preset_kind_word(kind));
    profile.name = std::string(row.name);
    profile.description = std::string(row.description);
    profile.builtin = kind;
    for (const auto& [name, value] : row.flags) profile.flags.emplace(name, value);
    profile.fps_cap = row.fps_cap;
    profile.priority = row.priority;
    profile.created_at = now;
    profile.updated_at = now;
    return profile;
}

// Linear search by id, where the first match wins. The pointer stays valid only until the vector
// changes.
const Profile* find_profile(const std::vector<Profile>& profiles, std::string_view id) {
    for (const auto& profile : profiles)
        if (profile.id == id) return &profile;
    return nullptr;
}

// Prefers the id "balanced", then any profile made from the Balanced preset under another id, then
// the first profile. An empty list gives an empty string.
std::string fallback_default_id(const std::vector<Profile>& profiles) {
    if (find_profile(profiles, "balanced")) return "balanced";
    for (const auto& profile : profiles)
        if (profile.builtin == PresetKind::Balanced) return profile.id;
    return profiles.empty() ? std::string() : profiles.front().id;
}

Profile* find_profile(std::vector<Profile>& profiles, std::string_view id) {
    for (auto& profile : profiles)
        if (profile.id == id) return &profile;
    return nullptr;
}

// An active id that matches nothing falls back to the first profile. With no profiles at all, it
// logs an error and returns a Custom profile built once with a zero timestamp and kept for the
// life of the process.
const Profile& active_profile(const ProfileStore& store) {
    if (const Profile* found = find_profile(store.profiles, store.active)) return *found;
    if (!store.profiles.empty()) return store.profiles.front();
    profile_log.error("repair keeps at least one profile");
    static const Profile stand_in = builtin_profile(PresetKind::Custom, util::SysTime{});
    return stand_in;
}

// ---- JSON -----------------------------------------------------------------------------------

void write_fps_cap(json::Writer& w, const std::optional<FpsCap>& cap) {
    // No cap is written as null. Only Fixed carries a value, e.g. {"mode":"fixed","value":60},
    // while {"mode":"unlimited"} has none.
    if (!cap) {
        w.null();
        return;
    }
    w.begin_object();
    w.key("mode").string(fps_cap_mode_word(cap->mode));
    if (cap->mode == FpsCap::Mode::Fixed) w.key("value").integer(cap->value);
    w.end_object();
}

void write_profile(json::Writer& w, const Profile& p) {
    w.begin_object();
    w.key("id").string(p.id);
    w.key("name").string(p.name);
    w.key("description").string(p.description);
    w.key("builtin");
    // builtin is the preset's word for built-ins and null for any other profile.
    if (p.builtin) {
        w.string(preset_kind_word(*p.builtin));
    } else {
        w.null();
    }
    w.key("flags").begin_object();
    // Flags are written in the container's iteration order.
    for (const auto& [name, value] : p.flags) w.key(name).string(value);
    w.end_object();
    w.key("fpsCap");
    write_fps_cap(w, p.fps_cap);
    w.key("priority").string(priority_word(p.priority));
    w.key("affinity");
    // affinity is written as an unsigned number, or as null when unset.
    if (p.affinity) {
        w.unsigned_integer(*p.affinity);
    } else {
        w.null();
    }
    w.key("createdAt").string(util::format_rfc3339(p.created_at));
    w.key("updatedAt").string(util::format_rfc3339(p.updated_at));
    w.end_object();
}

void write_profile_store(json::Writer& w, const ProfileStore& store) {
    w.begin_object();
    w.key("active").string(store.active);
    w.key("default").string(store.default_id);
    w.key("profiles").begin_array();
    for (const auto& profile : store.profiles) write_profile(w, profile);
    w.end_array();
    w.end_object();
}

std::string profile_json_compact(const Profile& profile) {
    json::Writer w;
    write_profile(w, profile);
    return w.take();
}

std::string profile_store_json_compact(const ProfileStore& store) {
    json::Writer w;
    write_profile_store(w, store);
    return w.take();
}

std::string profile_store_json_pretty(const ProfileStore& store) {
    // Same content as the compact form, only laid out in the pretty style.
    json::Writer w(json::Writer::Style::Pretty);
    write_profile_store(w, store);
    return w.take();
}

tl::expected<std::optional<FpsCap>, Error> read_fps_cap_value(const Value& v) {
    // null means no cap. The record reader only stores where each field lies, so mode and value
    // are checked afterwards, whatever their order in the text.
    if (v.is_null()) return std::optional<FpsCap>{};
    if (!v.is_object()) return tl::unexpected(json::invalid_type(v, "struct FpsCap"));
    const Value* mode = nullptr;
    const Value* value = nullptr;
    // keep makes a field reader that records the item's address in the given local pointer, which
    // outlives the read_record call.
    auto keep = [](const Value*& slot) {
        return [&slot](const Value& item) -> Result {
            slot = &item;
            return {};
        };
    };
    const Field fields[] = {{"mode", keep(mode)}, {"value", keep(value)}};
    if (auto r = json::read_record(v, "FpsCap", fields); !r) return tl::unexpected(r.error());
    // mode is required for every cap.
    if (!mode) return tl::unexpected(json::missing_field("mode", v.position));
    auto index = read_word(*mode, kModeWords);
    if (!index) return tl::unexpected(index.error());
    // Every mode but Fixed keeps the value 0.
    FpsCap cap{static_cast<FpsCap::Mode>(*index), 0};
    // Fixed needs an i32 value, so {"mode":"fixed","value":60} gives Fixed 60. Any other mode
    // rejects a non-null value: {"mode":"unlimited","value":60} fails, while "value": null is
    // accepted.
    if (cap.mode == FpsCap::Mode::Fixed) {
        if (!value) return tl::unexpected(json::missing_field("value", v.position));
        auto fps = json::read_i32(*value);
        if (!fps) return tl::unexpected(fps.error());
        cap.value = *fps;
    } else if (value && !value->is_null()) {
        return tl::unexpected(json::invalid_type(*value, "unit variant"));
    }
    return std::optional<FpsCap>{cap};
}

tl::expected<ProcessPriority, Error> read_priority_value(const Value& v) {
    auto index = read_word(v, kPriorityWords);
    if (!index) return tl::unexpected(index.error());
    return static_cast<ProcessPriority>(*index);
}

tl::expected<PresetKind, Error> read_preset_kind_value(const Value& v) {
    auto index = read_word(v, kKindWords);
    if (!index) return tl::unexpected(index.error());
    return static_cast<PresetKind>(*index);
}

tl::expected<Profile, Error> read_profile_value(const Value& v) {
    if (!v.is_object()) return tl::unexpected(json::invalid_type(v, "struct Profile"));
    // Each field reader writes straight into p, so a field that isn't read leaves p's default.
    Profile p;
    const Field fields[] = {
        {"id", [&](const Value& item) { return read_text_into(item, p.id); }, true},
        {"name", [&](const Value& item) { return read_text_into(item, p.name); }, true},
        {"description", [&](const Value& item) { return read_text_into(item, p.description); }, true},
        {"builtin",
         [&](const Value& item) -> Result {
             // null gives no built-in kind; otherwise the word must be one of kKindWords.
             auto kind = json::read_optional<PresetKind>(item, read_preset_kind_value);
             if (!kind) return tl::unexpected(kind.error());
             p.builtin = *kind;
             return {};
         }},
        {"flags",
         [&](const Value& item) -> Result {
             auto flags = flags::read_flag_map_value(item);
             if (!flags) return tl::unexpected(flags.error());
             p.flags = std::move(*flags);
             return {};
         },
         true},
        {"fpsCap",
         [&](const Value& item) -> Result {
             auto cap = read_fps_cap_value(item);
             if (!cap) return tl::unexpected(cap.error());
             p.fps_cap = *cap;
             return {};
         }},
        {"priority",
         [&](const Value& item) -> Result {
             auto priority = read_priority_value(item);
             if (!priority) return tl::unexpected(priority.error());
             p.priority = *priority;
             return {};
         }},
        {"affinity",
         [&](const Value& item) -> Result {
             // affinity is read as an unsigned 64-bit number, or null for none.
             auto mask = json::read_optional<uint64_t>(item, json::read_u64);
             if (!mask) return tl::unexpected(mask.error());
             p.affinity = *mask;
             return {};
         }},
        {"createdAt", [&](const Value& item) { return read_time_into(item, p.created_at); }, true},
        {"updatedAt", [&](const Value& item) { return read_time_into(item, p.updated_at); }, true},
    };
    if (auto r = json::read_record(v, "Profile", fields); !r) return tl::unexpected(r.error());
    return p;
}

tl::expected<ProfileStore, Error> read_profile_store_value(const Value& v) {
    if (!v.is_object()) return tl::unexpected(json::invalid_type(v, "struct ProfileStore"));
    ProfileStore store;
    const Field fields[] = {
        {"active", [&](const Value& item) { return read_text_into(item, store.active); }, true},
        {"default", [&](const Value& item) { return read_text_into(item, store.default_id); }, true},
        {"profiles",
         [&](const Value& item) -> Result {
             if (!item.is_array()) return tl::unexpected(json::invalid_type(item, "a sequence"));
             // The first profile that fails stops the whole store with that profile's error; no
             // partial list is returned.
             for (const auto& entry : item.items) {
                 auto profile = read_profile_value(entry);
                 if (!profile) return tl::unexpected(profile.error());
                 store.profiles.push_back(std::move(*profile));
             }
             return {};
         },
         true},
    };
    if (auto r = json::read_record(v, "ProfileStore", fields); !r) return tl::unexpected(r.error());
    return store;
}

tl::expected<ProfileStore, Error> read_profile_store_document(std::string_view text) {
    // Parse errors and shape errors come back in the same json::Error type.
    auto document = json::parse(text);
    if (!document) return tl::unexpected(document.error());
    return read_profile_store_value(*document);
}

}  // namespace corvyn::profiles
