#pragma once

// The sky customisation: six 1024² faces from a style, a panorama or six pictures, encoded as
// DXT1 textures and kept with a preview strip in the mods folder.

#include <tl/expected.hpp>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/problem.h"
#include "mods/dds_encoder.h"
#include "mods/mods_state.h"
#include "mods/sky_render.h"

namespace corvyn::mods {

struct SkyRequest {
    std::optional<std::string> preset;
    std::optional<std::filesystem::path> panorama;
    std::optional<std::vector<std::filesystem::path>> faces;
};

// The drawing and encoding steps; tests replace them to make a step fail.
struct SkyMakers {
    std::function<std::array<SkyFace, 6>(std::uint32_t, const SkyColourFunction&)> render = render_sky_faces;
    std::function<EncodedSkyFace(std::string_view, const RgbaImage&)> encode = encode_sky_face_dds;
};

// The six faces (in the order the source gives them) and the record that describes the source.
struct SkyBuild {
    std::vector<SkyFace> faces;
    SkyMod record;
};

// Chooses the source (a style before a panorama before pictures) and makes the faces; the
// customisation problem when a picture or a style can't be used.
tl::expected<SkyBuild, core::Problem> build_sky_faces(const SkyRequest& request, const SkyMakers& makers = {});

// Encodes the faces on six threads and writes the seven files through a staging folder, so they
// are put in place only when every one of them was made; a failure leaves the previous set whole.
tl::expected<void, core::Problem> keep_sky_files(const std::filesystem::path& mods_folder,
                                                 const std::vector<SkyFace>& faces, const SkyMakers& makers = {});

// Body of mods_set_sky.
tl::expected<ModsState, core::Problem> customize_sky(ModsContext& ctx, const SkyRequest& request,
                                                     const SkyMakers& makers = {});

}  // namespace corvyn::mods
