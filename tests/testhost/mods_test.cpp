// The customisation commands through corvyn-testhost: the real core as the program starts it,
// against a generated Roblox version folder.

#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "support/build_paths.h"
#include "mods/image_codec.h"
#include "support/event_stream.h"
#include "support/mods_fixture.h"
#include "support/state_fixture.h"
#include "support/temp_dir.h"
#include "support/testhost_events.h"
#include "support/testhost_process.h"
#include "util/json_writer.h"

namespace corvyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::err_of;
using testing::ok_of;
using testing::shell_ops;
using testing::TestHostProcess;

constexpr std::string_view kRobloxVersion = "version-0123456789abcdef";

std::string corvyn_logs(const testing::TempDir& dir) {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir / "local/tovel.qem.corvyn/logs", ec))
        text += testing::read_text(entry.path());
    return text;
}

// A PC with Roblox's version folder generated; the host is started by each test.
class ModsHost : public ::testing::Test {
protected:
    fs::path version() const { return dir_ / "local/Roblox/Versions" / kRobloxVersion; }
    fs::path config() const { return dir_ / "roaming/Corvyn"; }
    fs::path mods() const { return config() / "mods"; }
    fs::path originals() const { return dir_ / "local/tovel.qem.corvyn/cache/originals" / kRobloxVersion; }
    void install() { roblox_ = testing::write_mods_version_fixture(version()); }
    std::unique_ptr<TestHostProcess> start() { return std::make_unique<TestHostProcess>(corvyn::testing::testhost_program(), dir_); }

    testing::TempDir dir_;
    std::map<std::string, std::string> roblox_;
};

// Reading the state must describe Roblox's files without writing anything: the checks run from the
// reply's key order down to the folders that must still be absent at the end.
TEST_F(ModsHost, GetDescribesRobloxsOwnFilesAndChangesNothing) {
    install();
    // Fishstrap gets a real font file, while Bloxstrap's CustomFont.ttf is a directory, so only
    // Fishstrap is expected in launcherFonts.
    testing::write_text(dir_ / "local/Fishstrap/Modifications/content/fonts/CustomFont.ttf", "font");
    fs::create_directories(dir_ / "local/Bloxstrap/Modifications/content/fonts/CustomFont.ttf");
    auto host = start();
    const json::Value answer = host->invoke("mods_get");
    const Json state = ok_of(answer);
    // The reply's own order (the parsed form sorts its keys).
    std::vector<std::string> keys;
    // Asserted first because the next line dereferences the result of find.
    ASSERT_TRUE(answer.find("ok"));
    for (const auto& [key, value] : answer.find("ok")->members) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"config", "cursorPresets", "wheelPresets", "skyPresets", "customDir",
                                              "customFileCount", "cursorScale", "maxWheelDim", "launcherFonts",
                                              "fontName", "lastReport", "robloxRunning", "appliedNow", "previews"}));
    // Every customisation starts null and customFiles false, because no config has been written
    // yet.
    EXPECT_EQ(json::write_compact(*answer.find("ok")->find("config")),
              R"({"cursor":null,"emoteWheel":null,"font":null,"deathSound":null,"sky":null,"customFiles":false})");
    EXPECT_EQ(state["cursorPresets"].size(), 5u);
    EXPECT_EQ(state["wheelPresets"].size(), 3u);
    EXPECT_EQ(state["skyPresets"].size(), 5u);
    EXPECT_EQ(state["cursorPresets"][0], (Json{{"id", "dot"}, {"label", "Corvyn dot"}}));
    EXPECT_EQ(state["cursorScale"], Json::array({30, 150}));
    EXPECT_EQ(state["maxWheelDim"], 80);
    EXPECT_EQ(state["customFileCount"], 0);
    EXPECT_EQ(state["launcherFonts"], Json::array({"Fishstrap"}));
    EXPECT_TRUE(state["lastReport"].is_null());
    EXPECT_EQ(state["appliedNow"], false);
    // The previews are data URLs, and they must decode to exactly the bytes the fixture wrote for
    // Roblox's files.
    EXPECT_EQ(testing::decode_data_url(state["previews"]["cursor"]), roblox_.at("content/textures/Cursors/KeyboardMouse/ArrowCursor.png"));
    EXPECT_EQ(testing::decode_data_url(state["previews"]["wheelGradient"]),
              roblox_.at("content/textures/ui/Emotes/Large/SelectedGradient.png"));
    // The sky preview is one strip of four 160 by 160 faces side by side, so it is 640 wide and
    // 160 high.
    auto strip = mods::decode_image(testing::decode_data_url(state["previews"]["sky"]));
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->width, 640u);
    EXPECT_EQ(strip->height, 160u);
    // Each face starts at a multiple of 160; adding 80 to x and using y 80 samples the middle of
    // the face.
    const std::pair<uint32_t, const char*> slots[] = {{0, "rt"}, {160, "ft"}, {320, "lf"}, {480, "bk"}};
    for (auto [x, side] : slots) {
        const uint16_t c = testing::fixture_sky_colour(side);
        const uint8_t* px = strip->at(x + 80, 80);
        // The fixture colour is 16-bit 5-6-5 and is widened to 8 bits per channel, so a red field
        // of 16 gives 16*255/31 = 131 and 31 gives 255.
        EXPECT_EQ(px[0], ((c >> 11) & 31) * 255 / 31) << side;
        EXPECT_EQ(px[1], ((c >> 5) & 63) * 255 / 63) << side;
        EXPECT_EQ(px[2], (c & 31) * 255 / 31) << side;
    }
    // Neither the mods folder nor the ledger may be created by a read.
    EXPECT_FALSE(fs::exists(mods()));
    EXPECT_FALSE(fs::exists(config() / "mods-applied.json"));
}

TEST_F(ModsHost, ThreeDamagedSkyFacesGiveNoSkyPreview) {
    install();
    // Three of the four side faces are overwritten with a short invalid body, and with that the
    // whole sky preview is expected to be null.
    for (const char* side : {"rt", "ft", "lf"})
        testing::write_text(version() / ("PlatformContent/pc/textures/sky/sky512_" + std::string(side) + ".tex"), "DDS x");
    auto host = start();
    EXPECT_TRUE(ok_of(host->invoke("mods_get"))["previews"]["sky"].is_null());
}

TEST_F(ModsHost, CustomFilesAreAppliedUnderTheLedgerAndClearedByteForByte) {
    install();
    // The hash is taken before anything is applied, so the final comparison proves the clear
    // brought back every byte.
    const auto before = testing::hash_tree(version());
    testing::write_text(mods() / "custom/content/textures/MouseLockedCursor.png", "custom lock");
    testing::write_text(mods() / "custom/extra/new.txt", "new");
    auto host = start();
    testing::EventStream events(*host);

    const Json state = ok_of(host->invoke("mods_set_custom", R"({"enabled": true})"));
    EXPECT_EQ(state["appliedNow"], true);
    EXPECT_EQ(state["lastReport"]["written"], 2);
    // The apply's summary line is read from the log files on disk, not from the reply.
    EXPECT_NE(
        corvyn_logs(dir_).find(
            "Mods: 2 written, 0 unchanged, 0 restored, 0 put back to Roblox's own, 0 missing, "
            "0 left alone (changed by another program), 0 errors"),
        std::string::npos);
    EXPECT_TRUE(events.wait_for([](const auto& list) { return testing::has_event(list, "roblox://detection"); }, 60s));
    // The replaced file's original content is kept in the per-version originals cache.
    EXPECT_EQ(testing::read_text(originals() / "content/textures/MouseLockedCursor.png"),
              roblox_.at("content/textures/MouseLockedCursor.png"));
    const Json ledger = Json::parse(testing::read_text(config() / "mods-applied.json"));
    ASSERT_EQ(ledger["files"].size(), 2u);
    // The ledger records both files, and each entry has the kind custom.
    for (const auto& [key, entry] : ledger["files"].items()) EXPECT_EQ(entry["kind"], "custom") << key;

    // Applying the same files again writes nothing: both are counted unchanged, yet a second
    // detection event still arrives.
    const Json again = ok_of(host->invoke("mods_set_custom", R"({"enabled": true})"));
    EXPECT_EQ(again["lastReport"]["written"], 0);
    EXPECT_EQ(again["lastReport"]["unchanged"], 2);
    EXPECT_TRUE(events.wait_for([](const auto& list) {
        return std::count_if(list.begin(), list.end(), [](const auto& e) { return e.name == "roblox://detection"; }) == 2;
    }, 60s)) << events.describe();

    const Json cleared = ok_of(host->invoke("mods_clear", R"({"kind": "customFiles"})"));
    // Clearing counts both files as restored: the replaced one gets its original content back and
    // the new one is removed, so the tree hash matches the one taken before.
    EXPECT_EQ(cleared["lastReport"]["restored"], 2);
    EXPECT_EQ(testing::hash_tree(version()), before);
    // The originals cache keeps its copy after the clear.
    EXPECT_EQ(testing::read_text(originals() / "content/textures/MouseLockedCursor.png"),
              roblox_.at("content/textures/MouseLockedCursor.png"));
    // The user's own source files in mods/custom are left untouched by the clear.
    EXPECT_EQ(testing::read_text(mods() / "custom/extra/new.txt"), "new");
}

// What differs between two trees of a folder: "+" added, "-" gone, "~" changed, and the path.
std::vector<std::string> tree_changes(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after) {
    // Removals and changes come first, in before's key order, then additions in after's order; for
    // example, before {a:1, b:2} and after {a:1, b:3, c:4} give {"~b", "+c"}.
    std::vector<std::string> changes;
    for (const auto& [path, hash] : before) {
        auto now = after.find(path);
        if (now == after.end())
            changes.push_back("-" + path);
        else if (now->second != hash)
            changes.push_back("~" + path);
    }
    for (const auto& [path, hash] : after)
        if (!before.count(path)) changes.push_back("+" + path);
    return changes;
}

// The apply in the real process is cut short by SIGKILL at one write-side file operation after
// another (keeping Roblox's copies, saving the ledger, writing Roblox's files, each step of each
// save); the next start (a state built on the same folders, as the program builds it) turns the
// custom files off and must give Roblox's folder back exactly, whatever the moment of the kill.
TEST_F(ModsHost, AnApplyKilledAtAnyWriteIsPutBackAfterTheNextStart) {
    // Four files overwrite Roblox's and two are new, which is why a finished apply reports six
    // written.
    const std::string over_roblox[] = {"content/sounds/ouch.ogg", "content/textures/MouseLockedCursor.png",
                                       "content/textures/Cursors/KeyboardMouse/ArrowCursor.png",
                                       "content/textures/ui/Emotes/Large/SelectedLine.png"};
    const std::string new_files[] = {"content/sounds/new.ogg", "extra/new.txt"};
    // A save takes four write-side steps (write, flush, rename, folder flush): a stride of five
    // lands on each of them in turn.
    constexpr uint64_t kStride = 5;
    // Counts the runs that were killed before the apply could answer.
    uint64_t killed = 0;
    // n takes the values 1, 6, 11 and so on, and there is no upper bound: the loop only ends when
    // an apply finishes or a check fails.
    for (uint64_t n = 1;; n += kStride) {
        SCOPED_TRACE("killed at write-side operation " + std::to_string(n));
        // Each run gets a new folder tree and a new copy of Roblox, so runs don't affect one
        // another.
        testing::StateFixture next(false);
        const fs::path version = next.add_roblox_version(kRobloxVersion);
        testing::write_mods_version_fixture(version);
        const auto before = testing::hash_tree(version);
        const fs::path custom = next.folders().config / "mods/custom";
        // Every custom file gets its own length, starting at 50000 bytes, and none of them equals
        // Roblox's content.
        size_t size = 50000;
        for (const auto& rel : over_roblox) testing::write_text(custom / rel, std::string(size++, 'c'));
        for (const auto& rel : new_files) testing::write_text(custom / rel, std::string(size++, 'n'));

        bool finished = false;
        {
            // The host is told to SIGKILL itself at its n-th write-side operation under this run's
            // folder.
            TestHostProcess host(corvyn::testing::testhost_program(), next.dir,
                                 {{"CORVYN_TESTHOST_KILL_AT_WRITE", std::to_string(n) + " " + next.dir.path().string()}});
            auto client = host.client();
            client.set_read_timeout(60, 0);
            auto res = client.Post("/invoke/mods_set_custom", {{"X-Corvyn-Token", host.token()}},
                                   R"({"enabled": true})", "application/json");
            // Closing the host's input lets a host that survived exit, so its exit status can be
            // read.
            const auto status = host.close_input_and_wait(60s);
            // A reply means n was past the apply's last write, so the apply finished and this is
            // the last run.
            if (res) {
                finished = true;
                EXPECT_EQ(status, 0);
                EXPECT_NE(res->body.find("\"written\":6,"), std::string::npos) << res->body;
            } else {
                // No reply means the host was killed, and the exit status is 128 plus the signal
                // number.
                ASSERT_EQ(status, 128 + SIGKILL);
                ++killed;
            }
        }

        // The state is built from the same folders the killed process left behind, which is how a
        // new start would find them.
        next.load();
        const auto off = next.call("mods_set_custom", R"({"enabled": false})");
        ASSERT_TRUE(off.ok) << off.json;
        // After turning the custom files off, the change list against the first hash must be
        // empty, whatever half-done state the kill left.
        EXPECT_EQ(tree_changes(before, testing::hash_tree(version)), std::vector<std::string>{});
        // The loop stops at the first failure so that one broken step doesn't repeat itself across
        // every later n.
        if (::testing::Test::HasFailure() || finished) break;
    }
    // The cuts spanned the whole apply, up to a run that finished it.
    EXPECT_GE(killed, 8u);
}

TEST_F(ModsHost, AFileChangedByAnotherProgramStays) {
    install();
    testing::write_text(mods() / "custom/extra/new.txt", "new");
    auto host = start();
    ok_of(host->invoke("mods_set_custom", R"({"enabled": true})"));
    // The applied file is edited after the apply, as if another program had changed it.
    testing::write_text(version() / "extra/new.txt", "edited");
    const Json cleared = ok_of(host->invoke("mods_clear", R"({"kind": "customFiles"})"));
    // The clear lists the edited file under skippedForeign and leaves the edit in place.
    EXPECT_EQ(cleared["lastReport"]["skippedForeign"], Json::array({"extra/new.txt"}));
    EXPECT_EQ(testing::read_text(version() / "extra/new.txt"), "edited");
}

TEST_F(ModsHost, UnknownKindsChangeNothing) {
    install();
    auto host = start();
    // Kind names are case-sensitive and the empty name is refused as well; each refusal is
    // invalid_input.
    for (const char* kind : {"Sky", "ALL", ""}) {
        const Json err = err_of(host->invoke("mods_clear", Json{{"kind", kind}}.dump()));
        EXPECT_EQ(err["what"], "Unknown customisation.") << kind;
        EXPECT_EQ(err["code"], "invalid_input");
    }
    const json::Value missing = host->invoke("mods_clear", "{}");
    // A request with no kind at all gets an error whose text mentions kind.
    EXPECT_NE(testing::err_text(missing).find("kind"), std::string::npos) << json::write_compact(missing);
    // No refused call may create the mods folder.
    EXPECT_FALSE(fs::exists(mods()));
}

TEST_F(ModsHost, OpenAndReveal) {
    install();
    auto host = start();
    ok_of(host->invoke("mods_open_custom_folder"));
    // Opening again after the folder has been deleted must create it again before handing it to
    // the shell.
    fs::remove_all(mods());
    ok_of(host->invoke("mods_open_custom_folder"));
    EXPECT_TRUE(fs::is_directory(mods() / "custom"));
    // shell_ops returns the host's recorded shell requests, and the last one must open the custom
    // folder.
    Json ops = shell_ops(*host);
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back(), (Json{{"op", "open_path"}, {"path", (mods() / "custom").string()}}));

    // The font kind opens the fonts folder, while cursor reveals the cursor file itself, using its
    // canonical path.
    ok_of(host->invoke("mods_reveal", R"({"kind": "font"})"));
    EXPECT_EQ(shell_ops(*host).back(), (Json{{"op", "open_path"}, {"path", (version() / "content/fonts").string()}}));
    ok_of(host->invoke("mods_reveal", R"({"kind": "cursor"})"));
    EXPECT_EQ(shell_ops(*host).back(),
              (Json{{"op", "reveal_path"},
                    {"path", fs::canonical(version() / "content/textures/Cursors/KeyboardMouse/ArrowCursor.png").string()}}));
    EXPECT_EQ(err_of(host->invoke("mods_reveal", R"({"kind": "Cursor"})"))["what"], "Unknown customisation.");
}

TEST_F(ModsHost, RevealWithoutRoblox) {
    auto host = start();
    // Without Roblox even the unknown kind Cursor gets roblox.not_installed, so the install check
    // comes before the kind check.
    EXPECT_EQ(err_of(host->invoke("mods_reveal", R"({"kind": "Cursor"})"))["code"], "roblox.not_installed");
}

TEST_F(ModsHost, EscapingNamesAndLinkLoopsStayInside) {
    install();
    // On this platform the backslashes are part of one file name rather than path separators, so a
    // single file named with them is created.
    testing::write_text(mods() / "custom/..\\..\\escape.txt", "escape");
    testing::write_text(mods() / "custom/sub/ok.txt", "ok");
    // The link points back at the custom folder, which puts a loop inside the tree being scanned.
    fs::create_directory_symlink(mods() / "custom", mods() / "custom/sub/loop");
    auto host = start();
    // A followed loop would count ok.txt again at every turn (the call itself has a hang guard).
    const Json state = ok_of(host->invoke("mods_get"));
    // Two files are counted, the odd name and ok.txt, so the loop was not followed.
    EXPECT_EQ(state["customFileCount"], 2);
    const Json applied = ok_of(host->invoke("mods_set_custom", R"({"enabled": true})"));
    // Only ok.txt is written; the file with the odd name is counted but not applied.
    EXPECT_EQ(applied["lastReport"]["written"], 1);
    EXPECT_EQ(testing::read_text(version() / "sub/ok.txt"), "ok");
    // Checks each place the odd name could end up if it were read as a path, and none of them may
    // exist.
    EXPECT_FALSE(fs::exists(dir_ / "local/Roblox/escape.txt"));
    EXPECT_FALSE(fs::exists(version().parent_path() / "escape.txt"));
    EXPECT_FALSE(fs::exists(version() / "..\\..\\escape.txt"));
}

}  // namespace
}  // namespace corvyn
