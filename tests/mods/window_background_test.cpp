// The window background's import and clearing on a settings store of a temporary config folder.

#include "mods/window_background.h"

#include <gtest/gtest.h>

#include "config/settings_store.h"
#include "support/blocking_files.h"
#include "support/file_faults.h"
#include "support/mods_fixture.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace corvyn::mods {
namespace {

namespace fs = std::filesystem;

// What the background works with: the settings store and where its changes are announced.
struct SettingsHost {
    testing::TempDir dir;
    config::SettingsStore settings{dir / "config"};
    testing::RecordingEventSink events;
    SettingsHost() { fs::create_directories(dir / "config"); }
};

fs::path config_folder(const SettingsHost& f) { return f.settings.config_dir(); }

TEST(WindowBackground, ClearingDeletesOnlyAPlainBackgroundFileOfTheConfigFolder) {
    struct Case {
        const char* stored;
        const char* file;  // relative to the config folder
        bool deleted;
    };
    const Case cases[] = {
        {"background.jpg", "background.jpg", true},
        {"background.webp", "background.webp", true},
        {"../outside.jpg", "../outside.jpg", false},
        {"notes.txt", "notes.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        SettingsHost f;
        const fs::path file = config_folder(f) / c.file;
        testing::write_text(file, "picture");
        // Set past the sanitiser, as a store changed in memory could hold it.
        f.settings.update([&](config::Settings& s) { s.appearance.background = c.stored; });
        auto cleared = clear_background(f.settings, f.events);
        ASSERT_TRUE(cleared) << cleared.error().what;
        EXPECT_FALSE(cleared->appearance.background);
        EXPECT_EQ(fs::exists(file), !c.deleted);
        EXPECT_EQ(f.events.named("settings://changed").size(), 1u);
        EXPECT_FALSE(background_data_url(f.settings));
    }
}

TEST(WindowBackground, FailedSavesLeaveWhatTheyMust) {
    SettingsHost f;
    const fs::path picture = f.dir.write("pictures/p.png", testing::solid_png(4, 3, 1, 2, 3));
    {
        // The picture can't be written: nothing changes.
        testing::FileFaults faults;
        faults.fail(util::FileOp::Write, "background.jpg");
        auto result = customize_background(f.settings, f.events, picture);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().what, "Couldn't save the background.");
        EXPECT_FALSE(config::snapshot_settings(f.settings).appearance.background);
    }
    {
        // settings.json can't be written: the picture and the setting in memory stay, unannounced.
        testing::FileFaults faults;
        faults.fail(util::FileOp::Write, "settings.json");
        auto result = customize_background(f.settings, f.events, picture);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().what, "Couldn't save your settings.");
        EXPECT_EQ(config::snapshot_settings(f.settings).appearance.background, "background.jpg");
        EXPECT_TRUE(fs::exists(config_folder(f) / "background.jpg"));
        EXPECT_TRUE(f.events.named("settings://changed").empty());
    }
    auto data = background_data_url(f.settings);
    ASSERT_TRUE(data);
    EXPECT_EQ(testing::decode_data_url(*data), testing::read_text(config_folder(f) / "background.jpg"));
}

// The page asks for the picture on the main thread: a pipe in background.jpg's place must not
// freeze the window, nor a huge file be read whole into it.
TEST(WindowBackground, OnlyARegularFileWithinTheLimitIsHandedToThePage) {
    SettingsHost f;
    f.settings.update([](config::Settings& s) { s.appearance.background = kBackgroundFileName; });
    const fs::path file = config_folder(f) / kBackgroundFileName;

    testing::write_text(file, "picture");
    ASSERT_TRUE(background_data_url(f.settings));

    fs::remove(file);
    testing::make_sparse_file(file, kMaxBackgroundFileBytes + 1);
    EXPECT_FALSE(background_data_url(f.settings));

    fs::remove(file);
    testing::make_fifo(file);
    std::optional<std::string> url;
    ASSERT_TRUE(testing::finishes_within(std::chrono::seconds(5), [&] { url = background_data_url(f.settings); }, file))
        << "the read waited on a pipe";
    EXPECT_FALSE(url);
}

}  // namespace
}  // namespace corvyn::mods
