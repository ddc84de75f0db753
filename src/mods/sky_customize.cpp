/*
 * Turns a sky request into six face textures and keeps them in the mods folder. A request is a
 * built-in style, a panorama, or six named pictures, and each becomes six drawn faces plus the
 * SkyMod record that describes it. keep_sky_files encodes the faces in parallel, builds the full
 * set and a preview strip in a staging folder, then swaps it in with renames, putting the old
 * textures back if any step fails. customize_sky runs the whole sequence under the slot's work
 * lock, records the sky in the config only after the files are in place, and then saves and
 * applies the config.
 */
#include "mods/sky_customize.h"

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "mods/customisations.h"
#include "mods/file_helpers.h"
#include "mods/image_codec.h"
#include "mods/image_ops.h"
#include "mods/ledger.h"
#include "util/fs.h"

namespace corvyn::mods {

namespace {

namespace fs = std::filesystem;


std::vector<SkyFace> faces_of(std::array<SkyFace, 6> drawn) {
    return std::vector<SkyFace>(std::make_move_iterator(drawn.begin()), std::make_move_iterator(drawn.end()));
}

// A style is drawn from its colour function, and its record always uses the Panorama layout.
tl::expected<SkyBuild, core::Problem> from_style(const std::string& id, const SkyMakers& makers) {
    auto colours = sky_style_colours(id);
    if (!colours) return tl::unexpected(mods_file_problem("That sky style doesn't exist."));
    return SkyBuild{faces_of(makers.render(kSkyFaceSide, *colours)),
                    SkyMod{ModSource{ModSource::Kind::Preset, id}, SkyLayout::Panorama}};
}

tl::expected<SkyBuild, core::Problem> from_panorama(const fs::path& path, const SkyMakers& makers) {
    auto picture = read_sky_picture(path);
    if (!picture) return tl::unexpected(mods_file_problem(picture.error()));
    // The aspect check comes before any drawing, and its message reports the size as found.
    // Example: a 3000 × 1000 picture reports "3000×1000".
    if (!panorama_aspect_fits(picture->width, picture->height))
        return tl::unexpected(mods_file_problem(
            "A panorama is twice as wide as it is tall (360° × 180°). This picture is " +
            std::to_string(picture->width) + "×" + std::to_string(picture->height) + "."));
    const RgbaImage panorama = prepare_panorama(*picture);
    // The lambda below captures `panorama` by reference. That is sound only because render
    // finishes before this function returns.
    picture = RgbaImage{};  // the full-size picture isn't needed while the faces are drawn
    const SkyColourFunction colours = [&panorama](const Direction& d) { return sample_panorama(panorama, d); };
    return SkyBuild{faces_of(makers.render(kSkyFaceSide, colours)),
                    SkyMod{ModSource{ModSource::Kind::File, picked_file_name(path)}, SkyLayout::Panorama}};
}

// The name of the folder that holds the first picture.
std::string pictures_folder_name(const std::vector<fs::path>& paths) {
    // "Six pictures" is the fallback name, used when there are no paths or the first picture has
    // no parent folder name.
    if (paths.empty()) return "Six pictures";
    const fs::path folder = paths.front().parent_path().filename();
    if (folder.empty()) return "Six pictures";
    return util::path_text(folder);
}

// Each picture is matched to a side by its file name, and the first problem ends the build. An
// unmatched name, a second picture for a side already taken, or an unreadable picture each fail at
// once, before the missing-side check.
tl::expected<SkyBuild, core::Problem> from_pictures(const std::vector<fs::path>& paths) {
    SkyBuild build;
    std::array<bool, 6> taken{};
    for (const fs::path& path : paths) {
        const std::string name = util::path_text(path.filename());
        const auto side = match_face_side(name);
        if (!side)
            return tl::unexpected(mods_file_problem(
                "Corvyn can't tell which side \u201c" + name +
                "\u201d is. Name the six pictures Back, Down, Front, Left, Right and Up (Bk, Dn, Ft, Lf, Rt, Up "
                "also work)."));
        const auto index = static_cast<std::size_t>(*side);
        if (taken[index])
            return tl::unexpected(mods_file_problem("Two pictures are for the same side (" +
                                                    std::string(sky_side_code(*side)) + ")."));
        auto picture = read_sky_picture(path);
        if (!picture) return tl::unexpected(mods_file_problem(picture.error()));
        taken[index] = true;
        // A picture that isn't square is stretched, not cropped.
        build.faces.push_back(
            SkyFace{*side, resize_image(*picture, kSkyFaceSide, kSkyFaceSide, ResizeFilter::Lanczos3)});
    }
    // Missing sides are listed in kSkySides order by their codes, comma-separated. Example: with
    // two sides missing, the message reads "missing: " followed by both codes and a full stop.
    std::string missing;
    for (const SkySide side : kSkySides) {
        if (taken[static_cast<std::size_t>(side)]) continue;
        if (!missing.empty()) missing += ", ";
        missing += sky_side_code(side);
    }
    if (!missing.empty())
        return tl::unexpected(mods_file_problem("A skybox needs six pictures; missing: " + missing + "."));
    build.record = SkyMod{ModSource{ModSource::Kind::File, pictures_folder_name(paths)}, SkyLayout::Faces};
    return build;
}

// One thread a face; a face whose thread failed comes back empty.
std::vector<std::optional<EncodedSkyFace>> encode_faces(const std::vector<SkyFace>& faces, const SkyMakers& makers) {
    // The threads live in the inner block, and each jthread joins as it is destroyed, so every
    // slot is final before `encoded` is returned. Each thread writes only its own index.
    std::vector<std::optional<EncodedSkyFace>> encoded(faces.size());
    {
        std::vector<std::jthread> threads;
        threads.reserve(faces.size());
        for (std::size_t i = 0; i < faces.size(); ++i)
            threads.emplace_back([&, i] {
                try {
                    encoded[i] = makers.encode(sky_side_code(faces[i].side), faces[i].image);
                } catch (...) {
                    encoded[i].reset();
                }
            });
    }
    return encoded;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    // symlink_status means a link is removed as a file, not followed into its target. Every error
    // is ignored.
    const auto status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::directory)
        (void)util::remove_dir_all_owned(path);
    else if (fs::exists(status))
        (void)util::remove_file(path);
}

core::Problem save_problem(const util::IoError& error) {
    return mods_file_problem("Couldn't save the sky: " + error.text);
}

core::Problem preview_problem(const util::IoError& error) {
    return mods_file_problem("Couldn't save the sky preview: " + error.text);
}

}  // namespace

tl::expected<SkyBuild, core::Problem> build_sky_faces(const SkyRequest& request, const SkyMakers& makers) {
    if (request.preset) return from_style(*request.preset, makers);
    if (request.panorama) return from_panorama(*request.panorama, makers);
    if (request.faces) return from_pictures(*request.faces);
    return tl::unexpected(core::invalid_input_problem("Choose a sky.", "Pick a style or a picture."));
}

tl::expected<void, core::Problem> keep_sky_files(const fs::path& mods_folder, const std::vector<SkyFace>& faces,
                                                 const SkyMakers& makers) {
    std::vector<EncodedSkyFace> textures;
    for (auto& face : encode_faces(faces, makers)) {
        // Collecting stops at the first face that failed, so the size check below catches a gap
        // anywhere in the list.
        if (!face) break;
        textures.push_back(std::move(*face));
    }
    if (textures.size() < 6 || textures.size() != faces.size())
        return tl::unexpected(mods_file_problem("Corvyn couldn't encode every side of the sky. Try another picture."));

    // Everything is made in a staging folder first; only a complete set replaces the kept one.
    const fs::path staging = mods_folder / ".sky-staging";
    const fs::path staged_textures = staging / "textures";
    const fs::path staged_preview = staging / "sky.png";
    // This clears leftovers from an earlier run that stopped part way, before anything is written.
    remove_quietly(staging);
    auto fail = [&](core::Problem problem) -> tl::expected<void, core::Problem> {
        remove_quietly(staging);
        return tl::unexpected(std::move(problem));
    };
    for (const auto& texture : textures) {
        const std::string& relative = texture.relative_path;
        // Each texture is staged under the last backslash-separated part of its relative path. A
        // path without a backslash is used whole, because npos + 1 wraps to 0.
        const fs::path file = staged_textures / relative.substr(relative.rfind('\\') + 1);
        if (auto written = util::write_file_atomic(file, texture.bytes); !written)
            return fail(save_problem(written.error()));
    }

    std::vector<std::pair<std::string, RgbaImage>> strip_faces;
    // The preview strip uses the side faces only. compose_sky_preview places rt, ft, lf and bk,
    // and the up and down faces are left out.
    for (const SkyFace& face : faces)
        if (face.side != SkySide::up && face.side != SkySide::dn)
            strip_faces.emplace_back(std::string(sky_side_code(face.side)), face.image);
    auto png = encode_png(compose_sky_preview(strip_faces));
    if (!png) return fail(mods_file_problem(png.error()));
    if (auto written = util::write_file_atomic(staged_preview, *png); !written)
        return fail(preview_problem(written.error()));

    const fs::path target = join_relative_path(mods_folder, kSkyTextureFolder);
    const fs::path previews = mods_folder / "previews";
    const fs::path previous = mods_folder / ".sky-previous";
    std::error_code ec;
    fs::create_directories(previews, ec);
    if (ec) return fail(mods_file_problem(util::io_error_from_code(ec).text));
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(save_problem(util::io_error_from_code(ec)));

    // The old textures step aside until the new ones and the preview are in place.
    remove_quietly(previous);
    // This checks the target itself, not what a link points to, so a link at the target also steps
    // aside.
    const bool had_previous = fs::exists(fs::symlink_status(target, ec));
    if (had_previous) {
        if (auto moved = util::rename_file(target, previous); !moved) return fail(save_problem(moved.error()));
    }
    auto put_back = [&] {
        if (had_previous) (void)util::rename_file(previous, target);
    };
    // If the new textures can't move in, the old ones are renamed back. Failing to put them back
    // is ignored.
    if (auto moved = util::rename_file(staged_textures, target); !moved) {
        put_back();
        return fail(save_problem(moved.error()));
    }
    // If the preview can't move in, the new textures come out too and the old ones go back, so the
    // textures and the preview change together.
    if (auto moved = util::rename_file(staged_preview, previews / "sky.png"); !moved) {
        remove_quietly(target);
        put_back();
        return fail(preview_problem(moved.error()));
    }
    // The old textures and the staging folder are removed only after both renames succeeded.
    remove_quietly(previous);
    remove_quietly(staging);
    return {};
}

tl::expected<ModsState, core::Problem> customize_sky(ModsContext& ctx, const SkyRequest& request,
                                                     const SkyMakers& makers) {
    // The work lock is held from the build through the save, so no apply sees half-replaced sky
    // files.
    std::lock_guard work(ctx.mods.work);
    auto build = build_sky_faces(request, makers);
    if (!build) return tl::unexpected(std::move(build.error()));
    if (auto kept = keep_sky_files(ctx.mods.paths.mods, build->faces, makers); !kept)
        return tl::unexpected(std::move(kept.error()));
    {
        // The record changes only after the files are in place. The config lock is released before
        // save_mods_config runs, because no two of the slot's locks are held together.
        std::lock_guard lock(ctx.mods.config_mutex);
        ctx.mods.config.sky = build->record;
    }
    auto applied = save_mods_config(ctx);
    if (!applied) return tl::unexpected(std::move(applied.error()));
    return build_mods_state(ctx, *applied);
}

}  // namespace corvyn::mods
