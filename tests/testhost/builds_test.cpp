// Older Roblox builds through corvyn-testhost: the list, the install with its events, files and
// pin, the one-at-a-time rules, cancel and dismiss, failures, and the switch back to Roblox's own
// copy, with Roblox's and the version record's services on a fake web server.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/build_paths.h"
#include "support/fake_build_web.h"
#include "support/testhost_events.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"
#include "util/fs.h"
#include "util/json_writer.h"

namespace corvyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::Event;
using testing::EventStream;

const std::string kHash = "version-0123456789abcdef";
// The install request most tests send: the dotted version with the hash kHash.
const std::string kInstall = R"({"version":"0.650.1.6500","hash":"version-0123456789abcdef"})";

// Turns the host's reply from the project's json::Value into nlohmann json by writing it compactly
// and parsing it again.
Json json_of(const json::Value& value) { return Json::parse(json::write_compact(value)); }

class BuildsHost : public ::testing::Test {
protected:
    // The server starts first so its base_url is ready when start_host passes it to the host.
    void SetUp() override { web_.start(); }

    void start_host() {
        // CORVYN_TESTHOST_WEB points the host's web requests at the fake server.
        host_ = std::make_unique<testing::TestHostProcess>(corvyn::testing::testhost_program(), dir_,
                                                           std::map<std::string, std::string>{
                                                               {"CORVYN_TESTHOST_WEB", web_.base_url()}});
        // The stream is attached right after start, so status events from the first invoke are
        // caught.
        events_ = std::make_unique<EventStream>(*host_);
    }

    fs::path local() const { return dir_ / "local"; }
    fs::path cache() const { return local() / "tovel.qem.corvyn" / "cache"; }
    fs::path versions() const { return cache() / "roblox-versions"; }
    fs::path settings_file() const { return dir_ / "roaming" / "Corvyn" / "settings.json"; }

    Json invoke(const std::string& name, const std::string& args = "{}") {
        return json_of(host_->invoke(name, args));
    }
    // Unwraps the ok member; on an error reply the lookup inserts and returns null.
    Json status() { return invoke("builds_status")["ok"]; }
    // Waits until the build state reaches one of idle or failed after being working.
    bool wait_until_settled(size_t from = 0) {
        // from skips that many earlier status events, so a wait counts only events after a count
        // taken before the call; the first later status that isn't working ends it.
        return events_->wait_for([from](const std::vector<Event>& all) {
            size_t seen = 0;
            for (const auto& e : all) {
                if (e.name != "builds://status") continue;
                if (seen++ < from) continue;
                if (e.data["state"] != "working") return true;
            }
            return false;
        });
    }
    std::vector<Json> statuses() const {
        std::vector<Json> out;
        for (const auto& e : events_->named("builds://status")) out.push_back(e.data);
        return out;
    }
    std::string log_text() const {
        std::string out;
        const fs::path logs = local() / "tovel.qem.corvyn" / "logs";
        if (fs::exists(logs))
            for (const auto& e : fs::directory_iterator(logs)) out += testing::read_text(e.path());
        return out;
    }
    int log_count(const std::string& text) const {
        const std::string all = log_text();
        int n = 0;
        // The next search starts one past the last match, so overlapping occurrences are counted
        // too.
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    testing::TempDir dir_;
    testing::FakeWebServer web_;
    // cdn_ is built on web_, so it must be declared after it, since members are constructed in
    // declaration order.
    testing::FakeBuildWeb cdn_{web_};
    // Held by pointer so tests can set up the server and files before the host process starts.
    std::unique_ptr<testing::TestHostProcess> host_;
    std::unique_ptr<EventStream> events_;
};

// Installs a typical build and checks the status sequence, the unpacked files, the pin in settings
// and the announcements, then installs it again to show only the pin runs.
TEST_F(BuildsHost, AnInstallReportsProgressUnpacksPinsAndAnnounces) {
    cdn_.add_build(testing::FakeBuildWeb::typical_build(kHash, u"0.650.1.6500"));
    start_host();
    EXPECT_EQ(status(), Json::parse(R"({"state":"idle"})"));
    // The version is sent with commas; the first status echoes it as sent, and later reports use
    // the dotted form.
    EXPECT_EQ(invoke("builds_install", R"({"version":"0,650,1,6500","hash":"version-0123456789abcdef"})")["ok"], nullptr);
    ASSERT_TRUE(wait_until_settled()) << events_->describe();

    auto all = statuses();
    // At least the echoed start, a report with the dotted version, the last working report and the
    // final idle.
    ASSERT_GE(all.size(), 4u);
    // The version as it was sent, until the first report writes it out.
    EXPECT_EQ(all.front(), Json::parse(R"({"state":"working","version":"0,650,1,6500","hash":"version-0123456789abcdef","done":0,"total":0})"));
    EXPECT_EQ(all[1]["version"], "0.650.1.6500");
    // The next-to-last status is the last working report, which must show everything done and a
    // non-zero total.
    const Json& last_working = all[all.size() - 2];
    EXPECT_EQ(last_working["done"], last_working["total"]);
    EXPECT_GT(last_working["total"].get<uint64_t>(), 0u);
    EXPECT_EQ(all.back(), Json::parse(R"({"state":"idle"})"));

    const fs::path build = versions() / kHash;
    EXPECT_TRUE(fs::is_regular_file(build / "RobloxPlayerBeta.exe"));
    EXPECT_TRUE(fs::is_regular_file(build / "content" / "fonts" / "fonts" / "Arial.ttf"));
    EXPECT_EQ(testing::read_text(build / "AppSettings.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n\t<ContentFolder>content</ContentFolder>\n"
              "\t<BaseUrl>http://www.roblox.com</BaseUrl>\n</Settings>\n");
    // No .partial folder is left once unpacking ends.
    EXPECT_FALSE(fs::exists(versions() / (kHash + ".partial")));
    Json settings = Json::parse(testing::read_text(settings_file()));
    EXPECT_EQ(settings["roblox"]["pinnedBuild"], kHash);
    EXPECT_EQ(settings["roblox"]["installDir"], util::path_text(build));
    ASSERT_TRUE(events_->wait_for([](const std::vector<Event>& e) {
        return testing::has_event(e, "roblox://detection") && testing::has_event(e, "settings://changed") &&
               testing::has_event(e, "builds://issue");
    })) << events_->describe();
    EXPECT_EQ(events_->named("builds://issue").back().data, nullptr);
    EXPECT_EQ(events_->named("roblox://detection").back().data["installs"][0]["versionHash"], kHash);
    EXPECT_EQ(log_count("Now using Roblox 0.650.1.6500 from Corvyn's own folder"), 1);

    // Again: nothing is fetched, only the pin runs.
    const int requests = web_.requests();
    // Request count and status count from before the repeat; an unchanged request count shows the
    // cached build was used.
    const size_t before = statuses().size();
    EXPECT_EQ(invoke("builds_install", kInstall)["ok"], nullptr);
    ASSERT_TRUE(wait_until_settled(before)) << events_->describe();
    EXPECT_EQ(statuses().back(), Json::parse(R"({"state":"idle"})"));
    EXPECT_EQ(web_.requests(), requests);
    // The log line appears a second time, so the pin step ran again.
    EXPECT_EQ(log_count("Now using Roblox 0.650.1.6500 from Corvyn's own folder"), 2);
}

// Checks that invalid arguments are refused up front, that a second install or a switch back is
// refused while one runs, that dismiss leaves a running install alone, and that cancelling
// mid-download leaves no files, pin or log line.
TEST_F(BuildsHost, RefusedArgumentsOneInstallAtATimeCancelAndDismiss) {
    auto held = testing::FakeBuildWeb::typical_build(kHash, u"0.650.1.6500");
    auto gate = std::make_shared<testing::Gate>();
    // The first package gets a Hold plan at half its size, tied to the gate, so the install stays
    // working until gate->open() is called.
    held.packages[0].plan = {testing::BodyPlan::Kind::Hold, held.packages[0].bytes.size() / 2, gate, 1, {}};
    cdn_.add_build(held);
    start_host();

    struct Refusal {
        std::string args, what;
    };
    // A three-part version and an upper-case hash are each refused as invalid_input.
    const Refusal refusals[] = {
        {R"({"version":"0.650.1","hash":"version-NOPE"})", "That Roblox version number isn't valid."},
        {R"({"version":"0.650.1.6500","hash":"version-0123456789ABCDEF"})", "That Roblox version ID isn't valid."},
    };
    for (const auto& r : refusals) {
        Json answer = invoke("builds_install", r.args);
        EXPECT_EQ(answer["err"]["code"], "invalid_input") << answer.dump();
        EXPECT_EQ(answer["err"]["what"], r.what);
        EXPECT_EQ(answer["err"]["fix"], "Close this window and open it again.");
    }
    // Refused requests emit no status event.
    EXPECT_TRUE(statuses().empty());

    // A cancel with nothing running doesn't touch the next install.
    EXPECT_EQ(invoke("builds_cancel")["ok"], nullptr);
    EXPECT_EQ(invoke("builds_install", kInstall)["ok"], nullptr);
    // Waits for a report with the dotted version, so the install is known to be running before the
    // next checks.
    ASSERT_TRUE(events_->wait_for([](const std::vector<Event>& e) {
        for (const auto& ev : e)
            if (ev.name == "builds://status" && ev.data["version"] == "0.650.1.6500") return true;
        return false;
    }));
    const Json working = status();
    EXPECT_EQ(working["state"], "working");

    Json busy = invoke("builds_install", R"({"version":"0.640.0.1","hash":"version-1111111111111111"})");
    EXPECT_EQ(busy["err"]["code"], "builds.busy");
    EXPECT_EQ(busy["err"]["title"], "Already downloading a Roblox version");
    Json switching = invoke("builds_use_latest");
    EXPECT_EQ(switching["err"]["title"], "A Roblox version is still downloading");
    // Dismiss while working still answers ok and leaves the running install's status as it was.
    EXPECT_EQ(invoke("builds_dismiss")["ok"], nullptr);
    EXPECT_EQ(status()["hash"], kHash);
    EXPECT_EQ(status()["state"], "working");

    // Cancel while downloading: idle, nothing left, no warning.
    EXPECT_EQ(invoke("builds_cancel")["ok"], nullptr);
    // Opened only after the cancel, so the held download resumes into an install that is already
    // cancelled.
    gate->open();
    ASSERT_TRUE(wait_until_settled()) << events_->describe();
    EXPECT_EQ(statuses().back(), Json::parse(R"({"state":"idle"})"));
    EXPECT_FALSE(fs::exists(versions() / (kHash + ".partial")));
    EXPECT_FALSE(fs::exists(versions() / kHash));
    EXPECT_EQ(log_count("Installing Roblox"), 0);
    // Passes when there is no settings file, or when it holds no pin to this build.
    EXPECT_FALSE(fs::exists(settings_file()) &&
                 Json::parse(testing::read_text(settings_file()))["roblox"]["pinnedBuild"] == kHash);
}

TEST_F(BuildsHost, FailuresEndFailedAndCanBeDismissedOrRetried) {
    struct Case {
        std::string label;
        testing::FakeBuild build;
        std::string code, what;
        std::string retried;  // the "Retrying…" message, three times
    };
    // A build whose one package answers 404.
    testing::FakeBuild missing;
    missing.hash = kHash;
    missing.packages.push_back({"RobloxApp.zip", "x", {}, 404, 0, 0, {}});
    testing::FakeBuild mismatch = testing::FakeBuildWeb::typical_build(kHash, u"0.650.1.6500");
    // A listed checksum of 32 'a' characters, which the package body doesn't match.
    mismatch.packages[1].listed_checksum = std::string(32, 'a');
    testing::FakeBuild unknown = testing::FakeBuildWeb::typical_build(kHash, u"0.650.1.6500");
    // An extra package, placed first, that the installer has no place for.
    unknown.packages.insert(unknown.packages.begin(), {"content-new.zip", "x", {}, 200, 0, 0, {}});
    testing::FakeBuild installer;
    installer.hash = kHash;
    // Only an installer executable, so the unpacked files aren't the requested version.
    installer.packages.push_back({"RobloxPlayerInstaller.exe", "exe", {}, 200, 0, 0, {}});
    testing::FakeBuild broken_once = testing::FakeBuildWeb::typical_build(kHash, u"0.650.1.6500");
    // The first package's body is broken off once; the retry is expected to succeed.
    broken_once.packages[0].break_offs = 1;
    start_host();

    const Case cases[] = {
        {"404", missing, "builds.download", "Corvyn couldn't download this Roblox version.",
         "Retrying a Roblox download: Roblox answered 404 Not Found"},
        {"checksum", mismatch, "builds.download", "Corvyn couldn't download this Roblox version.",
         "Retrying a Roblox download: the download didn't match Roblox's checksum"},
        {"unknown", unknown, "builds.unknown_package", "It contains a file Corvyn doesn't know where to put.", ""},
        {"installer", installer, "builds.wrong_version", "The downloaded files aren't Roblox 0.650.1.6500.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case registers its build under the same hash before installing it.
        cdn_.add_build(c.build);
        const size_t before = statuses().size();
        // GETs of .zip files before the install; for the unknown package none may follow, so it is
        // refused before any download.
        const int gets = web_.requests_ending_with(".zip", "GET");
        ASSERT_EQ(invoke("builds_install", kInstall)["ok"], nullptr);
        ASSERT_TRUE(wait_until_settled(before)) << events_->describe();
        Json failed = statuses().back();
        ASSERT_EQ(failed["state"], "failed") << failed.dump();
        EXPECT_EQ(failed["problem"]["code"], c.code);
        EXPECT_EQ(failed["problem"]["what"], c.what);
        if (c.code == "builds.unknown_package") {
            EXPECT_EQ(failed["problem"]["details"], "content-new.zip");
            EXPECT_EQ(web_.requests_ending_with(".zip", "GET"), gets);
        }
        if (!c.retried.empty()) {
            // The retry message is logged three times before the download is given up.
            EXPECT_EQ(log_count(c.retried), 3);
        }
        EXPECT_FALSE(fs::exists(versions() / (kHash + ".partial")));
        // builds_status keeps reporting the failure, and the next case's install starts from this
        // failed state without a dismiss.
        EXPECT_EQ(status(), failed);
    }
    // Two of the four cases fail as builds.download, so that failure line appears twice.
    EXPECT_EQ(log_count("Installing Roblox 0.650.1.6500 failed: [builds.download]"), 2);

    // Dismissed: idle. Then a body broken off once still installs.
    EXPECT_EQ(invoke("builds_dismiss")["ok"], nullptr);
    EXPECT_EQ(status(), Json::parse(R"({"state":"idle"})"));
    // The dismissal's own event may still be on its way; counting from before it
    // would take it for the next install's end.
    ASSERT_TRUE(wait_until_settled(statuses().size() - 1)) << events_->describe();
    // Also requires the newest status to be idle, so the install below starts from a settled
    // state.
    ASSERT_TRUE(events_->wait_for([](const std::vector<Event>& all) {
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->name == "builds://status") return it->data["state"] == "idle";
        return false;
    })) << events_->describe();
    cdn_.add_build(broken_once);
    const size_t before = statuses().size();
    ASSERT_EQ(invoke("builds_install", kInstall)["ok"], nullptr);
    ASSERT_TRUE(wait_until_settled(before)) << events_->describe();
    EXPECT_EQ(statuses().back(), Json::parse(R"({"state":"idle"})"));
    EXPECT_TRUE(fs::is_regular_file(versions() / kHash / "RobloxPlayerBeta.exe"));
}

TEST_F(BuildsHost, UsingRobloxsOwnCopyUnpinsAndPrunes) {
    // A pinned build and a leftover, as a former run left them.
    const fs::path pinned = versions() / kHash;
    testing::write_text(pinned / "RobloxPlayerBeta.exe", testing::player_exe(u"0.650.1.6500"));
    testing::write_text(versions() / "version-1111111111111111" / "RobloxPlayerBeta.exe", "old");
    testing::write_text(versions() / "refused.txt", "0.600.0.1");
    Json settings = {{"roblox", {{"installDir", util::path_text(pinned)}, {"pinnedBuild", kHash}}}};
    testing::write_text(settings_file(), settings.dump());
    start_host();
    // Start-up pruning removes the leftover and keeps the pinned build.
    for (int i = 0; i < 3000 && fs::exists(versions() / "version-1111111111111111"); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(versions() / "version-1111111111111111"));
    EXPECT_TRUE(fs::exists(pinned));

    Json answer = invoke("builds_use_latest");
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    // The reply carries the updated settings with both install fields cleared.
    EXPECT_EQ(answer["ok"]["roblox"]["installDir"], nullptr);
    EXPECT_EQ(answer["ok"]["roblox"]["pinnedBuild"], nullptr);
    ASSERT_TRUE(events_->wait_for([](const std::vector<Event>& e) {
        return testing::has_event(e, "roblox://detection") && testing::has_event(e, "settings://changed") &&
               testing::has_event(e, "builds://issue");
    })) << events_->describe();
    EXPECT_EQ(events_->named("builds://issue").back().data, nullptr);
    // The unpinned build is pruned in the background as well, so it is polled for again.
    for (int i = 0; i < 3000 && fs::exists(pinned); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(pinned));
    // A plain file in the cache folder isn't pruned.
    EXPECT_TRUE(fs::exists(versions() / "refused.txt"));
    EXPECT_EQ(Json::parse(testing::read_text(settings_file()))["roblox"]["pinnedBuild"], nullptr);
}

TEST_F(BuildsHost, TheListMeasuresFromTheDetectedInstallAndSaysWhenItIsPartial) {
    testing::write_text(local() / "Roblox" / "Versions" / "version-aaaaaaaaaaaaaaaa" / "RobloxPlayerBeta.exe",
                        testing::player_exe(u"0.652.0.10"));
    std::vector<testing::FakeCommit> commits;
    int n = 0;
    for (const char* version : {"0.652.0.3", "0.651.0.8", "0.651.0.9", "0.650.1.6500", "0.649.0.1", "0.647.0.2",
                                "0.646.0.1", "0.645.0.1"}) {
        // n under 10 gets one extra zero, so every hash has 16 digits after the prefix.
        std::string hash = "version-00000000000000" + std::string(n < 10 ? "0" : "") + std::to_string(n);
        commits.push_back({"c0ffee" + std::to_string(n), "WindowsPlayer \xE2\x86\x92 " + std::string(version),
                           "2024-05-01T10:00:00Z", version, hash});
        cdn_.add_build({hash, {}, 200});
        ++n;
    }
    cdn_.set_commits(commits);
    // The current record matches the install written on disk above, which the list measures from.
    cdn_.set_current("0.652.0.10", "version-aaaaaaaaaaaaaaaa");
    start_host();

    Json list = invoke("builds_list", R"({"refresh":false})")["ok"];
    // The base is the detected install's version, and the list is complete.
    EXPECT_EQ(list["base"], "0.652.0.10");
    EXPECT_EQ(list["partial"], false);
    std::vector<std::string> versions;
    for (const auto& row : list["builds"]) versions.push_back(row["version"]);
    EXPECT_EQ(versions, (std::vector<std::string>{"0.651.0.9", "0.650.1.6500", "0.649.0.1", "0.647.0.2", "0.646.0.1"}));
    // versionsBack counts the listed entries from the base, so the fifth entry shows 5.
    EXPECT_EQ(list["builds"][4]["versionsBack"], 5);
    EXPECT_EQ(list["builds"][0]["released"], "2024-05-01T10:00:00Z");
    // A list request without the refresh argument is refused.
    Json missing = invoke("builds_list", "{}");
    EXPECT_TRUE(missing.contains("err")) << missing.dump();

    // A 403 answer for the commit history makes the refreshed list partial and logs the failure
    // once.
    cdn_.set_commit_list_status(403);
    Json partial = invoke("builds_list", R"({"refresh":true})")["ok"];
    EXPECT_EQ(partial["partial"], true);
    EXPECT_TRUE(partial["builds"].empty());  // the current version is the base's own release
    EXPECT_EQ(log_count("Couldn't read the list of older Roblox versions: GitHub answered 403 Forbidden"), 1);
}

}  // namespace
}  // namespace corvyn
