// The cursor and emote wheel commands: a built-in style or a picked picture made into the files
// the apply copies into Roblox.

#include <algorithm>
#include <mutex>

#include "mods/apply.h"
#include "mods/clearing.h"
#include "mods/customisations.h"
#include "mods/cursor_image.h"
#include "mods/customize.h"
#include "mods/file_helpers.h"
#include "mods/ledger.h"
#include "mods/wheel_textures.h"
#include "util/fs.h"

namespace corvyn::mods {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kChooseStyleOrImage = "Choose a style or an image.";
constexpr std::string_view kPictureGone = "The image you picked earlier is gone. Choose it again.";

// A Preset source holds a style id; a File source holds the picked file's name.
ModSource preset_source(std::string id) { return ModSource{ModSource::Kind::Preset, std::move(id)}; }
ModSource file_source(std::string name) { return ModSource{ModSource::Kind::File, std::move(name)}; }

}  // namespace

// A save failure is passed on unchanged. Otherwise build_mods_state is told whether the save
// reached Roblox now.
tl::expected<ModsState, core::Problem> save_and_describe(ModsContext& ctx) {
    auto applied = save_mods_config(ctx);
    if (!applied) return tl::unexpected(std::move(applied.error()));
    return build_mods_state(ctx, *applied);
}

// The work lock is held until return, across the file writes, the record change and
// save_and_describe.
tl::expected<ModsState, core::Problem> customize_cursor(ModsContext& ctx, const CursorRequest& request) {
    std::lock_guard work(ctx.mods.work);
    const fs::path& mods_folder = ctx.mods.paths.mods;
    // A requested scale is clamped to 30–150; for example, 200 becomes 150, which gives a 96-pixel
    // side. No scale means 100.
    const int scale = request.scale ? std::clamp<int>(*request.scale, 30, 150) : 100;
    // An invalid colour ends the command before any file is read or written.
    auto colour = validate_accent_color(request.color);
    if (!colour) return tl::unexpected(std::move(colour.error()));
    std::optional<CursorMod> previous;
    {
        std::lock_guard lock(ctx.mods.config_mutex);
        previous = ctx.mods.config.cursor;
    }
    // Shift lock comes from the request, otherwise from the previous cursor, otherwise it is on.
    const bool shift_lock = request.shift_lock ? *request.shift_lock : previous ? previous->shift_lock : true;

    std::optional<std::string> style;
    ModSource source;
    // png starts as an error. The picture branches set it here, and a style sets it after the
    // branches.
    tl::expected<std::string, std::string> png = tl::unexpected(std::string());
    if (request.preset) {
        style = *request.preset;
    } else if (request.path) {
        std::string name = picked_file_name(*request.path);
        // The picture is read and kept under the name "cursor", so a later reuse finds it through
        // kept_source_path.
        auto kept = read_and_keep_picked_image(mods_folder, "cursor", *request.path);
        if (!kept) return tl::unexpected(std::move(kept.error()));
        png = picture_cursor_png(kept->image, scale);
        source = file_source(std::move(name));
    } else if (request.reuse.value_or(false) && previous) {
        if (!previous->source.is_file()) {
            style = previous->source.value;
        } else {
            auto kept = kept_source_path(mods_folder, "cursor");
            if (!kept) return tl::unexpected(mods_file_problem(std::string(kPictureGone)));
            auto picture = read_picked_image(*kept);
            if (!picture) return tl::unexpected(mods_file_problem(std::move(picture.error())));
            png = picture_cursor_png(*picture, scale);
            source = previous->source;
        }
    } else {
        return tl::unexpected(mods_file_problem(std::string(kChooseStyleOrImage)));
    }
    // Only a style takes the tint; a picked picture is never tinted.
    if (style) {
        std::optional<CursorColour> tint;
        if (*colour) tint = CursorColour{(*colour)->r, (*colour)->g, (*colour)->b};
        png = style_cursor_png(*style, scale, tint);
        source = preset_source(*style);
    }
    if (!png) return tl::unexpected(mods_file_problem(std::move(png.error())));

    // The same PNG goes to both cursor paths. A failed write returns before the record changes, so
    // the record still describes the previous cursor.
    for (const char* relative : {kArrowCursorPath, kArrowFarCursorPath})
        if (auto written = util::write_file_atomic(join_relative_path(mods_folder, relative), *png); !written)
            return tl::unexpected(mods_file_problem(written.error().text));

    CursorMod record;
    record.source = std::move(source);
    // The clamp keeps the scale within 30–150, so this narrowing to a byte loses nothing.
    record.scale = static_cast<std::uint8_t>(scale);
    // A picture keeps its own colours, so its record has none.
    if (style) record.color = request.color;
    record.shift_lock = shift_lock;
    {
        std::lock_guard lock(ctx.mods.config_mutex);
        ctx.mods.config.cursor = std::move(record);
    }
    return save_and_describe(ctx);
}

tl::expected<ModsState, core::Problem> customize_wheel(ModsContext& ctx, const WheelRequest& request) {
    // As with the cursor, the work lock covers the build, the record change and the save.
    std::lock_guard work(ctx.mods.work);
    const fs::path& mods_folder = ctx.mods.paths.mods;
    // The accent is only checked here. The record stores the request's accent text as given.
    if (auto accent = validate_accent_color(request.accent); !accent) return tl::unexpected(std::move(accent.error()));
    std::optional<WheelMod> previous;
    {
        std::lock_guard lock(ctx.mods.config_mutex);
        previous = ctx.mods.config.emote_wheel;
    }
    WheelLook look;
    look.dividers = request.dividers ? *request.dividers : previous ? previous->look.dividers : true;
    // A requested dim above 80 is capped at 80. With no request and no previous wheel, the dim is
    // 30.
    look.dim = request.dim ? std::min<std::uint8_t>(*request.dim, 80) : previous ? previous->look.dim : 30;
    const std::optional<ModSource> previous_source = previous ? previous->source : std::nullopt;

    std::optional<ModSource> source;
    tl::expected<void, std::string> built;
    if (request.preset) {
        source = preset_source(*request.preset);
        built = build_wheel_textures(mods_folder, WheelTextureSource::of_style(*request.preset), read_picked_image,
                                     look.dividers, look.dim);
    } else if (request.path) {
        std::string name = picked_file_name(*request.path);
        auto kept = read_and_keep_picked_image(mods_folder, "wheel", *request.path);
        if (!kept) return tl::unexpected(std::move(kept.error()));
        // Already decoded: the build takes it instead of reading the kept copy again.
        const PictureReader decoded = [&kept](const fs::path&) -> tl::expected<RgbaImage, std::string> {
            return std::move(kept->image);
        };
        source = file_source(std::move(name));
        built = build_wheel_textures(mods_folder, WheelTextureSource::of_picture(kept->kept), decoded, look.dividers,
                                     look.dim);
    } else if (request.reuse.value_or(false) && previous_source && previous_source->is_file()) {
        auto kept = kept_source_path(mods_folder, "wheel");
        if (!kept) return tl::unexpected(mods_file_problem(std::string(kPictureGone)));
        source = previous_source;
        built = build_wheel_textures(mods_folder, WheelTextureSource::of_picture(*kept), read_picked_image,
                                     look.dividers, look.dim);
    } else if (request.reuse.value_or(false) && previous_source) {
        source = previous_source;
        built = build_wheel_textures(mods_folder, WheelTextureSource::of_style(previous_source->value),
                                     read_picked_image, look.dividers, look.dim);
    } else {
        // With no style, no picture and no reuse, the wheel files are deleted. built keeps its
        // default-constructed success value, so the command goes on to change the record.
        remove_customisation_files(mods_folder, "emoteWheel");
    }
    if (!built) return tl::unexpected(mods_file_problem(std::move(built.error())));

    std::optional<WheelMod> record;
    // With no source and no accent, the wheel record becomes empty. An accent alone keeps a record
    // with no source.
    if (source || request.accent) record = WheelMod{source, request.accent, look};
    {
        std::lock_guard lock(ctx.mods.config_mutex);
        ctx.mods.config.emote_wheel = std::move(record);
    }
    return save_and_describe(ctx);
}

}  // namespace corvyn::mods
