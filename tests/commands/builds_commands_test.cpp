/*
 * Covers how the install command and build pruning treat a running install. A spawn gate refuses
 * only the builds thread, so the install command must answer with an internal problem and return
 * the builds state to idle, after a working then an idle status event. Pruning spares an install's
 * folder and its .partial folder only while the builds state holds that install. Handling the exit
 * run event sets the shared build cancel flag.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>

#include "app/builds_wiring.h"
#include "app/window_rules.h"
#include "platform/os_error.h"
#include "roblox/build_install.h"
#include "support/state_fixture.h"
#include "util/fs.h"

namespace corvyn {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kHash = "version-0123456789abcdef";

TEST(BuildsCommands, AnInstallWhoseThreadCantStartEndsIdleNotBusy) {
    testing::StateFixture f;
    // Only the thread named corvyn-builds is refused, with an EAGAIN error; every other name may
    // start.
    f.state->threads.set_spawn_gate([](std::string_view name) -> std::optional<util::IoError> {
        if (name == "corvyn-builds") return platform::io_error_from_errno(EAGAIN);
        return std::nullopt;
    });
    auto answer = f.call("builds_install", R"({"version":"0.650.1.6500","hash":"version-0123456789abcdef"})");
    ASSERT_FALSE(answer.ok);
    Json problem = Json::parse(answer.json);
    EXPECT_EQ(problem["code"], "internal");
    EXPECT_EQ(problem["what"], "Couldn't start the download.");
    EXPECT_EQ(f.state->builds.get(), roblox::BuildsState(roblox::BuildsIdle{}));
    std::vector<std::string> states;
    for (const auto& e : f.events.named(roblox::kBuildsStatusEvent)) states.push_back(Json::parse(e.payload)["state"]);
    // The working event is already out when the thread fails to start, so exactly one idle event
    // must follow it.
    EXPECT_EQ(states, (std::vector<std::string>{"working", "idle"}));
}

TEST(BuildsCommands, PruningDuringAnInstallSparesItsFolders) {
    testing::StateFixture f;
    const fs::path versions = f.state->folders.cache / "roblox-versions";
    for (const std::string& name : {kHash, kHash + ".partial", std::string("version-1111111111111111")})
        fs::create_directories(versions / name);

    // Puts the builds state into an install of kHash, which is what keeps its two folders from
    // being pruned.
    ASSERT_TRUE(f.state->builds.start({"0.650.1.6500", kHash, 0, 0}));
    roblox::prune_old_builds(app::prune_context(*f.state));
    EXPECT_TRUE(fs::exists(versions / kHash));
    EXPECT_TRUE(fs::exists(versions / (kHash + ".partial")));
    // The third folder belongs to no running install, so it is removed.
    EXPECT_FALSE(fs::exists(versions / "version-1111111111111111"));

    // Once the install has ended, they are ordinary unpinned builds.
    f.state->builds.set(roblox::BuildsIdle{});
    roblox::prune_old_builds(app::prune_context(*f.state));
    EXPECT_FALSE(fs::exists(versions / kHash));
    EXPECT_FALSE(fs::exists(versions / (kHash + ".partial")));
}

TEST(BuildsCommands, TheExitHandlerCancelsARunningInstall) {
    testing::StateFixture f;
    EXPECT_FALSE(f.state->build_cancel->load());
    // Handling the Exit run event alone is enough to turn the cancel flag from false to true.
    app::on_run_event(*f.state, shell::RunEvent{shell::RunEventKind::Exit, 0});
    EXPECT_TRUE(f.state->build_cancel->load());
}

}  // namespace
}  // namespace corvyn
