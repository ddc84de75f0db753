// The sky and the window background through corvyn-testhost, against the generated Roblox
// version folder.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <string>

#include "support/build_paths.h"
#include "mods/image_codec.h"
#include "support/event_stream.h"
#include "support/mods_fixture.h"
#include "support/temp_dir.h"
#include "support/testhost_events.h"
#include "support/testhost_process.h"
#include "util/json_writer.h"

namespace corvyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::ok_of;

// Reads four bytes at offset as a little-endian unsigned value, taking the last byte first so it
// ends up most significant; for example, bytes 01 02 03 04 give 0x04030201. The caller must keep
// offset + 4 within the string.
std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return v;
}

struct SkyHostProcess {
    // Declared before process, so the folder exists before the host starts and is destroyed only
    // after the host is gone.
    testing::TempDir dir;
    std::unique_ptr<testing::TestHostProcess> process;

    explicit SkyHostProcess(bool with_roblox = true) {
        // The version folder has to exist before the host process starts. The background tests
        // pass false and run without any Roblox install.
        if (with_roblox) testing::write_mods_version_fixture(dir / "local/Roblox/Versions/version-0123456789abcdef");
        process = std::make_unique<testing::TestHostProcess>(corvyn::testing::testhost_program(), dir);
    }
    fs::path config() const { return dir / "roaming/Corvyn"; }
    fs::path sky_folder() const { return config() / "mods/PlatformContent/pc/textures/sky"; }
    // Passes the arguments as JSON text and returns the raw reply; callers unwrap a success with
    // ok_of.
    json::Value invoke(const std::string& name, const Json& args = Json::object()) const {
        return process->invoke(name, args.dump());
    }
    // The problem's "what", or "" after a failed expectation when the call succeeded.
    std::string what_of(const std::string& name, const Json& args) const {
        // A reply with no "err" member fails the expectation. An error is turned into nlohmann
        // JSON through its compact text, and a missing "what" reads as "".
        const json::Value answer = invoke(name, args);
        const json::Value* err = answer.find("err");
        EXPECT_TRUE(err) << name << " " << args.dump() << ": " << json::write_compact(answer);
        return err ? Json::parse(json::write_compact(*err)).value("what", "") : "";
    }
};

TEST(SkyHost, TheVoidStyleWritesSixBlackTexturesAndAPreview) {
    SkyHostProcess host;
    const Json state = ok_of(host.invoke("mods_set_sky", {{"preset", "void"}}));
    EXPECT_EQ(state["config"]["sky"], (Json{{"source", {{"kind", "preset"}, {"id", "void"}}}, {"layout", "panorama"}}));
    for (const char* side : {"bk", "dn", "ft", "lf", "rt", "up"}) {
        SCOPED_TRACE(side);
        const std::string tex = testing::read_text(host.sky_folder() / ("sky512_" + std::string(side) + ".tex"));
        // A DXT1 chain from 1024 × 1024 down to 1 × 1 takes 524288 + 131072 + 32768 + 8192 + 2048
        // + 512 + 128 + 32 + 3 × 8 = 699064 bytes. With the 128-byte header that makes 699192.
        ASSERT_EQ(tex.size(), 699'192u);
        EXPECT_EQ(tex.substr(0, 4), "DDS ");
        EXPECT_EQ(u32_at(tex, 8), 0xA1007u);
        EXPECT_EQ(u32_at(tex, 12), 1024u);
        EXPECT_EQ(u32_at(tex, 20), 524'288u);
        EXPECT_EQ(u32_at(tex, 28), 11u);
        EXPECT_EQ(tex.substr(84, 4), "DXT1");
        EXPECT_EQ(u32_at(tex, 108), 0x401008u);
        // An all-zero DXT1 block has both end colours 0 and every index 0, so each pixel is black.
        EXPECT_EQ(tex.find_first_not_of('\0', 128), std::string::npos) << "every block opaque black";
    }
    // The preview is a 640 × 160 strip. The middle pixel is checked to be opaque with red 0.
    auto strip = mods::decode_image(testing::decode_data_url(state["previews"]["sky"]));
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->width, 640u);
    EXPECT_EQ(strip->height, 160u);
    EXPECT_EQ(strip->at(320, 80)[3], 255);
    EXPECT_EQ(strip->at(320, 80)[0], 0);
    // Applied at once: Roblox's version folder holds the same texture.
    EXPECT_EQ(testing::read_text(host.dir / "local/Roblox/Versions/version-0123456789abcdef/PlatformContent/pc/"
                                            "textures/sky/sky512_ft.tex"),
              testing::read_text(host.sky_folder() / "sky512_ft.tex"));
}

TEST(SkyHost, RefusedSkiesWriteNothing) {
    SkyHostProcess host;
    const auto pictures = host.dir / "pictures";
    const fs::path back = host.dir.write("pictures/Back.png", testing::solid_png(4, 4, 1, 2, 3));
    // This file is in another folder, has a different case and a .jpg name but PNG bytes. The
    // expected message still counts it as bk, the same side as Back.png.
    const fs::path back_again = host.dir.write("pictures/more/back.jpg", testing::solid_png(4, 4, 1, 2, 3));
    const fs::path square = host.dir.write("pictures/square.png", testing::solid_png(1000, 1000, 9, 9, 9));
    struct Case {
        Json args;
        std::string what;
    };
    const Case cases[] = {
        {{{"preset", "Midnight"}}, "That sky style doesn't exist."},
        {Json::object(), "Choose a sky."},
        {{{"preset", nullptr}, {"faces", nullptr}}, "Choose a sky."},
        {{{"faces", Json::array()}}, "A skybox needs six pictures; missing: bk, dn, ft, lf, rt, up."},
        {{{"faces", {back.string(), back_again.string()}}}, "Two pictures are for the same side (bk)."},
        {{{"panorama", square.string()}},
         "A panorama is twice as wide as it is tall (360° × 180°). This picture is 1000×1000."},
    };
    // Each refusal must give exactly this message. The check after the loop shows that none of
    // them created the mods folder.
    for (const auto& c : cases) EXPECT_EQ(host.what_of("mods_set_sky", c.args), c.what) << c.args.dump();
    EXPECT_FALSE(fs::exists(host.config() / "mods"));
}

TEST(SkyHost, SixPicturesAreNamedAfterTheirFolder) {
    SkyHostProcess host;
    Json faces = Json::array();
    // Mixed-case names such as "down.PNG" must still map to their sides. Each picture gets its own
    // red value, so a swapped side would show up.
    const std::pair<const char*, std::uint8_t> pictures[] = {{"Up.png", 10},   {"Back.png", 60}, {"down.PNG", 110},
                                                             {"Front.png", 160}, {"left.png", 210}, {"Right.png", 250}};
    for (auto [name, red] : pictures)
        faces.push_back(host.dir.write("Alps/" + std::string(name), testing::solid_png(8, 8, red, 0, 0)).string());
    const Json state = ok_of(host.invoke("mods_set_sky", {{"faces", faces}}));
    // The sky's source name is the folder that holds the pictures, here "Alps".
    EXPECT_EQ(state["config"]["sky"], (Json{{"source", {{"kind", "file"}, {"name", "Alps"}}}, {"layout", "faces"}}));
    // Each side's texture holds its own picture's colour.
    const std::pair<const char*, std::uint8_t> sides[] = {{"up", 10}, {"bk", 60}, {"dn", 110},
                                                          {"ft", 160}, {"lf", 210}, {"rt", 250}};
    for (auto [side, red] : sides) {
        const std::string tex = testing::read_text(host.sky_folder() / ("sky512_" + std::string(side) + ".tex"));
        // The texture needs at least the 128-byte header plus one 8-byte block.
        ASSERT_GT(tex.size(), 136u);
        // Byte 129 is the high byte of the first block's little-endian RGB565 colour, so its top
        // five bits are red. The expected value rounds 8-bit red to 5 bits: 160 gives (4960 + 127)
        // / 255 = 19.
        const int red5 = (static_cast<unsigned char>(tex[129]) >> 3) & 31;
        EXPECT_EQ(red5, (red * 31 + 127) / 255) << side;
    }
}

// The first row of the luminance table in natural order sits at these places of the zig-zag order.
constexpr std::array<int, 8> kFirstRowInZigZag{0, 1, 5, 6, 14, 15, 27, 28};

TEST(BackgroundHost, ALargePngBecomesAFittedJpegAndCanBeCleared) {
    SkyHostProcess host(false);
    testing::EventStream events(*host.process);
    const fs::path picture = host.dir.write("pictures/wide.png", testing::solid_png(5120, 2880, 20, 120, 220));
    const Json settings = ok_of(host.invoke("appearance_set_background", {{"path", picture.string()}}));
    EXPECT_EQ(settings["appearance"]["background"], "background.jpg");
    EXPECT_TRUE(settings.contains("general")) << "the reply is the whole settings record";

    const std::string jpeg = testing::read_text(host.config() / "background.jpg");
    // In SOF0, the marker, length, precision, height and width take bytes 0–8, so byte 9 is the
    // component count. Each component's 3 bytes start at 10, so +11 + 3c is its sampling byte;
    // 0x11 on all three means no chroma subsampling.
    const auto sof0 = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof0, std::string::npos);
    ASSERT_EQ(jpeg[sof0 + 9], 3);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(static_cast<unsigned char>(jpeg[sof0 + 11 + 3 * c]), 0x11) << c;
    const auto dqt = jpeg.find("\xFF\xDB");
    ASSERT_NE(dqt, std::string::npos);
    std::array<int, 8> first_row{};
    // After the DQT marker and length, byte +4 is the table's precision and id, and the 64 values
    // follow in zig-zag order from +5.
    for (int i = 0; i < 8; ++i) first_row[i] = static_cast<unsigned char>(jpeg[dqt + 5 + kFirstRowInZigZag[i]]);
    EXPECT_EQ(first_row, (std::array<int, 8>{8, 6, 5, 8, 12, 20, 26, 31}));
    auto decoded = mods::decode_image(jpeg);
    ASSERT_TRUE(decoded);
    // 5120 × 2880 comes back as 2560 × 1440, each side halved and the 16:9 shape kept.
    EXPECT_EQ(decoded->width, 2560u);
    EXPECT_EQ(decoded->height, 1440u);

    ASSERT_TRUE(events.wait_for([](const auto& list) { return testing::has_event(list, "settings://changed"); }, 60s));
    // Setting the background announces exactly once.
    EXPECT_EQ(events.named("settings://changed").size(), 1u);
    EXPECT_EQ(events.named("settings://changed")[0].data["appearance"]["background"], "background.jpg");

    const Json data = ok_of(host.invoke("appearance_background_data"));
    EXPECT_EQ(data.get<std::string>().rfind("data:image/jpeg;base64,", 0), 0u);
    EXPECT_EQ(testing::decode_data_url(data), jpeg);

    // With the file gone, the data call answers null even though the settings still name it. The
    // file is then put back so the first clear has something to delete.
    fs::remove(host.config() / "background.jpg");
    EXPECT_TRUE(ok_of(host.invoke("appearance_background_data")).is_null());
    testing::write_text(host.config() / "background.jpg", jpeg);

    // Clearing deletes the file and announces, and does so again with nothing set.
    for (std::size_t round = 1; round <= 2; ++round) {
        const Json cleared = ok_of(host.invoke("appearance_clear_background"));
        EXPECT_TRUE(cleared["appearance"]["background"].is_null());
        EXPECT_FALSE(fs::exists(host.config() / "background.jpg"));
        EXPECT_TRUE(events.wait_for(
            [&](const auto& list) {
                std::size_t n = 0;
                for (const auto& e : list) n += e.name == "settings://changed";
                // One event from setting, plus one per clear. Reaching 3 in round 2 shows that
                // clearing with nothing set still announces.
                return n == 1 + round;
            },
            60s))
            << events.describe();
    }
    EXPECT_TRUE(ok_of(host.invoke("appearance_background_data")).is_null());
}

TEST(BackgroundHost, RefusedPictures) {
    SkyHostProcess host(false);
    const fs::path gif = host.dir.write("pictures/a.gif", "GIF89a\x01\0\x01\0");
    const fs::path big = host.dir.write("pictures/big.png", testing::solid_png(4, 4, 0, 0, 0));
    // 41943041 is 40 × 1024 × 1024 + 1, one byte over the limit. Only the size changes, so the
    // refusal must come from size alone.
    fs::resize_file(big, 41'943'041);
    const std::pair<fs::path, std::string> cases[] = {
        {gif, "That isn't a PNG, JPEG or WebP image Corvyn can read."},
        {big, "Background images can be at most 40 MB."},
        {host.dir / "pictures/missing.png", "Couldn't read that image."},
    };
    for (const auto& [path, what] : cases)
        EXPECT_EQ(host.what_of("appearance_set_background", {{"path", path.string()}}), what) << path;
    // No refused picture left a background file behind.
    EXPECT_FALSE(fs::exists(host.config() / "background.jpg"));
}

}  // namespace
}  // namespace corvyn
