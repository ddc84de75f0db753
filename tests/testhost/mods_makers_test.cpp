// The cursor, emote wheel, font and death sound commands through corvyn-testhost, against a
// generated Roblox version folder.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/build_paths.h"
#include "mods/cursor_image.h"
#include "mods/image_codec.h"
#include "mods/picture_fixtures.h"
#include "mods/wheel_tint.h"
#include "support/mods_fixture.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"
#include "util/json_writer.h"

namespace corvyn {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::ok_of;

// The name of the generated version folder under local/Roblox/Versions.
constexpr std::string_view kVersion = "version-0123456789abcdef";
// A system font that FontFileAndLauncherFonts requires to be installed.
const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The what of a refusal.
std::string what_of(const json::Value& answer) {
    // Fails the test when the answer has no "err". The refusal is written compactly and parsed
    // again with nlohmann to read "what", which gives "" when "what" is absent.
    const json::Value* err = answer.find("err");
    EXPECT_TRUE(err) << json::write_compact(answer);
    return err ? Json::parse(json::write_compact(*err)).value("what", "") : "";
}

// A file of `size` bytes that begins with `head` (the rest zeros).
void write_sized(const fs::path& path, std::string_view head, std::uintmax_t size) {
    // The temporary ofstream is destroyed at the end of its statement, which flushes `head` before
    // resize_file. resize_file then pads with zeros, so "\x89PNG" with 25,000,000 gives a
    // 25,000,000-byte file that begins like a PNG.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(head.data(), static_cast<std::streamsize>(head.size()));
    fs::resize_file(path, size);
}

// Formats one pixel as "r,g,b,a" so that a failed comparison prints all four channels.
std::string at(const mods::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.at(x, y);
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," + std::to_string(p[3]);
}

// Each test gets its own temporary folder, version fixture and host process, with no test-only
// environment set.
class ModsMakers : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture's original contents by relative path, used to check that Roblox's files are
        // put back.
        roblox_ = testing::write_mods_version_fixture(version());
        host_ = std::make_unique<testing::TestHostProcess>(corvyn::testing::testhost_program(), dir_);
    }
    fs::path version() const { return dir_ / "local/Roblox/Versions" / kVersion; }
    fs::path mods() const { return dir_ / "roaming/Corvyn/mods"; }
    // `call` returns the raw answer, including refusals. `ok` unwraps an answer that is expected
    // to succeed.
    json::Value call(const std::string& name, const Json& args) const { return host_->invoke(name, args.dump()); }
    Json ok(const std::string& name, const Json& args) const { return ok_of(call(name, args)); }
    // Decodes the arrow cursor kept under the mods folder. If decoding fails, it records the
    // failure and returns an empty image.
    mods::RgbaImage kept_cursor() const {
        auto image = mods::decode_image(testing::read_text(mods() / "content/textures/Cursors/KeyboardMouse/ArrowCursor.png"));
        EXPECT_TRUE(image);
        return image ? *image : mods::RgbaImage();
    }
    // Writes a picture under the test's folder and gives its path as text.
    std::string picture(const std::string& name, const mods::RgbaImage& image) const {
        const fs::path path = dir_ / "picked" / name;
        testing::write_text(path, *mods::encode_png(image));
        return path.string();
    }

    testing::TempDir dir_;
    std::map<std::string, std::string> roblox_;
    std::unique_ptr<testing::TestHostProcess> host_;
};

using testing::flat_image;

TEST_F(ModsMakers, CursorStyleGoesEverywhereAndShiftLockOffPutsRobloxsBack) {
    // Left out, the scale is 100, the colour is null and shiftLock is true.
    const Json state = ok("mods_set_cursor", {{"preset", "dot"}});
    EXPECT_EQ(state["config"]["cursor"],
              (Json{{"source", {{"kind", "preset"}, {"id", "dot"}}}, {"scale", 100}, {"color", nullptr}, {"shiftLock", true}}));
    EXPECT_EQ(state["appliedNow"], true);
    const std::string dot(*mods::builtin_cursor_png("dot"));
    for (const char* file : {"ArrowCursor.png", "ArrowFarCursor.png"}) {
        EXPECT_EQ(testing::read_text(mods() / "content/textures/Cursors/KeyboardMouse" / file), dot) << file;
        EXPECT_EQ(testing::read_text(version() / "content/textures/Cursors/KeyboardMouse" / file), dot) << file;
    }
    EXPECT_EQ(testing::read_text(version() / "content/textures/MouseLockedCursor.png"), dot);

    // With shiftLock off, the locked-mouse cursor goes back to the fixture's own bytes.
    const Json off = ok("mods_set_cursor", {{"preset", "dot"}, {"shiftLock", false}});
    EXPECT_EQ(off["config"]["cursor"]["shiftLock"], false);
    EXPECT_EQ(testing::read_text(version() / "content/textures/MouseLockedCursor.png"),
              roblox_.at("content/textures/MouseLockedCursor.png"));
    // Left out, the flag keeps the previous record's value.
    EXPECT_EQ(ok("mods_set_cursor", {{"preset", "ring"}})["config"]["cursor"]["shiftLock"], false);
}

// Style names are case-sensitive. Three-digit colours and colours with a trailing space are
// refused. An empty request, reuse with nothing picked before, or null path and preset all count
// as no choice.
TEST_F(ModsMakers, CursorRefusalsWriteNothing) {
    const struct {
        Json args;
        std::string what;
    } cases[] = {
        {{{"preset", "Dot"}}, "Unknown cursor style."},
        {{{"preset", "dot"}, {"color", "#abc"}}, "Colours look like #a596ff."},
        {{{"preset", "dot"}, {"color", "a596ff "}}, "Colours look like #a596ff."},
        {Json::object(), "Choose a style or an image."},
        {{{"reuse", true}}, "Choose a style or an image."},
        {{{"path", nullptr}, {"preset", nullptr}}, "Choose a style or an image."},
    };
    for (const auto& c : cases) EXPECT_EQ(what_of(call("mods_set_cursor", c.args)), c.what) << c.args.dump();
    // No refusal creates the mods folder.
    EXPECT_FALSE(fs::exists(mods()));

    // The colour is accepted without "#" and in mixed case, and it is stored as given. Hex a5, 96
    // and ff are 165, 150 and 255, the pixel checked below.
    const Json tinted = ok("mods_set_cursor", {{"preset", "plus"}, {"color", "a596FF"}});
    EXPECT_EQ(tinted["config"]["cursor"]["color"], "a596FF");
    // The plus is white at its centre: it takes the colour exactly.
    EXPECT_EQ(at(kept_cursor(), 32, 32), "165,150,255,255");
}

TEST_F(ModsMakers, CursorScaleIsClampedAndPicturesAreFittedCentred) {
    const std::string square = picture("square.png", flat_image(64, 64, 0, 255, 0));
    // A scale of 0 is clamped up to 30, and a white colour is stored as null.
    Json state = ok("mods_set_cursor", {{"path", square}, {"scale", 0}, {"color", "#ffffff"}});
    EXPECT_EQ(state["config"]["cursor"],
              (Json{{"source", {{"kind", "file"}, {"name", "square.png"}}}, {"scale", 30}, {"color", nullptr}, {"shiftLock", true}}));
    // At 30 the 64-pixel square is drawn 19 pixels wide, centred at (64 − 19) / 2 = 22, so it
    // covers pixels 22 to 40. Pixels 21 and 41 stay transparent.
    mods::RgbaImage cursor = kept_cursor();
    EXPECT_EQ(at(cursor, 22, 22), "0,255,0,255");
    EXPECT_EQ(at(cursor, 40, 40), "0,255,0,255");
    EXPECT_EQ(cursor.at(21, 21)[3], 0);
    EXPECT_EQ(cursor.at(41, 41)[3], 0);

    // At 150 the picture is 96 wide from x −16: its 16 red columns end at x 8.
    mods::RgbaImage banded = flat_image(64, 64, 0, 0, 255);
    // The first 16 columns are red and the remaining 48 are blue.
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) banded.at(x, y)[0] = 255, banded.at(x, y)[2] = 0;
    // A scale of 255 is clamped down to 150.
    state = ok("mods_set_cursor", {{"path", picture("banded.png", banded)}, {"scale", 255}});
    EXPECT_EQ(state["config"]["cursor"]["scale"], 150);
    cursor = kept_cursor();
    // Lanczos rings a little beside the band's edge.
    EXPECT_GT(cursor.at(4, 32)[0], 240);
    // x 4 lies inside the red band and x 12 lies in the blue. The margins allow for the ringing.
    EXPECT_LT(cursor.at(4, 32)[2], 15);
    EXPECT_LT(cursor.at(12, 32)[0], 15);
    EXPECT_GT(cursor.at(12, 32)[2], 240);
    // At 150 the picture is larger than the cursor, so even the corners are opaque.
    EXPECT_EQ(cursor.at(0, 0)[3], 255);
    EXPECT_EQ(cursor.at(63, 63)[3], 255);

    // The 200 × 100 picture is fitted to 64 × 32 and centred at (64 − 32) / 2 = 16, so rows 16 to
    // 47 are opaque and rows 15 and 48 are clear.
    ok("mods_set_cursor", {{"path", picture("wide.png", flat_image(200, 100, 255, 255, 255))}});
    cursor = kept_cursor();
    EXPECT_EQ(cursor.at(0, 16)[3], 255);
    EXPECT_EQ(cursor.at(63, 47)[3], 255);
    EXPECT_EQ(cursor.at(0, 15)[3], 0);
    EXPECT_EQ(cursor.at(0, 48)[3], 0);
    // Reuse takes the last picture, wide.png, and applies the new scale to it.
    EXPECT_EQ(ok("mods_set_cursor", {{"reuse", true}, {"scale", 30}})["config"]["cursor"]["source"]["name"], "wide.png");
}

TEST_F(ModsMakers, CursorPictureRefusalsKeepTheEarlierCopy) {
    const std::string first = picture("first.png", flat_image(10, 10, 1, 2, 3));
    ok("mods_set_cursor", {{"path", first}});
    // The kept source is a byte-for-byte copy of the picked file.
    const std::string kept = testing::read_text(mods() / "sources/cursor");
    EXPECT_EQ(kept, testing::read_text(first));

    // A file that begins like a PNG but is 25,000,000 bytes long is refused for its size.
    write_sized(dir_ / "picked/big.png", "\x89PNG", 25'000'000);
    EXPECT_EQ(what_of(call("mods_set_cursor", {{"path", (dir_ / "picked/big.png").string()}})),
              "Images can be at most 20 MB.");
    testing::write_text(dir_ / "picked/note.png", "not a picture");
    EXPECT_EQ(what_of(call("mods_set_cursor", {{"path", (dir_ / "picked/note.png").string()}})),
              "That isn't a PNG, JPEG or WebP image Corvyn can read.");
    // A missing file is refused with the code "io".
    const json::Value missing = call("mods_set_cursor", {{"path", (dir_ / "picked/gone.png").string()}});
    EXPECT_EQ(what_of(missing), "Couldn't read that image.");
    EXPECT_NE(json::write_compact(missing).find("\"code\":\"io\""), std::string::npos);
    // None of the refusals replaced the kept copy or the recorded name.
    EXPECT_EQ(testing::read_text(mods() / "sources/cursor"), kept);
    EXPECT_EQ(ok("mods_get", Json::object())["config"]["cursor"]["source"]["name"], "first.png");

    // With the kept copy deleted, reuse is refused, and the stored record still names first.png.
    fs::remove(mods() / "sources/cursor");
    EXPECT_EQ(what_of(call("mods_set_cursor", {{"reuse", true}})), "The image you picked earlier is gone. Choose it again.");
    EXPECT_EQ(ok("mods_get", Json::object())["config"]["cursor"]["source"]["name"], "first.png");
}

// The emote wheel textures below a folder, by "Size/Name.png", with their sides.
std::map<std::string, std::uint32_t> wheel_sides(const fs::path& emotes) {
    std::map<std::string, std::uint32_t> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(emotes, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        auto image = mods::decode_image(testing::read_text(it->path()));
        out[fs::relative(it->path(), emotes).generic_string()] = image ? image->width : 0;
    }
    return out;
}

TEST_F(ModsMakers, WheelStylesPicturesAndAccent) {
    const fs::path kept = mods() / "content/textures/ui/Emotes";
    // A dim of 95 is clamped to 80, and dividers defaults to true.
    Json state = ok("mods_set_wheel", {{"preset", "dusk"}, {"dim", 95}});
    EXPECT_EQ(state["config"]["emoteWheel"],
              (Json{{"source", {{"kind", "preset"}, {"id", "dusk"}}}, {"accent", nullptr}, {"look", {{"dim", 80}, {"dividers", true}}}}));
    // A style writes 18 textures under the kept folder, in several sizes.
    auto sides = wheel_sides(kept);
    ASSERT_EQ(sides.size(), 18u);
    EXPECT_EQ(sides["Small/CircleBackground.png"], 300u);
    EXPECT_EQ(sides["TenFoot/SegmentedCircle@3x.png"], 1920u);
    // The version folder receives the kept background.
    EXPECT_EQ(testing::read_text(version() / "content/textures/ui/Emotes/Large/CircleBackground.png"),
              testing::read_text(kept / "Large/CircleBackground.png"));

    // With a picture, only the 9 SegmentedCircle textures are kept.
    state = ok("mods_set_wheel", {{"path", picture("wheel.png", flat_image(500, 300, 200, 100, 50))}, {"dividers", false}});
    EXPECT_EQ(state["config"]["emoteWheel"]["source"], (Json{{"kind", "file"}, {"name", "wheel.png"}}));
    EXPECT_EQ(state["config"]["emoteWheel"]["look"], (Json{{"dim", 80}, {"dividers", false}}));
    sides = wheel_sides(kept);
    ASSERT_EQ(sides.size(), 9u);
    for (const auto& [name, side] : sides) EXPECT_NE(name.find("SegmentedCircle"), std::string::npos) << name;
    // Roblox's own background is back in the version folder.
    EXPECT_EQ(testing::read_text(version() / "content/textures/ui/Emotes/Large/CircleBackground.png"),
              roblox_.at("content/textures/ui/Emotes/Large/CircleBackground.png"));

    // Style names are case-sensitive, and the refusal leaves the 9 kept textures as they were.
    EXPECT_EQ(what_of(call("mods_set_wheel", {{"preset", "Dusk"}})), "Unknown emote wheel style.");
    EXPECT_EQ(wheel_sides(kept).size(), 9u);

    // An empty request clears the emote wheel: the config entry becomes null and the kept folder
    // is removed.
    state = ok("mods_set_wheel", Json::object());
    EXPECT_TRUE(state["config"]["emoteWheel"].is_null());
    EXPECT_FALSE(fs::exists(kept));

    // With only an accent, the source is null and dim takes 30.
    state = ok("mods_set_wheel", {{"accent", "#ff0000"}});
    EXPECT_EQ(state["config"]["emoteWheel"],
              (Json{{"source", nullptr}, {"accent", "#ff0000"}, {"look", {{"dim", 30}, {"dividers", true}}}}));
    EXPECT_FALSE(fs::exists(kept));
    // The expected bytes come from tinting the fixture's own Small @2x textures with the same
    // function and arguments. Each result must differ from the original and match the version
    // folder.
    for (const char* texture : {"SelectedGradient", "SelectedLine"}) {
        const std::string relative = std::string("content/textures/ui/Emotes/Small/") + texture + "@2x.png";
        auto tinted = mods::tint_wheel_texture(roblox_.at(relative), mods::Rgb{255, 0, 0}, false, 93.0f);
        ASSERT_TRUE(tinted);
        EXPECT_NE(*tinted, roblox_.at(relative));
        EXPECT_EQ(testing::read_text(version() / relative), *tinted) << relative;
    }
    // A four-digit colour is refused.
    EXPECT_EQ(what_of(call("mods_set_wheel", {{"accent", "ff00"}})), "Colours look like #a596ff.");
}

TEST_F(ModsMakers, FontLimitsAndSignatures) {
    const fs::path picked = dir_ / "picked";
    // 31,457,280 is 30 × 1,048,576, exactly the 30 MB limit, so exact.ttf is accepted and
    // over.ttf, one byte larger, is refused.
    write_sized(picked / "exact.ttf", std::string_view("\0\1\0\0", 4), 31'457'280);
    write_sized(picked / "over.ttf", std::string_view("\0\1\0\0", 4), 31'457'281);
    // web.woff is also over the size limit, yet its refusal is the web-font message and not the
    // size message.
    write_sized(picked / "web.woff", "wOFF", 31'457'281);
    write_sized(picked / "web2.woff2", "wOF2", 100);
    // Three bytes are fewer than a four-byte signature.
    write_sized(picked / "short.ttf", "OTT", 3);
    write_sized(picked / "almost.woff", "wOFx", 100);
    // A FIFO named like a font is refused as unreadable.
    ASSERT_EQ(::mkfifo((picked / "pipe.ttf").c_str(), 0600), 0);
    const struct {
        std::string file;
        std::string what;
    } refusals[] = {
        {"over.ttf", "font (.ttf, .otf or .ttc) files can be at most 30 MB."},
        {"web.woff", "That's a web font (.woff). Roblox needs the .ttf or .otf version of the font."},
        {"web2.woff2", "That's a web font (.woff). Roblox needs the .ttf or .otf version of the font."},
        {"short.ttf", "That doesn't look like a valid font (.ttf, .otf or .ttc) file."},
        {"almost.woff", "That doesn't look like a valid font (.ttf, .otf or .ttc) file."},
        {"missing.ttf", "That file can't be read."},
        {"pipe.ttf", "That file can't be read."},
    };
    for (const auto& r : refusals) EXPECT_EQ(what_of(call("mods_set_font", {{"path", (picked / r.file).string()}})), r.what) << r.file;
    // None of the refusals created the mods folder.
    EXPECT_FALSE(fs::exists(mods()));
    const Json state = ok("mods_set_font", {{"path", (picked / "exact.ttf").string()}});
    EXPECT_EQ(state["config"]["font"], (Json{{"name", "exact.ttf"}}));
    // The accepted font is kept at its full size.
    EXPECT_EQ(fs::file_size(mods() / "content/fonts/CustomFont.ttf"), 31'457'280u);
}

TEST_F(ModsMakers, FontFileAndLauncherFonts) {
    ASSERT_TRUE(fs::exists(kDejaVu)) << "scripts/setup installs fonts-dejavu-core";
    Json state = ok("mods_set_font", {{"path", kDejaVu.string()}});
    EXPECT_EQ(state["config"]["font"], (Json{{"name", "DejaVuSans.ttf"}}));
    // fontName is a name other than the file name: "DejaVu Sans" for DejaVuSans.ttf.
    EXPECT_EQ(state["fontName"], "DejaVu Sans");
    EXPECT_EQ(testing::read_text(version() / "content/fonts/CustomFont.ttf"), testing::read_text(kDejaVu));
    // Both faces of the fixture's font family are pointed at the custom font.
    const Json family = Json::parse(testing::read_text(version() / "content/fonts/families/Fixture.json"));
    ASSERT_EQ(family["faces"].size(), 2u);
    for (const auto& face : family["faces"]) EXPECT_EQ(face["assetId"], "rbxasset://fonts/CustomFont.ttf");

    // The launcher name is echoed as given. Before Fishstrap's font exists, both spellings are
    // refused.
    EXPECT_EQ(what_of(call("mods_use_launcher_font", {{"launcher", "fishstrap"}})),
              "fishstrap doesn't have a custom font set.");
    EXPECT_EQ(what_of(call("mods_use_launcher_font", {{"launcher", "Fishstrap"}})),
              "Fishstrap doesn't have a custom font set.");
    const fs::path fishstrap = dir_ / "local/Fishstrap/Modifications/content/fonts/CustomFont.ttf";
    // A 64-byte file beginning with "true" is accepted as a font.
    write_sized(fishstrap, "true", 64);
    state = ok("mods_use_launcher_font", {{"launcher", "Fishstrap"}});
    EXPECT_EQ(state["config"]["font"], (Json{{"name", "Fishstrap's font"}}));
    EXPECT_EQ(testing::read_text(mods() / "content/fonts/CustomFont.ttf"), testing::read_text(fishstrap));
    // The launcher's font goes through the same web-font check as a picked file.
    write_sized(fishstrap, "wOFF", 64);
    EXPECT_EQ(what_of(call("mods_use_launcher_font", {{"launcher", "Fishstrap"}})),
              "That's a web font (.woff). Roblox needs the .ttf or .otf version of the font.");
    // Leaving out the launcher gives a refusal that mentions "launcher".
    EXPECT_NE(json::write_compact(call("mods_use_launcher_font", Json::object())).find("launcher"), std::string::npos);
}

TEST_F(ModsMakers, DeathSounds) {
    const fs::path picked = dir_ / "picked";
    // frame.mp3 has a header that is accepted. bad.mp3 differs only in its second byte and is
    // refused.
    write_sized(picked / "frame.mp3", "\xFF\xFB\x90\x00", 300);
    write_sized(picked / "bad.mp3", "\xFF\xD0\x90\x00", 300);
    // 10,485,761 is 10 × 1,048,576 + 1, one byte over the 10 MB limit.
    write_sized(picked / "big.ogg", "OggS", 10'485'761);
    const Json state = ok("mods_set_sound", {{"path", (picked / "frame.mp3").string()}});
    EXPECT_EQ(state["config"]["deathSound"], (Json{{"name", "frame.mp3"}}));
    // The report lists oof.ogg, with backslashes, as missing from the version folder. Even so,
    // ouch.ogg there gets the sound, and the mods folder keeps it as oof.ogg.
    EXPECT_EQ(state["lastReport"]["missing"], Json::array({"content\\sounds\\oof.ogg"}));
    EXPECT_EQ(testing::read_text(version() / "content/sounds/ouch.ogg"), testing::read_text(picked / "frame.mp3"));
    EXPECT_EQ(testing::read_text(mods() / "content/sounds/oof.ogg"), testing::read_text(picked / "frame.mp3"));

    EXPECT_EQ(what_of(call("mods_set_sound", {{"path", (picked / "bad.mp3").string()}})),
              "That doesn't look like a valid sound (.ogg or .mp3) file.");
    EXPECT_EQ(what_of(call("mods_set_sound", {{"path", (picked / "big.ogg").string()}})),
              "sound (.ogg or .mp3) files can be at most 10 MB.");
    EXPECT_EQ(what_of(call("mods_set_sound", {{"path", (picked / "none.ogg").string()}})), "That file can't be read.");
    // The refusals left the earlier record in place.
    EXPECT_EQ(ok("mods_get", Json::object())["config"]["deathSound"], (Json{{"name", "frame.mp3"}}));
}

}  // namespace
}  // namespace corvyn
