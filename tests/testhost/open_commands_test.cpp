// open_folder and open_url through corvyn-testhost: what reaches the desktop's opener (the
// headless shell's records) and what is refused before it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "roblox/deeplink.h"
#include "session/player_wait.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/json_writer.h"

namespace corvyn {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Builds the complete error the host returns for rejected input; only the what text differs from
// one refusal to the next.
Json invalid_input(std::string_view what) {
    return {{"code", "invalid_input"}, {"title", "That value can't be used"}, {"what", what},
            {"why", "The value didn't pass validation."}, {"fix", "This is a bug in Corvyn."},
            {"details", nullptr}, {"actions", Json::array({{{"kind", "openLogs"}}})}};
}

class OpenHost : public ::testing::Test {
protected:
    fs::path local() const { return dir_ / "local"; }
    fs::path roblox() const { return local() / "Roblox"; }
    fs::path logs() const { return local() / "tovel.qem.corvyn" / "logs"; }

    // The host starts only when a test asks, so each test can lay out its folders first.
    void start() { host_.emplace(corvyn::testing::testhost_program(), dir_); }

    Json invoke(const std::string& name, const Json& args) {
        // The reply is written out and read back in, so it can be compared with nlohmann values
        // key by key.
        return Json::parse(json::write_compact(host_->invoke(name, args.dump())));
    }
    // The opener's records since the last call, as {"op", key: value} objects.
    std::vector<Json> opened() {
        auto c = host_->client();
        // The /shell endpoint returns every request recorded since the host started, in order, not
        // only the new ones.
        auto res = c.Get(("/shell?token=" + host_->token()).c_str());
        EXPECT_TRUE(res && res->status == 200);
        std::vector<Json> out;
        if (!res) return out;
        Json all = Json::parse(res->body);
        // Only the records past seen_ are kept, and among them only open_path and open_url.
        for (size_t i = seen_; i < all.size(); ++i)
            if (all[i]["op"] == "open_path" || all[i]["op"] == "open_url") out.push_back(all[i]);
        // Moving seen_ to the end makes the next call return only what happens after this one.
        seen_ = all.size();
        return out;
    }
    // The expected path goes through util::path_text, so it matches the form the host records.
    static Json path_record(const fs::path& path) { return {{"op", "open_path"}, {"path", util::path_text(path)}}; }
    static Json url_record(const std::string& url) { return {{"op", "open_url"}, {"url", url}}; }

    testing::TempDir dir_;
    std::optional<testing::TestHostProcess> host_;
    size_t seen_ = 0;
};

TEST_F(OpenHost, EachKnownFolderIsCreatedWhenMissingAndOpened) {
    const fs::path version = roblox() / "Versions" / "version-0123456789abcdef";
    // Writing the player executable gives Roblox a version folder, which the roblox kind then
    // opens.
    testing::write_text(version / "RobloxPlayerBeta.exe", "");
    start();
    // The logs folder is removed after the host has started, so open_folder has to create it
    // again.
    fs::remove_all(logs());
    ASSERT_FALSE(fs::exists(roblox() / "logs"));

    struct Case {
        std::string kind;
        fs::path folder;
    };
    const Case cases[] = {
        {"logs", logs()},
        {"robloxLogs", roblox() / "logs"},
        {"roblox", version},
        {"config", dir_ / "roaming" / "Corvyn"},
        {"backups", dir_ / "roaming" / "Corvyn" / "backups"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(invoke("open_folder", {{"kind", c.kind}}), (Json{{"ok", nullptr}})) << c.kind;
        EXPECT_TRUE(fs::is_directory(c.folder)) << c.kind;
        // Each kind gives exactly one open_path record, for its own folder.
        EXPECT_EQ(opened(), std::vector<Json>{path_record(c.folder)}) << c.kind;
    }
    // Kind names are matched exactly: a different case or spelling, or an empty name, is refused
    // and nothing is opened.
    for (const char* kind : {"Logs", "", "roblox_logs", "LOGS"}) {
        EXPECT_EQ(invoke("open_folder", {{"kind", kind}}), (Json{{"err", invalid_input("Unknown folder.")}})) << kind;
        EXPECT_TRUE(opened().empty()) << kind;
    }
}

TEST_F(OpenHost, WithoutRobloxTheRobloxFolderIsRefusedAndNothingIsCreated) {
    start();
    EXPECT_EQ(invoke("open_folder", {{"kind", "roblox"}}),
              (Json{{"err",
                     {{"code", "roblox.not_installed"}, {"title", "Roblox isn't installed"},
                      {"what", "There's no Roblox folder to open."}, {"why", ""}, {"fix", ""}, {"details", nullptr},
                      {"actions", Json::array({{{"kind", "openLogs"}}})}}}}));
    // The refusal must not create the Roblox folder either.
    EXPECT_FALSE(fs::exists(roblox()));
    EXPECT_TRUE(opened().empty());
}

TEST_F(OpenHost, OnlyHttpsLinksToTheKnownSitesReachTheBrowserNormalised) {
    start();
    const std::vector<std::string> sites = {
        "corvyn.app",           "github.com",           "www.roblox.com",        "roblox.com",
        "create.roblox.com",    "devforum.roblox.com",  "clientsettings.roblox.com",
        "discord.com",          "learn.microsoft.com",  "support.microsoft.com", "fonts.google.com",
        "www.fontsquirrel.com", "polyhaven.com",        "www.microsoft.com",
    };
    struct Case {
        std::string typed;
        std::string opened;
    };
    std::vector<Case> cases = {{"https://WWW.ROBLOX.COM", "https://www.roblox.com/"}};
    for (const auto& site : sites) {
        cases.push_back({"https://" + site, "https://" + site + "/"});
        // A port, a query and a fragment pass through unchanged.
        cases.push_back({"https://" + site + ":8443/a?b=c#d", "https://" + site + ":8443/a?b=c#d"});
        // A user name before the host is kept, and the host after it is the one that gets checked.
        cases.push_back({"https://someone@" + site + "/x", "https://someone@" + site + "/x"});
    }
    for (const auto& c : cases) {
        EXPECT_EQ(invoke("open_url", {{"url", c.typed}}), (Json{{"ok", nullptr}})) << c.typed;
        EXPECT_EQ(opened(), std::vector<Json>{url_record(c.opened)}) << c.typed;
    }

    // Links that parse but name another scheme or an unlisted host get unknown; links that don't
    // parse at all get invalid.
    const Json unknown = {{"err", invalid_input("Corvyn only opens links to sites it knows.")}};
    const Json invalid = {{"err", invalid_input("That link isn't valid.")}};
    const std::pair<std::string, Json> refusals[] = {
        {"http://www.roblox.com/", unknown},
        {"https://games.roblox.com/", unknown},
        {"https://www.roblox.com.example/", unknown},
        {"https://example.com\\@www.roblox.com/", unknown},
        {"https://github.com.evil.example/", unknown},
        {"ftp://github.com/", unknown},
        // Absolute URLs too, though curl reads neither kind.
        {"javascript:alert(1)", unknown},
        {"JavaScript:alert(1)//https://github.com/", unknown},
        {"mailto:help@corvyn.app", unknown},
        {"corvyn-x://github.com/", unknown},
        {"https:", invalid},
        {"1x:github.com", invalid},
        {"www.roblox.com", invalid},
        {"", invalid},
    };
    // Every refusal must open nothing.
    for (const auto& [typed, answer] : refusals) {
        EXPECT_EQ(invoke("open_url", {{"url", typed}}), answer) << typed;
        EXPECT_TRUE(opened().empty()) << typed;
    }
}

// Every address the page or a problem offers to open is one the command accepts.
TEST_F(OpenHost, TheLinksThePageOpensAreAccepted) {
    start();
    // Starts from the download-page address and a game page, then adds every URL in the bootstrap
    // catalog.
    std::vector<std::string> links = {std::string(session::kRobloxDownloadPage),
                                      "https://www.roblox.com/games/1818"};
    Json catalog = invoke("bootstrap", Json::object())["ok"]["catalog"];
    // Walks the catalog at any depth and collects every string stored under a url key.
    std::function<void(const Json&)> collect = [&](const Json& value) {
        if (value.is_object()) {
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (it.key() == "url" && it.value().is_string()) links.push_back(it.value());
                collect(it.value());
            }
        } else if (value.is_array()) {
            for (const auto& item : value) collect(item);
        }
    };
    collect(catalog);
    // More than four links means the catalog gave at least three of its own beside the two seeds.
    ASSERT_GT(links.size(), 4u);
    for (const auto& link : links) EXPECT_EQ(invoke("open_url", {{"url", link}}), (Json{{"ok", nullptr}})) << link;
}

}  // namespace
}  // namespace corvyn
