// The customisations' picture work: one rendered 1024² sky face encoded to DXT1 by our encoder
// and by libsquish's range and cluster fits (time and top-level RMSE), a sky from a style and
// from an 8192 × 4096 panorama, mods_set_sky with a style as the page calls it, an emote wheel
// from a 3000² picture, and a 6000 × 4000 window background.

#include <benchmark/benchmark.h>
#include <squish.h>

#include <cmath>
#include <cstring>
#include <future>
#include <vector>

#include "mods/background_image.h"
#include "mods/dds_encoder.h"
#include "mods/image_ops.h"
#include "mods/sky_render.h"
#include "mods/wheel_textures.h"
#include "support/mods_fixture.h"
#include "support/state_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace corvyn::mods;

// Renders the sky faces on the first call only and keeps one face in a function-local static, so
// every DXT1 benchmark encodes the same pixels and none of them times the rendering.
const RgbaImage& sunset_face() {
    static const RgbaImage face = [] {
        auto faces = render_sky_faces(kSkyFaceSide, *sky_style_colours("sunset"));
        return faces[2].image;  // ft: the sun, the horizon and the gradient
    }();
    return face;
}

// A picture with detail everywhere: smooth colour fields crossed by fine stripes.
RgbaImage busy_picture(std::uint32_t width, std::uint32_t height) {
    RgbaImage image(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = image.at(x, y);
            // Red follows a slow sine across the picture and stays within 1..255; green flips
            // between 200 and 60 in bands that change every 7 columns and every 5 rows, which
            // makes the fine stripes; blue climbs from 0 at the top towards 255 at the bottom.
            p[0] = static_cast<std::uint8_t>(128 + 127 * std::sin(x * 0.003 + y * 0.001));
            p[1] = static_cast<std::uint8_t>((x / 7 + y / 5) % 2 ? 200 : 60);
            p[2] = static_cast<std::uint8_t>(y * 255 / height);
            p[3] = 255;
        }
    return image;
}

// Root mean square error over red, green and blue only, with alpha skipped; `b` must hold at least
// as many bytes as `a.pixels`. For a 1024² face the sum runs over 1,048,576 × 3 = 3,145,728
// samples.
double rmse(const RgbaImage& a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 4)
        for (int c = 0; c < 3; ++c) {
            const double d = static_cast<double>(a.pixels[i + c]) - b[i + c];
            sum += d * d;
        }
    return std::sqrt(sum / (a.pixels.size() / 4 * 3));
}

// Decodes the top level's DXT1 blocks back to RGBA at the face's size and compares them with the
// face; lower levels are never looked at.
double top_level_rmse(const RgbaImage& face, const std::uint8_t* blocks) {
    std::vector<std::uint8_t> decoded(face.pixels.size());
    squish::DecompressImage(decoded.data(), static_cast<int>(face.width), static_cast<int>(face.height), blocks,
                            squish::kDxt1);
    return rmse(face, decoded);
}

void BM_SkyFaceDxt1_Ours(benchmark::State& state) {
    const RgbaImage& face = sunset_face();
    // Kept outside the loop so the last encoding is still there for the error measurement after
    // timing ends.
    EncodedSkyFace encoded;
    for (auto _ : state) {
        encoded = encode_sky_face_dds("ft", face);
        benchmark::DoNotOptimize(encoded.bytes.data());
    }
    // The 128 bytes skipped are the DDS magic and header; the top-level blocks start right after
    // them.
    state.counters["rmse"] = top_level_rmse(face, reinterpret_cast<const std::uint8_t*>(encoded.bytes.data()) + 128);
}
BENCHMARK(BM_SkyFaceDxt1_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

// libsquish over the same eleven levels (made the same way), for a fair time.
void squish_face(benchmark::State& state, int fit) {
    const RgbaImage& face = sunset_face();
    std::vector<RgbaImage> levels{face};
    // Halves the width until it reaches 1 and resizes each level to a square: a 1024-wide face
    // gives 1024, 512, …, 1, which is eleven levels.
    while (levels.back().width > 1) {
        const std::uint32_t next = levels.back().width / 2;
        levels.push_back(resize_image(levels.back(), next, next, ResizeFilter::Triangle));
    }
    // The output buffers are sized before the loop, so allocation is not timed.
    std::vector<std::vector<std::uint8_t>> out(levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i)
        out[i].resize(static_cast<std::size_t>(squish::GetStorageRequirements(
            static_cast<int>(levels[i].width), static_cast<int>(levels[i].height), squish::kDxt1)));
    for (auto _ : state) {
        for (std::size_t i = 0; i < levels.size(); ++i)
            squish::CompressImage(levels[i].pixels.data(), static_cast<int>(levels[i].width),
                                  static_cast<int>(levels[i].height), out[i].data(), squish::kDxt1 | fit);
        benchmark::DoNotOptimize(out[0].data());
    }
    state.counters["rmse"] = top_level_rmse(face, out[0].data());
}
void BM_SkyFaceDxt1_SquishRangeFit(benchmark::State& state) { squish_face(state, squish::kColourRangeFit); }
void BM_SkyFaceDxt1_SquishClusterFit(benchmark::State& state) { squish_face(state, squish::kColourClusterFit); }
BENCHMARK(BM_SkyFaceDxt1_SquishRangeFit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkyFaceDxt1_SquishClusterFit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// What the sky command does between its arguments and its files: six faces drawn, then six
// encoded at once.
void encode_six(const std::array<SkyFace, 6>& faces) {
    // Each face gets its own thread through std::launch::async. The lambdas hold references into
    // `faces`, which stay valid because every future is waited on with get() before the function
    // returns.
    std::vector<std::future<EncodedSkyFace>> jobs;
    for (const auto& face : faces)
        jobs.push_back(std::async(std::launch::async, [&face] {
            return encode_sky_face_dds(sky_side_code(face.side), face.image);
        }));
    for (auto& job : jobs) benchmark::DoNotOptimize(job.get().bytes.size());
}

void BM_SkyFromStyle(benchmark::State& state) {
    // The style's colours are looked up once, outside the timed loop. The result is dereferenced
    // without a check, so the style must exist.
    const auto colours = *sky_style_colours("midnight");
    for (auto _ : state) encode_six(render_sky_faces(kSkyFaceSide, colours));
}
BENCHMARK(BM_SkyFromStyle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The whole command: arguments, six faces drawn and encoded, seven files kept, the record saved and
// applied to a Roblox version folder, the status record built.
void BM_SetSkyCommandWithStyle(benchmark::State& state) {
    corvyn::testing::StateFixture f;
    // The version folder is filled with the mods fixture, and redetect runs before any call so the
    // state sees the new folder.
    corvyn::testing::write_mods_version_fixture(f.add_roblox_version());
    f.redetect();
    for (auto _ : state) {
        const auto answer = f.call("mods_set_sky", R"({"preset": "midnight"})");
        // A failed answer ends the run, with its JSON as the message.
        if (!answer.ok) state.SkipWithError(answer.json.c_str());
    }
}
BENCHMARK(BM_SetSkyCommandWithStyle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SkyFromPanorama8192x4096(benchmark::State& state) {
    const RgbaImage picture = busy_picture(8192, 4096);
    for (auto _ : state) {
        // Preparing the panorama happens inside the loop, so its cost is counted with the six
        // faces.
        const RgbaImage panorama = prepare_panorama(picture);
        encode_six(render_sky_faces(kSkyFaceSide,
                                    [&panorama](const Direction& d) { return sample_panorama(panorama, d); }));
    }
}
BENCHMARK(BM_SkyFromPanorama8192x4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_WheelFromPicture3000(benchmark::State& state) {
    const RgbaImage picture = busy_picture(3000, 3000);
    corvyn::testing::TempDir mods;
    // Ignores the path and returns a copy of the in-memory picture, so no file is read or decoded
    // while timing.
    const PictureReader reader = [&picture](const std::filesystem::path&) -> tl::expected<RgbaImage, std::string> {
        return picture;
    };
    for (auto _ : state) {
        auto built = build_wheel_textures(mods.path(), WheelTextureSource::of_picture("picked"), reader, true, 30);
        if (!built) state.SkipWithError(built.error().c_str());
    }
}
BENCHMARK(BM_WheelFromPicture3000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_WheelFromStyle(benchmark::State& state) {
    corvyn::testing::TempDir mods;
    const PictureReader none = [](const std::filesystem::path&) -> tl::expected<RgbaImage, std::string> {
        return tl::unexpected(std::string("no picture"));
    };
    for (auto _ : state) {
        auto built = build_wheel_textures(mods.path(), WheelTextureSource::of_style("dusk"), none, true, 30);
        if (!built) state.SkipWithError(built.error().c_str());
    }
}
BENCHMARK(BM_WheelFromStyle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Background6000x4000(benchmark::State& state) {
    // The picture is built once before the loop, so only the JPEG making is timed.
    const RgbaImage picture = busy_picture(6000, 4000);
    for (auto _ : state) {
        auto jpeg = make_background_jpeg(picture);
        benchmark::DoNotOptimize(jpeg->size());
    }
}
BENCHMARK(BM_Background6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
