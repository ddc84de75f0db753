#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/event_stream.h"
#include "support/fake_update_feed.h"
#include "support/minisign_tool.h"
#include "support/closed_port.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"
#include "util/json.h"
#include "util/json_writer.h"
#include "util/time.h"

namespace corvyn {
namespace {

using namespace std::chrono_literals;
using testing::FakeUpdateFeed;
using testing::MinisignTool;

// User-facing texts the host must report word for word. The failed() states and the refusal
// problem below compare against them.
constexpr std::string_view kSignatureMessage =
    "The downloaded update's signature didn't match Corvyn's key, so it was not installed.";
constexpr std::string_view kNetworkMessage = "Couldn't reach the update server. Check your internet connection.";
constexpr std::string_view kNothingMessage = "No update information is published for this channel yet.";
constexpr std::string_view kUnusableMessage = "The update server sent something Corvyn couldn't use.";
// The content of the program file before any install; finding it unchanged proves a refused
// install touched nothing.
constexpr std::string_view kProgram = "the running build\n";

// The expected state of a failed check or install: only a state and a message.
nlohmann::json failed(std::string_view message) { return {{"state", "failed"}, {"message", message}}; }

// The exact state a check reports for the 0.4.0 offer. The date is compared as text, in the form
// the host reports it.
nlohmann::json available_040() {
    return {{"state", "available"},
            {"version", "0.4.0"},
            {"notes", "Faster starts."},
            {"date", "2025-03-01 9:05:00.0 +00:00:00"}};
}

using testing::ClosedPort;

// When key is empty, CORVYN_TESTHOST_UPDATER_PUBKEY is left out entirely, so the host runs with no
// updater key.
std::map<std::string, std::string> host_env(const testing::TempDir& dir, const std::string& web,
                                            std::optional<std::string> key) {
    std::map<std::string, std::string> env{{"CORVYN_TESTHOST_WEB", web},
                                           {"CORVYN_TESTHOST_PROGRAM", (dir / "bin/corvyn").string()}};
    if (key) env["CORVYN_TESTHOST_UPDATER_PUBKEY"] = *key;
    return env;
}

// The test host with the fixture program file and the update's key.
class Host : public testing::TestHostProcess {
public:
    // dir_ keeps a reference, so the TempDir must outlive the Host. The tests create it first, as
    // a fixture member or a local.
    Host(const testing::TempDir& dir, const std::string& web, std::optional<std::string> key)
        : TestHostProcess(corvyn::testing::testhost_program(), dir, host_env(dir, web, std::move(key))), dir_(dir) {}

    nlohmann::json check() const { return testing::ok_of(invoke("updates_check")); }
    // Reads the update state through bootstrap, so tests can confirm the command and bootstrap
    // agree.
    nlohmann::json bootstrap_update() const { return testing::ok_of(invoke("bootstrap"))["update"]; }
    std::filesystem::path program() const { return dir_ / "bin/corvyn"; }
    std::filesystem::path cache() const { return dir_ / "local/tovel.qem.corvyn/cache"; }
    // Any cache entry whose name starts with "update-" counts as a leftover download. The
    // error_code overload makes a missing cache read as no folder instead of throwing.
    bool has_download_folder() const {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(cache(), ec))
            if (entry.path().filename().string().starts_with("update-")) return true;
        return false;
    }
    // If the /shell request fails, the result is an empty array; otherwise it keeps only
    // operations whose op is "restart".
    nlohmann::json restarts() const {
        auto res = client().Get("/shell", httplib::Headers{{"X-Corvyn-Token", token()}});
        nlohmann::json out = nlohmann::json::array();
        if (!res) return out;
        for (const auto& op : nlohmann::json::parse(res->body))
            if (op["op"] == "restart") out.push_back(op);
        return out;
    }
    // The log lines (level, area, message) whose message begins with `prefix`.
    std::vector<std::array<std::string, 3>> log_lines(std::string_view prefix) const {
        std::vector<std::array<std::string, 3>> out;
        auto answer = invoke("logs_tail", R"({"limit":400})");
        const json::Value* ok = answer.find("ok");
        if (!ok) return out;
        for (const auto& entry : ok->items)
            if (entry.find("msg")->text.starts_with(prefix))
                out.push_back({entry.find("level")->text, entry.find("area")->text, entry.find("msg")->text});
        return out;
    }

private:
    const testing::TempDir& dir_;
};

// Works on a plain event list so the wait_for predicates can use it; update_states does the same
// on a whole EventStream.
std::vector<nlohmann::json> update_states_of(const std::vector<testing::Event>& events) {
    std::vector<nlohmann::json> out;
    for (const auto& e : events)
        if (e.name == "update://state") out.push_back(e.data);
    return out;
}

std::vector<nlohmann::json> update_states(const testing::EventStream& events) {
    return update_states_of(events.named("update://state"));
}

class UpdateThroughTheHost : public ::testing::Test {
protected:
    UpdateThroughTheHost() { dir.write("bin/corvyn", kProgram); }
    MinisignTool tool;
    testing::TempDir dir;
    FakeUpdateFeed feed;
};

// The check itself never installs, so the signature given to feed.offer here is never verified.
TEST_F(UpdateThroughTheHost, ANewerVersionIsOfferedOnTheChosenChannel) {
    feed.offer("0.4.0", "c2ln");
    Host host(dir, feed.base_url(), tool.public_key_base64());
    testing::EventStream events(host);
    EXPECT_EQ(host.bootstrap_update(), nlohmann::json({{"state", "idle"}}));
    EXPECT_EQ(host.check(), available_040());
    // Waits until two update states have arrived, then requires them in order: checking, then the
    // available offer.
    ASSERT_TRUE(events.wait_for([](const auto& e) { return update_states_of(e).size() >= 2; }, 60s))
        << events.describe();
    EXPECT_EQ(update_states(events), (std::vector<nlohmann::json>{{{"state", "checking"}}, available_040()}));
    EXPECT_EQ(host.bootstrap_update(), available_040());
    // One GET, on the default channel's feed path.
    ASSERT_EQ(feed.web.request_log().size(), 1u);
    EXPECT_EQ(feed.web.request_log()[0].method, "GET");
    EXPECT_TRUE(feed.web.request_log()[0].path.ends_with(testing::kFeedTail)) << feed.web.request_log()[0].path;

    // Switching the channel to beta makes the next check fetch the beta feed, while the default
    // feed path stays at a single request.
    ASSERT_TRUE(testing::ok_of(host.invoke("settings_update", R"({"patch":{"updates":{"channel":"beta"}}})")).is_object());
    EXPECT_EQ(host.check(), available_040());
    ASSERT_EQ(feed.web.request_log().size(), 2u);
    EXPECT_TRUE(feed.web.request_log()[1].path.ends_with(testing::kBetaFeedTail)) << feed.web.request_log()[1].path;
    EXPECT_EQ(feed.web.requests_ending_with(std::string(testing::kFeedTail)), 1);
}

TEST_F(UpdateThroughTheHost, TheRunningOrAnOlderVersionIsUpToDateAndAFoundUpdateStillInstalls) {
    const std::string package = "the 0.4.0 build";
    // The signature's trusted comment names 0.4.0, matching the offered version; the install at
    // the end depends on this.
    feed.offer("0.4.0", tool.sign_base64(package, testing::package_comment("0.4.0")));
    feed.set_package(package);
    Host host(dir, feed.base_url(), tool.public_key_base64());
    ASSERT_EQ(host.check(), available_040());
    // Each later offer is not newer, so the check reports upToDate with a checkedAt stamp in RFC
    // 3339 UTC ending in "Z", and bootstrap reports the same state.
    for (std::string_view version : {"0.3.8", "0.3.7"}) {
        feed.offer(version, "c2ln");
        auto state = host.check();
        EXPECT_EQ(state["state"], "upToDate") << state;
        const std::string at = state.value("checkedAt", "");
        EXPECT_TRUE(at.ends_with("Z") && util::parse_rfc3339(at)) << at;
        EXPECT_EQ(host.bootstrap_update(), state);
    }
    // Later upToDate checks don't remove the 0.4.0 found earlier: the install still succeeds and
    // the program file becomes the package.
    EXPECT_TRUE(host.invoke("updates_install").find("ok")) << json::write_compact(host.invoke("bootstrap"));
    EXPECT_EQ(testing::read_text(host.program()), package);
}

TEST_F(UpdateThroughTheHost, FeedsThatOfferNothingUsableFailTheCheck) {
    ClosedPort closed;
    struct Case {
        std::string name;
        int status;
        std::string body;
        bool unreachable = false;
        std::string_view message;
    };
    // A 404, an empty object, text that isn't JSON and a feed with no Linux platform all mean
    // nothing is published. A 500 means an unusable answer, and a closed port means the network
    // failed.
    const std::vector<Case> cases = {
        {"404", 404, "", false, kNothingMessage},
        {"an empty object", 200, "{}", false, kNothingMessage},
        {"no JSON", 200, "<html>soon</html>", false, kNothingMessage},
        {"no Linux package", 200,
         R"({"version":"0.4.0","platforms":{"windows-x86_64":{"url":"https://x/y","signature":"eA=="}}})", false,
         kNothingMessage},
        {"500", 500, "oops", false, kUnusableMessage},
        {"a closed port", 200, "", true, kNetworkMessage},
    };
    // The feed starts as a 404 until the loop sets each case's answer before its check.
    feed.set_feed(404, "");
    Host host(dir, feed.base_url(), tool.public_key_base64());
    // A second host shares the same dir but points at a port that refuses connections, for the
    // network case.
    Host unreachable(dir, closed.base(), tool.public_key_base64());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        feed.set_feed(c.status, c.body);
        const Host& h = c.unreachable ? unreachable : host;
        EXPECT_EQ(h.check(), failed(c.message));
        // A failed check is also kept as bootstrap's update state.
        EXPECT_EQ(h.bootstrap_update(), failed(c.message));
    }
    auto lines = host.log_lines("Update check failed: ");
    // Five cases use host and one uses unreachable. Each failed check logs one INFO line in area
    // "commands".
    ASSERT_EQ(lines.size(), 5u);
    for (const auto& [level, area, msg] : lines) {
        EXPECT_EQ(level, "INFO");
        EXPECT_EQ(area, "commands");
    }
    EXPECT_EQ(unreachable.log_lines("Update check failed: ").size(), 1u);
}

TEST_F(UpdateThroughTheHost, AnInstallDownloadsWithProgressReplacesTheProgramAndRestarts) {
    // Runs the whole install twice, once with a Content-Length on the package and once without.
    for (bool with_length : {true, false}) {
        SCOPED_TRACE(with_length ? "with Content-Length" : "without Content-Length");
        // The previous pass replaced the program, so it is written back before each pass.
        dir.write("bin/corvyn", kProgram);
        std::string package(700 * 1024, '\0');
        // A varied byte pattern of 700 KiB shows any corruption or truncation; for example byte 9
        // is 9*31 % 251 = 28.
        for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 31 % 251);
        feed.offer("0.4.0", tool.sign_base64(package, testing::package_comment("0.4.0")));
        feed.set_package(package, with_length);
        Host host(dir, feed.base_url(), tool.public_key_base64());
        testing::EventStream events(host);
        ASSERT_EQ(host.check(), available_040());
        // A successful install answers ok with a null payload.
        EXPECT_EQ(testing::ok_of(host.invoke("updates_install")), nlohmann::json());
        ASSERT_TRUE(events.wait_for([](const auto& e) {
            const auto states = update_states_of(e);
            return !states.empty() && states.back().value("state", "") == "installing";
        }, 60s)) << events.describe();

        auto states = update_states(events);
        // At least checking, available, two downloading states and installing.
        ASSERT_GE(states.size(), 5u);  // checking, available, 2+ downloading, installing
        uint64_t last = 0;
        size_t downloading = 0;
        // Indexes 2 up to the last state are all downloading states. downloaded must rise
        // strictly, and total equals the package size only when a length was sent; otherwise it is
        // null.
        for (size_t i = 2; i + 1 < states.size(); ++i, ++downloading) {
            ASSERT_EQ(states[i]["state"], "downloading") << states[i];
            const uint64_t now = states[i]["downloaded"];
            EXPECT_GT(now, last);
            last = now;
            if (with_length)
                EXPECT_EQ(states[i]["total"], package.size());
            else
                EXPECT_TRUE(states[i]["total"].is_null());
        }
        EXPECT_GE(downloading, 2u);
        // The final progress must account for every byte.
        EXPECT_EQ(last, package.size());
        EXPECT_EQ(states.back(), nlohmann::json({{"state", "installing"}}));

        EXPECT_EQ(testing::read_text(host.program()), package);
        // The new program is executable (0755), and bin holds only it, with no temporary file left
        // beside it.
        EXPECT_EQ(std::filesystem::status(host.program()).permissions(), std::filesystem::perms(0755));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "bin"), {}), 1);
        // The download folder in the cache is removed after the install.
        EXPECT_FALSE(host.has_download_folder());
        auto restarts = host.restarts();
        ASSERT_EQ(restarts.size(), 1u);
        // Exactly one restart is requested, of the replaced program, with no arguments.
        EXPECT_EQ(restarts[0]["program"], host.program().string());
        EXPECT_EQ(restarts[0]["args"], nlohmann::json::array());
        auto lines = host.log_lines("Update installed; restarting");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0][0], "INFO");
        EXPECT_EQ(lines[0][1], "commands");
        // After the install, bootstrap reports the 0.4.0 offer as available again.
        EXPECT_EQ(host.bootstrap_update(), available_040());
        // The exact package request count seen by the feed: one with Content-Length, two without.
        EXPECT_EQ(feed.package_requests(), with_length ? 1 : 2);
    }
}

// `states_before`: how many update states had been sent before the install.
void expect_refused(const Host& host, testing::EventStream& events, size_t states_before) {
    // Checks one refused install in full: the problem fields and actions, an unchanged program, no
    // restart, no download folder, a failed state in bootstrap and in events, and a WARN log line.
    auto answer = host.invoke("updates_install");
    const json::Value* err = answer.find("err");
    ASSERT_TRUE(err) << json::write_compact(answer);
    const nlohmann::json problem = json::to_nlohmann(*err);
    EXPECT_EQ(problem, nlohmann::json({{"code", "update.failed"},
                                       {"title", "The update didn't install"},
                                       {"what", kSignatureMessage},
                                       {"why", "Nothing was changed; Corvyn is still on the current version."},
                                       {"fix", "Try again later, or download the installer from corvyn.app/download."},
                                       {"details", nullptr},
                                       {"actions", {{{"kind", "openUrl"}, {"value", "https://corvyn.app/download"}},
                                                    {{"kind", "openLogs"}}}}}));
    EXPECT_EQ(testing::read_text(host.program()), kProgram);
    EXPECT_TRUE(host.restarts().empty());
    EXPECT_FALSE(host.has_download_folder());
    EXPECT_EQ(host.bootstrap_update(), failed(kSignatureMessage));
    // The wait needs more states than states_before, so a failed state left by an earlier case
    // can't satisfy it.
    ASSERT_TRUE(events.wait_for(
        [&](const auto& e) {
            const auto states = update_states_of(e);
            return states.size() > states_before && states.back() == failed(kSignatureMessage);
        },
        60s))
        << events.describe();
    auto lines = host.log_lines("Update failed: ");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()[0], "WARN");
    EXPECT_EQ(lines.back()[1], "commands");

    // Nothing is left to install, and saying so changes nothing.
    const size_t after = update_states(events).size();
    auto none = host.invoke("updates_install");
    ASSERT_TRUE(none.find("err")) << json::write_compact(none);
    const nlohmann::json p = json::to_nlohmann(*none.find("err"));
    EXPECT_EQ(p["code"], "update.none");
    EXPECT_EQ(p["title"], "No update to install");
    EXPECT_EQ(p["what"], "Check for updates first.");
    EXPECT_EQ(p["fix"], "Press \u201cCheck for updates\u201d.");
    EXPECT_EQ(p["why"], "");
    EXPECT_EQ(host.bootstrap_update(), failed(kSignatureMessage));
    EXPECT_EQ(update_states(events).size(), after);
}

TEST_F(UpdateThroughTheHost, PackagesWhoseSignatureDoesntHoldAreRefused) {
    const std::string package = "the 0.4.0 build";
    const std::string old_package = "the 0.3.7 build";
    MinisignTool other;
    std::string flipped = package;
    // Flips the lowest bit of byte 2, so the bytes differ by one bit from those the genuine
    // signature covers.
    flipped[2] ^= 0x01;
    // The raw signature text, not base64, so its trusted comment can be edited below. 12 is the
    // length of the replaced version text.
    const std::string good = tool.sign(package, testing::package_comment("0.4.0"));
    std::string edited = good;
    edited.replace(edited.find("corvyn 0.4.0"), 12, "corvyn 0.4.1");

    struct Case {
        std::string name;
        std::string bytes;
        std::string signature;  // Base64
    };
    // Refused cases: altered bytes, another key, a genuine older package whose signed version
    // doesn't match the offer, and an edited trusted comment.
    const std::vector<Case> cases = {
        {"a flipped byte", flipped, testing::base64_of(good)},
        {"another key", package, other.sign_base64(package, testing::package_comment("0.4.0"))},
        {"a genuine 0.3.7 offered as 0.4.0", old_package, tool.sign_base64(old_package, testing::package_comment("0.3.7"))},
        {"an edited trusted comment", package, testing::base64_of(edited)},
    };
    Host host(dir, feed.base_url(), tool.public_key_base64());
    testing::EventStream events(host);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        feed.offer("0.4.0", c.signature);
        feed.set_package(c.bytes);
        ASSERT_EQ(host.check(), available_040());
        // The current event count is passed, so each case waits for its own failed state.
        expect_refused(host, events, update_states(events).size());
    }
}

TEST_F(UpdateThroughTheHost, WithoutAKeyEveryPackageIsRefused) {
    const std::string package = "the 0.4.0 build";
    feed.offer("0.4.0", tool.sign_base64(package, testing::package_comment("0.4.0")));
    feed.set_package(package);
    // With no key, even a package correctly signed by tool is refused, with the signature message.
    Host host(dir, feed.base_url(), std::nullopt);  // a development build's empty key
    testing::EventStream events(host);
    ASSERT_EQ(host.check(), available_040());
    expect_refused(host, events, update_states(events).size());
}

TEST_F(UpdateThroughTheHost, TwoInstallsAtOnceInstallOnce) {
    // 2 << 20 is 2,097,152 bytes, large enough that both installs are in flight together.
    const std::string package(2 << 20, 'x');
    feed.offer("0.4.0", tool.sign_base64(package, testing::package_comment("0.4.0")));
    feed.set_package(package);
    Host host(dir, feed.base_url(), tool.public_key_base64());
    ASSERT_EQ(host.check(), available_040());
    auto first = std::async(std::launch::async, [&] { return host.invoke("updates_install"); });
    auto second = std::async(std::launch::async, [&] { return host.invoke("updates_install"); });
    // One call must install and the other must get update.none, with one restart and one package
    // download in all.
    std::vector<json::Value> answers{first.get(), second.get()};
    int installed = 0, none = 0;
    for (const auto& a : answers) {
        if (a.find("ok")) ++installed;
        if (const json::Value* err = a.find("err"); err && err->find("code") && err->find("code")->text == "update.none")
            ++none;
    }
    EXPECT_EQ(installed, 1);
    EXPECT_EQ(none, 1);
    EXPECT_EQ(host.restarts().size(), 1u);
    EXPECT_EQ(feed.package_requests(), 1);
}

}  // namespace
}  // namespace corvyn
