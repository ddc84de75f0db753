// The sky body on the customisation parts: its failures leave the kept sky whole.

#include "mods/sky_customize.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

#include "app/app_state.h"
#include "app/mods_wiring.h"
#include "util/fs.h"
#include "support/mods_context_fixture.h"
#include "support/mods_fixture.h"
#include "support/state_fixture.h"

namespace corvyn::mods {
namespace {

namespace fs = std::filesystem;
using testing::StateFixture;

// Shared setup for the direct calls: a context over a fixture whose version fixture is written and
// redetected in the constructor, before any test calls customize_sky.
struct SkyState {
    testing::ModsContextFixture f;
    // ctx is built from f, so f must stay declared above it: members are initialised in
    // declaration order.
    ModsContext ctx = f.context();
    SkyState() {
        testing::write_mods_version_fixture(f.add_roblox_version());
        f.redetect();
    }
    fs::path mods() const { return f.mods.paths.mods; }
    // The seven kept files, by path below the mods folder.
    std::map<std::string, std::string> kept() const {
        // Comparing this map from before and after a failed call shows that neither the texture
        // tree nor the preview changed; a missing preview simply leaves out the "preview" key.
        std::map<std::string, std::string> files = testing::hash_tree(mods() / "PlatformContent");
        if (fs::exists(mods() / "previews/sky.png")) files["preview"] = testing::read_text(mods() / "previews/sky.png");
        return files;
    }
};

// A request that names only a style id, with no panorama and no face pictures.
SkyRequest style(std::string id) { return SkyRequest{std::move(id), std::nullopt, std::nullopt}; }

// Fails the file operations a test names, by operation and path, until it goes out of scope.
struct FaultHook {
    // The hook captures this to count hits, so the object must stay where it was built; its
    // std::atomic member already makes it neither copyable nor movable.
    explicit FaultHook(std::function<bool(util::FileOp, const fs::path&)> fails) {
        util::set_file_fault_hook([fails = std::move(fails), this](util::FileOp op, const fs::path& path)
                                      -> std::optional<util::IoError> {
            // Operations the predicate doesn't match go ahead normally.
            if (!fails(op, path)) return std::nullopt;
            ++hits;
            // A matched operation fails as permission denied, and hits lets a test check that the
            // fault fired exactly once.
            return util::io_error_other("injected fault", util::IoKind::PermissionDenied);
        });
    }
    // Clearing the hook when the object is destroyed ends each loop iteration's fault before the
    // next case installs its own.
    ~FaultHook() { util::set_file_fault_hook({}); }
    std::atomic<int> hits{0};
};

// The failures after the faces are made: each leaves the earlier sky's seven files and record.
TEST(CustomizeSky, AFailedKeepLeavesThePreviousSkyWhole) {
    using Op = util::FileOp;
    // Each case gives a trace name, the predicate that picks the one operation to fail, and the
    // prefix the error text must start with.
    struct Case {
        const char* name;
        std::function<bool(Op, const fs::path&)> fails;
        std::string what_starts;
    };
    // Lives outside the case lambda so the count survives between calls; it is never reset, so the
    // last case works only while it runs once.
    int preview_renames = 0;
    const Case cases[] = {
        {"a texture's write",
         [](Op op, const fs::path& p) { return op == Op::Write && p.filename() == "sky512_lf.tex"; },
         "Couldn't save the sky: "},
        {"the preview's write", [](Op op, const fs::path& p) { return op == Op::Write && p.filename() == "sky.png"; },
         "Couldn't save the sky preview: "},
        {"the old textures stepping aside",
         [](Op op, const fs::path& p) { return op == Op::Rename && p.native().ends_with("pc/textures/sky"); },
         "Couldn't save the sky: "},
        {"the new textures put in place",
         [](Op op, const fs::path& p) { return op == Op::Rename && p.native().ends_with(".sky-staging/textures"); },
         "Couldn't save the sky: "},
        // The first rename of the staged preview is its own atomic write; the second puts it in place.
        {"the preview put in place",
         [&](Op op, const fs::path& p) {
             // The first matching rename makes the count 1 and goes ahead; the second makes it 2
             // and is the one that fails.
             return op == Op::Rename && p.native().ends_with(".sky-staging/sky.png") && ++preview_renames == 2;
         },
         "Couldn't save the sky preview: "},
    };
    SkyState s;
    // A first "void" sky gives the kept state that every failing case must leave untouched.
    ASSERT_TRUE(customize_sky(s.ctx, style("void")));
    const auto before = s.kept();
    ASSERT_EQ(before.size(), 7u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultHook faults(c.fails);
        auto result = customize_sky(s.ctx, style("overcast"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, "mods");
        // rfind with start 0 returns 0 only when the text begins with the prefix.
        EXPECT_EQ(result.error().what.rfind(c.what_starts, 0), 0u) << result.error().what;
        // One hit means the call stopped at its first failure and tried no more faulted
        // operations.
        EXPECT_EQ(faults.hits, 1);
        EXPECT_EQ(s.kept(), before);
        EXPECT_FALSE(fs::exists(s.mods() / ".sky-staging"));
        // The config still records "void", so a failure changes neither the files nor the record.
        EXPECT_EQ(s.f.mods.copy_config().sky->source.value, "void");
    }
    // Without a fault the new sky replaces all seven files.
    ASSERT_TRUE(customize_sky(s.ctx, style("overcast")));
    const auto after = s.kept();
    EXPECT_EQ(after.size(), 7u);
    // Every one of the seven entries differs from the void sky's bytes, so no stale file survives.
    for (const auto& [path, bytes] : after) EXPECT_NE(before.at(path), bytes) << path;
    // No backup folder remains after a successful replace.
    EXPECT_FALSE(fs::exists(s.mods() / ".sky-previous"));
}

TEST(CustomizeSky, AFaceThatCantBeEncodedRefusesTheSky) {
    SkyState s;
    SkyMakers makers;
    // Only the "lf" face throws; every other side goes through the real encoder, so one bad face
    // is enough to refuse the whole sky.
    makers.encode = [](std::string_view side, const RgbaImage& face) {
        if (side == "lf") throw std::runtime_error("encoder failed");
        return encode_sky_face_dds(side, face);
    };
    auto result = customize_sky(s.ctx, style("void"), makers);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().what, "Corvyn couldn't encode every side of the sky. Try another picture.");
    // On a fresh state the refusal writes no texture tree and records no sky.
    EXPECT_FALSE(fs::exists(s.mods() / "PlatformContent"));
    EXPECT_FALSE(s.f.mods.copy_config().sky);
}

// Through the command, where a failed thread becomes the command's answer.
TEST(CustomizeSky, AFailedFaceThreadIsAStoppedBackgroundTask) {
    // Goes through the command dispatcher rather than calling customize_sky directly.
    StateFixture f;
    testing::write_mods_version_fixture(f.add_roblox_version());
    f.redetect();
    f.dispatcher->set_body("mods_set_sky", [&](commands::CommandContext& ctx, const commands::Args&) {
        SkyMakers makers;
        makers.render = [](std::uint32_t size, const SkyColourFunction&) {
            return render_sky_faces(size, [](const Direction& d) -> SkyColour {
                // Only directions almost straight up throw, which falls inside just the up face,
                // so one face's drawing fails while the others finish.
                if (d.y > 0.99f) throw std::runtime_error("face thread failed");
                return {0, 0, 0};
            });
        };
        ModsContext mods_ctx = app::mods_context(*ctx.state);
        auto result = customize_sky(mods_ctx, style("void"), makers);
        // The test doesn't expect this reply: the exception from the face thread escapes
        // customize_sky, and the dispatcher answers with its own internal error.
        return commands::reply_json(result ? "{}" : "null");
    });
    const auto answer = f.call("mods_set_sky", R"({"preset": "void"})");
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.json.find(R"("what":"A background task stopped unexpectedly.")"), std::string::npos)
        << answer.json;
    EXPECT_NE(answer.json.find(R"("code":"internal")"), std::string::npos) << answer.json;
    EXPECT_FALSE(fs::exists(f.state->mods.paths.mods / "PlatformContent"));
}

TEST(CustomizeSky, AStyleWinsOverAPanoramaAndAPanoramaOverPictures) {
    SkyState s;
    const fs::path panorama = s.f.dir.write("pictures/Valley.png", testing::solid_png(64, 32, 200, 100, 0));
    // The style wins, so the missing panorama path is never read, and the empty picture list is
    // ignored.
    auto styled = customize_sky(s.ctx, SkyRequest{"dawn", s.f.dir / "missing.png", std::vector<fs::path>{}});
    ASSERT_TRUE(styled) << styled.error().what;
    // A style sky is still recorded with the panorama layout.
    EXPECT_EQ(styled->config.sky, (SkyMod{ModSource{ModSource::Kind::Preset, "dawn"}, SkyLayout::Panorama}));
    auto pictured = customize_sky(s.ctx, SkyRequest{std::nullopt, panorama, std::vector<fs::path>{}});
    ASSERT_TRUE(pictured) << pictured.error().what;
    // A picture source is recorded by file name only, not by its full path.
    EXPECT_EQ(pictured->config.sky, (SkyMod{ModSource{ModSource::Kind::File, "Valley.png"}, SkyLayout::Panorama}));
    // A flat panorama gives flat faces of its colour.
    const std::string tex = testing::read_text(s.mods() / "PlatformContent/pc/textures/sky/sky512_up.tex");
    // The top five bits hold red scaled to 31 steps: 200 × 31 / 255 ≈ 24.3 gives 24, not the 25
    // that 200 >> 3 would give.
    EXPECT_EQ(static_cast<unsigned char>(tex[129]) >> 3, 24);  // red 200 → 24 of 31
}

}  // namespace
}  // namespace corvyn::mods
