/*
 * Tests for the saved-window store and for choosing a window's first geometry. store_window_state
 * rewrites one named entry of a JSON file and keeps the other entries. load_window_states returns
 * an error text for a damaged file. initial_geometry combines the app config's window defaults, an
 * optional saved state and the monitor rectangles. SavedWindow values are written in the order
 * width, height, x, y, maximized, as the expected file text shows.
 */
#include "shell/window_state.h"

#include <gtest/gtest.h>

#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace corvyn::shell {
namespace {

TEST(WindowState, SavesOneWindowAndKeepsTheOthers) {
    testing::TempDir dir;
    const auto file = dir / ".window-state.json";
    // A file that doesn't exist yet loads as an empty map, not as an error.
    EXPECT_EQ(load_window_states(file)->size(), 0u);  // missing: nothing saved yet

    ASSERT_TRUE(store_window_state(file, "main", {1180, 760, 100, 50, false}));
    ASSERT_TRUE(store_window_state(file, "other", {300, 200, -5, 0, true}));
    // The third save overwrites "main" with new values, while "other" from the second save stays.
    // The file is written with two-space indents and no newline at the end.
    ASSERT_TRUE(store_window_state(file, "main", {1000, 700, 10, 20, true}));
    EXPECT_EQ(dir.read(".window-state.json"),
              "{\n"
              "  \"main\": {\n    \"width\": 1000,\n    \"height\": 700,\n    \"x\": 10,\n    \"y\": 20,\n"
              "    \"maximized\": true\n  },\n"
              "  \"other\": {\n    \"width\": 300,\n    \"height\": 200,\n    \"x\": -5,\n    \"y\": 0,\n"
              "    \"maximized\": true\n  }\n"
              "}");
    auto states = load_window_states(file);
    ASSERT_TRUE(states);
    EXPECT_EQ(states->at("main"), (SavedWindow{1000, 700, 10, 20, true}));
}

TEST(WindowState, ADamagedFileIsReportedAndReplacedOnTheNextSave) {
    testing::TempDir dir;
    // A field with the wrong JSON type fails the whole load, not just that field.
    const auto file = dir.write(".window-state.json", R"({"main": {"width": "wide"}})");
    auto states = load_window_states(file);
    ASSERT_FALSE(states);
    EXPECT_NE(states.error().find("invalid type"), std::string::npos);
    // Text that is not JSON at all is reported as an error too.
    EXPECT_FALSE(load_window_states(dir.write("b.json", "not json")));
    // A save over a damaged file succeeds, and the file loads again afterwards.
    ASSERT_TRUE(store_window_state(file, "main", {940, 600, 0, 0, false}));
    EXPECT_EQ(load_window_states(file)->at("main").width, 940);
}

TEST(WindowState, ASaveThatCantBeWrittenReportsIt) {
    testing::TempDir dir;
    testing::FileFaults faults;
    // Any write to a file of this name fails as if storage were full, so the save must return
    // false.
    faults.fail(util::FileOp::Write, ".window-state.json", util::IoKind::StorageFull);
    EXPECT_FALSE(store_window_state(dir / ".window-state.json", "main", {1, 1, 0, 0, false}));
}

TEST(WindowState, InitialGeometry) {
    const auto config = *make_app_config().window("main");
    // Two monitors side by side: the second spans x 1920 to 3200 and y 0 to 1024.
    const std::vector<ScreenRect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};

    // With no saved state, the config's own size of 1180 by 760 is used and the window is centred,
    // with no position given.
    auto fresh = initial_geometry(config, std::nullopt, monitors);
    EXPECT_EQ(fresh.width, 1180);
    EXPECT_EQ(fresh.height, 760);
    EXPECT_TRUE(fresh.center);
    EXPECT_FALSE(fresh.position);

    // The saved point (2000, 100) lies on the second monitor, so the saved position, size and
    // maximized flag are all kept.
    auto saved = initial_geometry(config, SavedWindow{1300, 800, 2000, 100, true}, monitors);
    EXPECT_EQ(saved.width, 1300);
    EXPECT_FALSE(saved.center);
    ASSERT_TRUE(saved.position);
    EXPECT_EQ(saved.position->x, 2000);
    EXPECT_TRUE(saved.maximized);

    // Off every monitor (a monitor that was unplugged): centred instead.
    auto lost = initial_geometry(config, SavedWindow{1180, 760, 5000, 5000, false}, monitors);
    // The point (5000, 5000) is past the right edge (3200) and the bottom edge (1080) of both
    // monitors.
    EXPECT_FALSE(lost.position);
    EXPECT_TRUE(lost.center);

    // Never below the minimum size.
    auto small = initial_geometry(config, SavedWindow{200, 100, 0, 0, false}, monitors);
    // A saved size of 200 by 100 is raised to 940 by 600.
    EXPECT_EQ(small.width, 940);
    EXPECT_EQ(small.height, 600);
}

}  // namespace
}  // namespace corvyn::shell
