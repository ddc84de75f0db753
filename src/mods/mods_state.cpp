/*
 * Builds the customisation page's record and its JSON. For each item, the preview is the generated
 * file from the mods folder when that customisation is set, otherwise Roblox's own file, found
 * through the kept originals, with the wheel's highlight textures tinted on the fly. The default
 * sky preview is composed from Roblox's sky faces and cached per Roblox version hash in ModsSlot,
 * with two process-wide counters recording how much decoding and composing that cache saved. Each
 * shared field of the slot is read under its own lock, and none is held while another is taken.
 */
#include "mods/mods_state.h"

#include <array>
#include <atomic>

#include "core/redact.h"
#include "mods/custom_files.h"
#include "mods/dds_preview.h"
#include "mods/file_helpers.h"
#include "mods/font_name.h"
#include "mods/image_codec.h"
#include "mods/image_ops.h"
#include "mods/ledger.h"
#include "mods/wheel_tint.h"
#include "roblox/detect.h"
#include "util/json_writer.h"

namespace corvyn::mods {

namespace {

namespace fs = std::filesystem;

// A font file up to 8 MiB is sent to the page whole as a data URL. A larger one gets no font
// preview, but its name is still read.
constexpr uint64_t kMaxFontPreviewBytes = 8u << 20;
// The edge of each square in the sky strip: four slots make a 640 x 160 image.
constexpr uint32_t kSkySlot = 160;

// Relaxed atomics, since they only count work and order nothing. default_sky_work reads them.
std::atomic<std::uint64_t> g_sky_faces_decoded{0};
std::atomic<std::uint64_t> g_sky_strips_composed{0};

struct Preset {
    const char* id;
    const char* label;
};
constexpr Preset kCursorPresets[] = {
    {"dot", "Corvyn dot"}, {"crosshair", "Crosshair"}, {"ring", "Ring"}, {"plus", "Plus"}, {"arrow", "Arrow"}};
constexpr Preset kWheelPresets[] = {{"dusk", "Dusk"}, {"glass", "Glass"}, {"minimal", "Minimal"}};
constexpr Preset kSkyPresets[] = {
    {"midnight", "Midnight"}, {"sunset", "Sunset"}, {"dawn", "Dawn"}, {"overcast", "Overcast"}, {"void", "Void"}};

// This gives no answer without a detected install. Otherwise read_roblox_own_file is given the
// originals folder as well as the install folder.
std::optional<std::string> read_own(const ModsContext& ctx, const std::optional<roblox::RobloxInstall>& install,
                                    std::string_view rel) {
    if (!install) return std::nullopt;
    return read_roblox_own_file(ctx.mods.paths.originals, install->dir, rel);
}

// The generated file when the customisation is set and it can be read, else Roblox's own.
std::optional<std::string> file_preview(const ModsContext& ctx, const std::optional<roblox::RobloxInstall>& install,
                                        bool set, std::string_view rel) {
    // If the generated file can't be read, this falls through to Roblox's own copy instead of
    // showing nothing. Either way the bytes are labelled as PNG.
    if (set)
        if (auto bytes = read_mod_file(join_relative_path(ctx.mods.paths.mods, rel))) return png_data_url(*bytes);
    if (auto own = read_own(ctx, install, rel)) return png_data_url(*own);
    return std::nullopt;
}

std::optional<std::string> tinted_preview(const ModsContext& ctx, const std::optional<roblox::RobloxInstall>& install,
                                          const ModsConfig& config, const char* texture, bool gradient) {
    // This always starts from Roblox's own Large texture, never from a generated one, so tinting
    // stays the same wherever the wheel comes from.
    auto own = read_own(ctx, install, wheel_texture_relative_path("Large", texture, ""));
    if (!own) return std::nullopt;
    std::optional<Rgb> accent;
    if (config.emote_wheel && config.emote_wheel->accent) accent = parse_hex_color(*config.emote_wheel->accent);
    // The cut applies only to the gradient, and only while the wheel uses a picked file. A preset
    // wheel, or no wheel source, leaves it off.
    const bool cut = gradient && config.emote_wheel && config.emote_wheel->source && config.emote_wheel->source->is_file();
    auto tinted = tint_wheel_texture(*own, accent, cut, 93.0f);
    if (!tinted) return std::nullopt;
    return png_data_url(*tinted);
}

std::optional<std::string> default_sky_preview(ModsContext& ctx, const std::optional<roblox::RobloxInstall>& install) {
    if (!install) return std::nullopt;
    {
        // The cache lock covers only the lookup and the store, not the decoding. So two callers
        // that miss together may both build the strip, and the later one's store wins.
        std::lock_guard lock(ctx.mods.sky_cache_mutex);
        if (ctx.mods.sky_cache && ctx.mods.sky_cache->first == install->version_hash)
            return ctx.mods.sky_cache->second;
    }
    std::vector<std::pair<std::string, RgbaImage>> faces;
    for (const char* side : kSkySideNames) {
        auto bytes = read_own(ctx, install, sky_texture_relative_path(side));
        // A face that can't be read is skipped. One that is read counts as decoded even when
        // decode_dds_preview then fails.
        if (!bytes) continue;
        g_sky_faces_decoded.fetch_add(1, std::memory_order_relaxed);
        if (auto face = decode_dds_preview(*bytes)) faces.emplace_back(side, std::move(*face));
    }
    // Fewer than four usable faces gives no preview and caches nothing, so the next build tries
    // again. Four suffices because the strip uses only four sides.
    if (faces.size() < 4) return std::nullopt;
    g_sky_strips_composed.fetch_add(1, std::memory_order_relaxed);
    auto png = encode_png(compose_sky_preview(faces));
    if (!png) return std::nullopt;
    std::string url = png_data_url(*png);
    std::lock_guard lock(ctx.mods.sky_cache_mutex);
    // The store happens only after a successful encode, and it replaces any entry cached for
    // another version hash.
    ctx.mods.sky_cache = std::pair{install->version_hash, url};
    return url;
}

void write_presets(json::Writer& w, std::string_view key, std::span<const Preset> presets) {
    w.key(key).begin_array();
    for (const auto& preset : presets) {
        w.begin_object();
        w.key("id").string(preset.id);
        w.key("label").string(preset.label);
        w.end_object();
    }
    w.end_array();
}

}  // namespace

DefaultSkyWork default_sky_work() {
    return {g_sky_faces_decoded.load(std::memory_order_relaxed), g_sky_strips_composed.load(std::memory_order_relaxed)};
}

std::string png_data_url(std::string_view png) { return "data:image/png;base64," + base64_encode(png); }

RgbaImage compose_sky_preview(const std::vector<std::pair<std::string, RgbaImage>>& faces) {
    RgbaImage strip(kSkySlot * 4, kSkySlot);
    constexpr std::array<std::string_view, 4> order = {"rt", "ft", "lf", "bk"};
    // Slots are filled in the fixed order rt, ft, lf, bk, from the first non-empty face with that
    // side. Any other side, such as "up" or "dn", is ignored. Example: a face for "lf" lands in
    // slot 2, at x = 320.
    for (size_t slot = 0; slot < order.size(); ++slot)
        for (const auto& [side, face] : faces) {
            if (side != order[slot] || face.empty()) continue;
            blend_over(strip, resize_image(face, kSkySlot, kSkySlot, ResizeFilter::Triangle), static_cast<int64_t>(slot) * kSkySlot, 0);
            break;
        }
    return strip;
}

ModsState build_mods_state(ModsContext& ctx, bool applied_now) {
    ModsState out;
    // The config is copied under its own lock, and every later read works on the copy, so no lock
    // is held while files are read.
    out.config = ctx.mods.copy_config();
    const ModsConfig& config = out.config;
    const auto install = roblox::current_roblox_install(ctx.detection);

    // The background and ring count as set only when the wheel has a source. A wheel with just an
    // accent or a look still previews Roblox's own textures.
    const bool wheel_set = config.emote_wheel && config.emote_wheel->source;
    out.previews.cursor = file_preview(ctx, install, config.cursor.has_value(), kArrowCursorPath);
    out.previews.wheel_background =
        file_preview(ctx, install, wheel_set, wheel_texture_relative_path("Large", "CircleBackground", ""));
    out.previews.wheel_ring = file_preview(ctx, install, wheel_set, wheel_texture_relative_path("Large", "SegmentedCircle", ""));
    out.previews.wheel_gradient = tinted_preview(ctx, install, config, "SelectedGradient", true);
    out.previews.wheel_line = tinted_preview(ctx, install, config, "SelectedLine", false);

    if (config.sky) {
        // A set sky is previewed from the strip that keep_sky_files wrote into previews/sky.png.
        // If that file is missing, there is no sky preview, not the default one.
        if (auto bytes = read_mod_file(ctx.mods.paths.mods / "previews" / "sky.png")) out.previews.sky = png_data_url(*bytes);
    } else {
        out.previews.sky = default_sky_preview(ctx, install);
    }

    if (config.font)
        if (auto bytes = read_mod_file(join_relative_path(ctx.mods.paths.mods, kCustomFontPath))) {
            if (bytes->size() <= kMaxFontPreviewBytes) out.previews.font = "data:font/ttf;base64," + base64_encode(*bytes);
            out.font_name = read_font_name(*bytes);
        }

    const fs::path custom = custom_files_folder(ctx.mods.paths.mods);
    out.custom_file_count = count_custom_files(custom);
    out.custom_dir = core::redact_path_text(custom);
    for (std::string_view launcher : kLauncherNames)
        if (find_launcher_font(ctx.roots.local_app_data, launcher)) out.launcher_fonts.emplace_back(launcher);
    {
        std::lock_guard lock(ctx.mods.report_mutex);
        out.last_report = ctx.mods.last_report;
    }
    // A plain read of the atomic, taken when the record is built.
    out.roblox_running = ctx.roblox_running;
    out.applied_now = applied_now;
    return out;
}

std::string serialize_mods_state_json(const ModsState& s) {
    json::Writer w;
    w.begin_object();
    // The config is embedded raw, so its keys and nulls match serialize_mods_config exactly.
    w.key("config").raw(serialize_mods_config_compact(s.config));
    write_presets(w, "cursorPresets", kCursorPresets);
    write_presets(w, "wheelPresets", kWheelPresets);
    write_presets(w, "skyPresets", kSkyPresets);
    w.key("customDir").string(s.custom_dir);
    w.key("customFileCount").unsigned_integer(s.custom_file_count);
    // These bounds are sent with every record, so the page doesn't need its own copies of the
    // cursor scale range or the wheel dim maximum.
    w.key("cursorScale").begin_array().unsigned_integer(30).unsigned_integer(150).end_array();
    w.key("maxWheelDim").unsigned_integer(80);
    w.key("launcherFonts").begin_array();
    for (const auto& name : s.launcher_fonts) w.string(name);
    w.end_array();
    w.key("fontName").optional_string(s.font_name);
    w.key("lastReport");
    if (s.last_report)
        w.raw(serialize_apply_report(*s.last_report));
    else
        w.null();
    w.key("robloxRunning").boolean(s.roblox_running);
    w.key("appliedNow").boolean(s.applied_now);
    w.key("previews").begin_object();
    w.key("cursor").optional_string(s.previews.cursor);
    w.key("wheelBackground").optional_string(s.previews.wheel_background);
    w.key("wheelRing").optional_string(s.previews.wheel_ring);
    w.key("wheelGradient").optional_string(s.previews.wheel_gradient);
    w.key("wheelLine").optional_string(s.previews.wheel_line);
    w.key("font").optional_string(s.previews.font);
    w.key("sky").optional_string(s.previews.sky);
    w.end_object();
    w.end_object();
    return w.take();
}

}  // namespace corvyn::mods
