/*
 * Exercises `fps_cap_status` and `fps_cap_restore`, which read and rewrite the `FramerateCap`
 * element in Roblox's GlobalBasicSettings_N.xml and the original cap remembered in the app's
 * settings, and calls `read_current_fps_cap` directly. The fixture writes settings files into the
 * fixture's Roblox folder, sets the original through a settings update, and parses status replies,
 * which always list current, original, displayHz, error and locked in that order. Restore writes
 * the original back, or -1 when there is none, clears it, saves the settings and replies the new
 * status. Read-only permissions, injected file faults and the `roblox_running` flag drive the
 * refusals.
 */
#include "commands/fps_cap_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "support/blocking_files.h"
#include "support/file_faults.h"
#include "support/state_fixture.h"

namespace corvyn::commands {
namespace {

using nlohmann::json;
using testing::StateFixture;

// Status error when the Roblox folder holds no settings file.
constexpr std::string_view kNoFile = "Roblox hasn't created its settings file yet";

// A settings file shaped like Roblox's, CRLF line ends, with the given cap element (or none).
std::string gbs_file(std::string_view cap_line) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<roblox version=\"4\">\r\n"
        "\t<Item class=\"UserGameSettings\" referent=\"RBX0\">\r\n\t\t<Properties>\r\n";
    if (!cap_line.empty()) out += "\t\t\t" + std::string(cap_line) + "\r\n";
    out += "\t\t\t<bool name=\"Fullscreen\">false</bool>\r\n\t\t</Properties>\r\n\t</Item>\r\n</roblox>";
    return out;
}

std::string cap_element(int64_t value) {
    return "<int name=\"FramerateCap\">" + std::to_string(value) + "</int>";
}

// Replaces the permissions with read-only for everyone; tests that rewrite the file later add
// owner_write back first.
void make_read_only(const std::filesystem::path& path) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
}

class FpsCapCommands : public ::testing::Test {
protected:
    std::filesystem::path write_gbs(std::string_view name, std::string_view content) {
        auto path = f.roblox_folder() / name;
        testing::write_text(path, content);
        return path;
    }
    void set_original(std::optional<int32_t> value) {
        f.state->settings->update([&](config::Settings& s) { s.original_fps_cap = value; });
    }
    json status() {
        auto answer = f.call("fps_cap_status");
        EXPECT_TRUE(answer.ok) << answer.json;
        return json::parse(answer.json);
    }
    json settings_file() {
        return json::parse(testing::read_text(f.folders().config / "settings.json"));
    }

    StateFixture f;
};

TEST_F(FpsCapCommands, StatusWithoutASettingsFile) {
    auto answer = f.call("fps_cap_status");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, R"({"current":null,"original":null,"displayHz":60,"error":")" +
                               std::string(kNoFile) + R"(","locked":false})");
}

// The newest file is chosen by the number in its name, not by text order: "_12" beats "_3" even
// though it sorts first as text. The leading bytes are accepted, and a reset display rate reads as
// null.
TEST_F(FpsCapCommands, StatusReadsTheNewestFile) {
    write_gbs("GlobalBasicSettings_3.xml", gbs_file(cap_element(30)));
    write_gbs("GlobalBasicSettings_12.xml", "\xEF\xBB\xBF" + gbs_file(cap_element(240)));
    set_original(-1);
    f.state->system.display_hz.reset();
    auto answer = f.call("fps_cap_status");
    EXPECT_EQ(answer.json, R"({"current":240,"original":-1,"displayHz":null,"error":null,"locked":false})");
}

// A read-only file still gives its value and sets `locked`. A value too large for the cap element
// gives a null current and no error. A failed open puts that failure's text in `error`.
TEST_F(FpsCapCommands, StatusOfALockedFileOrAnOddValue) {
    auto path = write_gbs("GlobalBasicSettings_13.xml", gbs_file(cap_element(144)));
    make_read_only(path);
    json s = status();
    EXPECT_EQ(s["current"], 144);
    EXPECT_EQ(s["locked"], true);
    EXPECT_TRUE(s["error"].is_null());

    std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    testing::write_text(path, gbs_file(cap_element(4294967296)));
    s = status();
    EXPECT_TRUE(s["current"].is_null());
    EXPECT_TRUE(s["error"].is_null());
    EXPECT_EQ(s["locked"], false);

    testing::FileFaults faults;
    faults.fail(util::FileOp::Open, "GlobalBasicSettings_13.xml");
    s = status();
    EXPECT_TRUE(s["current"].is_null());
    EXPECT_EQ(s["error"], testing::FileFaults::error_for(util::IoKind::PermissionDenied).text);
}

// A pipe named like Roblox's settings file once held the status read, and the main thread, for good.
TEST_F(FpsCapCommands, StatusOfAPipeOrAHugeFileIsAnsweredAtOnce) {
    const auto path = f.roblox_folder() / "GlobalBasicSettings_13.xml";
    testing::make_fifo(path);
    json s;
    ASSERT_TRUE(testing::finishes_within(std::chrono::seconds(30), [&] { s = status(); }, path));
    EXPECT_TRUE(s["current"].is_null());
    EXPECT_EQ(s["error"], "not a regular file");

    std::filesystem::remove(path);
    testing::make_sparse_file(path, roblox::kGbsFileLimit + 1);
    s = status();
    EXPECT_TRUE(s["current"].is_null());
    EXPECT_EQ(s["error"], "the file is larger than " + std::to_string(roblox::kGbsFileLimit) + " bytes");
}

// The whole file is compared after the restore, so every other line and the CRLF line ends must be
// kept. The original is cleared both in memory and in settings.json.
TEST_F(FpsCapCommands, RestoreWritesTheOriginalBackAndForgetsIt) {
    auto path = write_gbs("GlobalBasicSettings_13.xml", gbs_file(cap_element(60)));
    set_original(144);
    auto answer = f.call("fps_cap_restore");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, R"({"current":144,"original":null,"displayHz":60,"error":null,"locked":false})");
    EXPECT_EQ(testing::read_text(path), gbs_file(cap_element(144)));
    EXPECT_FALSE(f.state->settings->snapshot().original_fps_cap);
    EXPECT_TRUE(settings_file()["originalFpsCap"].is_null());
    EXPECT_EQ(json::parse(f.call("fps_cap_status").json)["original"], nullptr);
    // No event: the page takes the state from the reply.
    EXPECT_TRUE(f.events.events().empty());
}

// With no original remembered, restore writes -1.
TEST_F(FpsCapCommands, RestoreWithoutAnOriginalWritesRobloxsDefault) {
    auto path = write_gbs("GlobalBasicSettings_13.xml", gbs_file(cap_element(60)));
    auto answer = f.call("fps_cap_restore");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(json::parse(answer.json)["current"], -1);
    EXPECT_EQ(testing::read_text(path), gbs_file(cap_element(-1)));
}

// With no settings file the reply carries the missing-file error, yet the original is still
// cleared.
TEST_F(FpsCapCommands, RestoreWithoutASettingsFileStillForgetsTheOriginal) {
    set_original(144);
    auto answer = f.call("fps_cap_restore");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(json::parse(answer.json),
              json::parse(R"({"current":null,"original":null,"displayHz":60,"error":")" +
                          std::string(kNoFile) + R"(","locked":false})"));
    EXPECT_FALSE(f.state->settings->snapshot().original_fps_cap);
}

// `refused` checks that each refusal leaves the original and the file exactly as they were.
TEST_F(FpsCapCommands, RestoreRefusals) {
    const auto path = write_gbs("GlobalBasicSettings_13.xml", gbs_file(cap_element(60)));
    set_original(144);
    auto refused = [&](const char* label) {
        auto answer = f.call("fps_cap_restore");
        EXPECT_FALSE(answer.ok) << label;
        EXPECT_EQ(f.state->settings->snapshot().original_fps_cap, 144) << label;
        EXPECT_EQ(testing::read_text(path), gbs_file(cap_element(60))) << label;
        return json::parse(answer.json);
    };

    f.state->roblox_running = true;
    EXPECT_EQ(refused("running"),
              json({{"code", "fps.roblox_running"},
                    {"title", "Close Roblox first"},
                    {"what", "Roblox is running."},
                    {"why", "Roblox saves its settings when it closes and would overwrite the change."},
                    {"fix", "Close Roblox, then try again."},
                    {"details", nullptr},
                    {"actions", json::parse(R"([{"kind":"openLogs"}])")}}));
    f.state->roblox_running = false;

    make_read_only(path);
    EXPECT_EQ(refused("locked"),
              json({{"code", "fps.locked"},
                    {"title", "Roblox's settings file is locked"},
                    {"what", "Corvyn couldn't put Roblox's frame-rate setting back because the file is read-only."},
                    {"why", "Another launcher's \"lock settings\" option usually does this. Corvyn leaves that lock alone."},
                    {"fix", "Turn the lock off in the launcher that set it, then try again."},
                    {"details", nullptr},
                    {"actions", json::parse(R"([{"kind":"openLogs"}])")}}));
    // Write access goes back so the next refusal comes from the injected faults and not from the
    // lock.
    std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);

    {
        testing::FileFaults faults;
        faults.fail(util::FileOp::Rename, "GlobalBasicSettings_13.xml", util::IoKind::StorageFull);
        // Both rename and write are made to fail, so whichever path the save takes, it fails.
        faults.fail(util::FileOp::Write, "GlobalBasicSettings_13.xml", util::IoKind::StorageFull);
        json problem = refused("file error");
        EXPECT_EQ(problem["code"], "io");
        EXPECT_EQ(problem["what"], "Couldn't restore Roblox's frame-rate setting.");
        EXPECT_EQ(problem["actions"], json::parse(R"([{"kind":"retry"},{"kind":"openLogs"}])"));
        EXPECT_TRUE(problem["details"].is_string());
    }
    EXPECT_TRUE(f.events.events().empty());
}

// The settings file is saved after Roblox's file is written, so by the time the save fails the
// file already holds 144 and the original is gone from memory, yet the reply is the failure.
TEST_F(FpsCapCommands, AFailedSettingsSaveIsRepliedAndTheOriginalStaysClearedInMemory) {
    auto path = write_gbs("GlobalBasicSettings_13.xml", gbs_file(cap_element(60)));
    set_original(144);
    testing::FileFaults faults;
    faults.fail(util::FileOp::Write, "settings.json", util::IoKind::StorageFull);
    auto answer = f.call("fps_cap_restore");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(json::parse(answer.json)["what"], "Couldn't save your settings.");
    EXPECT_EQ(testing::read_text(path), gbs_file(cap_element(144)));
    EXPECT_FALSE(f.state->settings->snapshot().original_fps_cap);
}

// A missing file is an error of kind `NotFound`, while a file with no cap element succeeds with an
// empty value.
TEST(ReadCurrentFpsCap, TellsAMissingFileFromAnEmptyOne) {
    testing::TempDir dir;
    auto missing = read_current_fps_cap(dir.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, roblox::GbsError::Kind::NotFound);
    testing::write_text(dir / "GlobalBasicSettings_1.xml", gbs_file(""));
    auto none = read_current_fps_cap(dir.path());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace corvyn::commands
