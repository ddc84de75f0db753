#include "config/settings_merge.h"

#include <gtest/gtest.h>

#include "config/settings_json.h"
#include "config/settings_read.h"
#include "config/settings_store.h"
#include "support/temp_dir.h"
#include "util/json_writer.h"

namespace corvyn::config {
namespace {

json::Value parse(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value{};
}

TEST(MergeJsonPatch, MergesObjectsAndReplacesEverythingElse) {
    struct Case {
        const char* base;
        const char* patch;
        const char* merged;
    };
    const Case cases[] = {
        {R"({"a":1,"b":{"c":2,"d":3}})", R"({"b":{"c":5}})", R"({"a":1,"b":{"c":5,"d":3}})"},
        {R"({"a":1})", R"({"a":null})", R"({"a":null})"},  // null sets, never removes
        {R"({"a":1})", R"({"n":{"x":1}})", R"({"a":1,"n":{"x":1}})"},
        {R"({"a":[1,2,3]})", R"({"a":[9]})", R"({"a":[9]})"},  // arrays are not merged by element
        {R"({"a":1})", R"({"a":{"x":1}})", R"({"a":{"x":1}})"},
        {R"({"a":{"x":1}})", R"({"a":5})", R"({"a":5})"},
        {R"({"a":1})", R"([])", R"([])"},
        {R"({"a":1})", R"("x")", R"("x")"},
        {R"({"a":1})", R"({})", R"({"a":1})"},
        // A key given twice takes its later value before anything is merged.
        {R"({"a":{"x":1,"y":2}})", R"({"a":5,"a":{"x":7}})", R"({"a":{"x":7,"y":2}})"},
        {R"({"a":{"x":1}})", R"({"a":{"x":2,"x":3}})", R"({"a":{"x":3}})"},
        {R"({"a":1})", R"({"b":{"x":2,"x":3}})", R"({"a":1,"b":{"x":3}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.patch);
        json::Value base = parse(c.base);
        merge_json_patch(base, parse(c.patch));
        EXPECT_EQ(json::write_compact(base), c.merged);
    }
}

TEST(SettingsToJsonValue, ReadsBackAsTheSameRecordAndRefusesAnInvalidFolder) {
    Settings s = Settings::defaults();
    s.shaders.params.exposure = 0.1f;
    s.shaders.hotkey = "Ctrl+Shift+S";
    s.original_fps_cap = -1;
    s.last_launch = LastLaunch{util::from_civil({2024, 5, 1, 10, 0, 0, 0}), "0.650", "Balanced",
                               "Roblox app", "started"};
    auto value = settings_to_json_value(s);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->position.line, 0u);
    EXPECT_EQ(settings_from_json_value(*value).value(), s);

    s.roblox.install_dir = std::filesystem::path(std::string("/tmp/\xff"));
    auto refused = settings_to_json_value(s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kInvalidPathText);
}

TEST(SettingsStoreRevision, ReplacesOnlyWhileNothingElseWasStored) {
    testing::TempDir dir;
    SettingsStore store(dir.path());
    auto first = store.snapshot_revised();
    Settings next = first.settings;
    next.general.start_minimized = false;

    // Another writer stores between the copy and the replace: the replace is refused.
    store.update([](Settings& s) { s.original_fps_cap = 144; });
    EXPECT_FALSE(store.replace_if_unchanged(next, first.revision));
    EXPECT_EQ(store.snapshot().original_fps_cap, 144);
    EXPECT_TRUE(store.snapshot().general.start_minimized);

    auto second = store.snapshot_revised();
    EXPECT_NE(second.revision, first.revision);
    auto stored = store.replace_if_unchanged(next, second.revision);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(store.snapshot().general.start_minimized);
    store.replace(Settings::defaults());
    EXPECT_FALSE(store.replace_if_unchanged(next, *stored)) << "replace counts as a change";
}

}  // namespace
}  // namespace corvyn::config
