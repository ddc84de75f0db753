#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "config/settings_load.h"
#include "config/settings_store.h"
#include "profiles/store.h"
#include "support/file_faults.h"
#include "support/state_fixture.h"

namespace corvyn::commands {
namespace {

using nlohmann::json;

const std::string kChoices =
    R"({"choices":{"appearance":{"theme":"light"},"profile":"quality","richPresence":true}})";

// A save that fails keeps the change in memory, replies the save's problem and announces nothing.
TEST(FirstRunSaves, AFailedSaveRepliesItsProblemAndAnnouncesNothing) {
    struct Case {
        const char* file;
        const char* what;
        bool settings_saved;  // on disk before the failing step
    };
    const Case cases[] = {
        {"settings.json", "Couldn't save your settings.", false},
        {"profiles.json", "Couldn't save your profiles.", true},
    };
    for (const auto& c : cases) {
        testing::StateFixture f;
        testing::FileFaults faults;
        faults.fail(util::FileOp::Write, c.file, util::IoKind::StorageFull);
        auto answer = f.call("first_run_finish", kChoices);
        ASSERT_FALSE(answer.ok) << c.file;
        json problem = json::parse(answer.json);
        EXPECT_EQ(problem["code"], "io") << c.file;
        EXPECT_EQ(problem["what"], c.what) << c.file;
        EXPECT_TRUE(f.events.events().empty()) << c.file;

        // In memory the settings carry the choices either way.
        EXPECT_TRUE(f.state->settings->snapshot().first_run_complete) << c.file;
        const auto settings_file = config::settings_file_path(f.folders().config);
        EXPECT_EQ(std::filesystem::exists(settings_file), c.settings_saved) << c.file;
        if (c.settings_saved) {
            EXPECT_EQ(json::parse(testing::read_text(settings_file))["firstRunComplete"], true);
        }
        // The profile is chosen only once the settings are saved.
        EXPECT_EQ(f.state->profiles.snapshot().active, c.settings_saved ? "quality" : "balanced") << c.file;
        EXPECT_FALSE(std::filesystem::exists(f.folders().config / profiles::kProfilesFileName)) << c.file;
    }
}

}  // namespace
}  // namespace corvyn::commands
