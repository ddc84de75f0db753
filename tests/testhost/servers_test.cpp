// Server regions and the server scan through corvyn-testhost: RoValra on a fake web server and
// three cloud regions answering on loopback listeners of their own.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/build_paths.h"
#include "support/event_stream.h"
#include "support/fake_roblox.h"
#include "support/fake_web_server.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"
#include "util/json_writer.h"

namespace corvyn {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::err_of;
using testing::ok_of;

// Listeners on 127.0.0.(i+1) for the given regions, all on one port.
struct RegionListeners {
    explicit RegionListeners(std::vector<int> regions) {
        for (int i : regions) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(port);
            at.sin_addr.s_addr = htonl(0x7f000000u | static_cast<uint32_t>(i + 1));
            // The streamed index shows which region's address failed to bind.
            EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << i;
            EXPECT_EQ(::listen(fd, 64), 0);
            socklen_t size = sizeof at;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
            // After the first pass this keeps the same value, because later binds ask for it
            // explicitly.
            port = ntohs(at.sin_port);
            fds.push_back(fd);
        }
    }
    // Closing the sockets makes every region silent again when the owner goes away.
    ~RegionListeners() {
        for (int fd : fds) ::close(fd);
    }
    uint16_t port = 0;
    std::vector<int> fds;
};

// Counts matching lines across every file in the logs folder, so a message is found however the
// logs are split into files. A line holding the text twice still counts once, because the
// comparison adds 0 or 1.
int log_lines_with(const fs::path& logs, std::string_view text) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(logs)) {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) n += line.find(text) != std::string::npos;
    }
    return n;
}

// Three cities in the shape the datacenter list returns, with coordinates given as strings. The
// scan below expects Ashburn and London near answering regions and Tokyo near none.
constexpr const char* kCities =
    R"([{"location":{"city":"Tokyo","country":"JP","latLong":["35.68","139.69"]}},)"
    R"({"location":{"city":"Ashburn","region":"Virginia","country":"US","latLong":["39.04","-77.49"]}},)"
    R"({"location":{"city":"London","country":"GB","latLong":["51.51","-0.13"]}}])";

// Members are built in declaration order, so listeners has its port before the constructor reads
// it. They are destroyed in reverse order, so the host goes first, before the temp folder, web
// server and sockets it uses. host is optional so that it can be emplaced only after web has
// started and its base URL is known.
struct ServersHost {
    explicit ServersHost(std::vector<int> regions) : listeners(std::move(regions)) {
        web.http().Get("/apis.rovalra.com/v1/datacenters/list", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kCities, "application/json");
        });
        // Server counts always fail with 503, so any scan for a particular game fails at this
        // step.
        web.http().Get("/apis.rovalra.com/v1/servers/counts", [](const httplib::Request&, httplib::Response& res) {
            res.status = 503;
        });
        web.start();
        std::map<std::string, std::string> env = {{"CORVYN_TESTHOST_WEB", web.base_url()}};
        // With no listeners, the ping port is left out entirely rather than set to 0.
        if (!listeners.fds.empty()) env["CORVYN_TESTHOST_PING"] = std::to_string(listeners.port);
        host.emplace(corvyn::testing::testhost_program(), dir, env);
    }
    // Cache and log folders of the app inside the temp folder, used to read what the host saved
    // and logged.
    fs::path cache() const { return dir / "local" / "tovel.qem.corvyn" / "cache"; }
    fs::path logs() const { return dir / "local" / "tovel.qem.corvyn" / "logs"; }

    RegionListeners listeners;
    testing::FakeWebServer web;
    testing::TempDir dir;
    std::optional<testing::TestHostProcess> host;
};

TEST(TestHostServers, RegionsAndAScanWithThreeRegionsAnswering) {
    // Regions 0, 8 and 10 answer; every other region gets no listener.
    ServersHost s({0, 8, 10});
    auto& host = *s.host;
    // Nine labelled regions come back; the checks pin the first, the sixth and the last.
    Json regions = ok_of(host.invoke("servers_regions"));
    ASSERT_EQ(regions.size(), 9u);
    EXPECT_EQ(regions[0], Json::parse(R"({"id":"us-east","label":"NA East"})"));
    EXPECT_EQ(regions[5], Json::parse(R"({"id":"eu-east","label":"Europe East & Middle East"})"));
    EXPECT_EQ(regions[8], Json::parse(R"({"id":"africa","label":"Africa"})"));

    // A scan with no input lists cities without a game, so every row carries a server count of 0.
    auto answer = host.invoke("servers_scan", R"({"refresh":false})");
    Json rows = ok_of(answer);
    ASSERT_EQ(rows.size(), 3u) << rows.dump();
    for (const auto& row : rows) EXPECT_EQ(row["servers"], 0);
    // Key order as written on the wire.
    const std::string text = json::write_compact(*answer.find("ok"));
    // Position 1 is just after the array's opening bracket, so the first object must begin with
    // the key field.
    EXPECT_EQ(text.find(R"({"key":"city:)"), 1u) << text;
    EXPECT_NE(text.find(R"("regionLabel":)"), std::string::npos);
    EXPECT_LT(text.find(R"("countryCode")"), text.find(R"("region")"));
    EXPECT_LT(text.find(R"("ms")"), text.find(R"("measured")"));
    // Two cities on answering regions, measured; Tokyo far from all, without a fit: null, last.
    std::set<std::string> near;
    // The two measured rows come first. Their order between them is not checked, only that they
    // are Ashburn and London with a loopback ping from 1 to 99 ms.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(rows[i]["measured"], true) << rows[i];
        EXPECT_GE(rows[i]["ms"].get<int>(), 1);
        EXPECT_LT(rows[i]["ms"].get<int>(), 100);
        near.insert(rows[i]["city"].get<std::string>());
    }
    EXPECT_EQ(near, (std::set<std::string>{"Ashburn", "London"}));
    EXPECT_EQ(rows[2]["key"], "city:JP:Tokyo");
    EXPECT_EQ(rows[2]["ms"], nullptr);
    EXPECT_EQ(rows[2]["measured"], false);
    EXPECT_EQ(rows[2]["region"], "asia");

    // The city list as saved: compact, no final newline.
    std::ifstream in(s.cache() / "datacenters.json");
    std::stringstream saved;
    saved << in.rdbuf();
    // rfind at position 0 is a starts-with test: the saved list begins with London, with region
    // and country as empty strings next to the country code.
    EXPECT_EQ(saved.str().rfind(R"([{"city":"London","region":"","country":"","countryCode":"GB",)", 0), 0u) << saved.str();
    EXPECT_NE(saved.str().back(), '\n');

    // This line is logged once per ping measurement; three listeners make 3 reached regions.
    const std::string line = "Measured ping to 3 of 27 cloud regions";
    EXPECT_EQ(log_lines_with(s.logs(), line), 1);
    // refresh false reuses the earlier measurement and logs nothing new; refresh true measures
    // again.
    ok_of(host.invoke("servers_scan", R"({"refresh":false})"));
    EXPECT_EQ(log_lines_with(s.logs(), line), 1);
    ok_of(host.invoke("servers_scan", R"({"refresh":true})"));
    EXPECT_EQ(log_lines_with(s.logs(), line), 2);

    // Input that isn't a game, and a game whose counts can't be had.
    Json refused = err_of(host.invoke("servers_scan", R"({"input":"https://www.roblox.com/share?code=abc&type=Server","refresh":false})"));
    // A share link of server type is refused at input checking with a fix the user can follow.
    EXPECT_EQ(refused["code"], "invalid_input");
    EXPECT_EQ(refused["what"], "That link doesn't point at a game.");
    EXPECT_EQ(refused["fix"], "Paste a game link or a place ID.");
    // A place ID passes input checks and reaches the counts endpoint, which answers 503; the
    // message names the fake server's loopback host.
    Json counts = err_of(host.invoke("servers_scan", R"({"input":"1818","refresh":true})"));
    EXPECT_EQ(counts["code"], "servers.scan");
    EXPECT_EQ(counts["what"], "127.0.0.1 answered 503 Service Unavailable");
    // Neither failed scan measured ping, so the count stays at 2.
    EXPECT_EQ(log_lines_with(s.logs(), line), 2);
}

TEST(TestHostServers, NoRegionAnswering) {
    ServersHost s({});
    // With no listeners every test endpoint fails, and input of only spaces is treated as no game.
    Json problem = err_of(s.host->invoke("servers_scan", R"({"input":"   ","refresh":false})"));
    // The whole problem object is compared, so any added, removed or reworded field fails this
    // check.
    EXPECT_EQ(problem, Json::parse(R"({"actions":[{"kind":"retry"},{"kind":"openLogs"}],"code":"servers.scan",)"
                                   R"("details":null,"fix":"Check your connection and try again in a minute.",)"
                                   R"("title":"Couldn't check server locations",)"
                                   R"("what":"Corvyn couldn't reach any of the test endpoints. Check your internet connection.",)"
                                   R"("why":"Server locations come from RoValra's public database, and ping is measured over the internet."})"));
}

TEST(TestHostServers, ALaunchPicksAServerOrSaysWhyNot) {
    const std::string open = "0a1b2c3d-0000-4000-8000-00000000000a";
    const std::string full = "0a1b2c3d-0000-4000-8000-00000000000b";
    const std::string with_open = R"({"data":[{"id":")" + open + R"(","playing":7,"maxPlayers":10},{"id":")" + full +
                                  R"(","playing":10,"maxPlayers":10}],"nextPageCursor":null})";
    const std::string all_full = R"({"data":[{"id":")" + full + R"(","playing":10,"maxPlayers":10}],"nextPageCursor":null})";
    // Each case seeds one servers setting and one public server list. It then expects the status
    // step shown while searching, the start of the notice, and whether the launch joined a
    // specific server.
    const struct {
        const char* name;
        std::string servers;      // the settings' servers section
        std::string public_list;  // Roblox's public servers of the place
        std::string step;
        std::string notice_start;  // the notice, up to the ping where there is one
        bool joined;
    } cases[] = {
        {"lowest ping", R"({"pick":"lowestPing"})", with_open, "Finding the lowest-ping server",
         "Joining a server in London (about ", true},
        {"a region without servers", R"({"pick":"region","region":"oceania"})", with_open,
         "Finding a server in Oceania",
         "No servers in Oceania right now, so Corvyn picked the lowest-ping one: London (about ", true},
        {"nothing open", R"({"pick":"lowestPing"})", all_full, "Finding the lowest-ping server",
         "Corvyn couldn't pick a server (no open server could be confirmed near you right now), so Roblox chose "
         "one as usual.",
         false},
    };
    // Every case gets its own fake Roblox install, listeners, web server and temp folder, so
    // nothing carries over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeRoblox roblox;
        const fs::path folder = roblox.install_player();
        const fs::path player = folder / "RobloxPlayerBeta.exe";
        RegionListeners listeners({0, 8, 10});
        testing::FakeWebServer web;
        web.http().Get("/apis.rovalra.com/v1/datacenters/list", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kCities, "application/json");
        });
        web.http().Get("/apis.rovalra.com/v1/servers/counts", [](const httplib::Request&, httplib::Response& res) {
            // The counts name only London, with two servers, so London is the only city asked for
            // its servers and oceania has none.
            res.set_content(R"({"counts":{"detailed_regions":{"eu":{"cities":{"London":2}}}}})", "application/json");
        });
        // The region endpoint lists both servers in London; the public list then decides which one
        // is open. In with_open, the open server has 7 of 10 players and the full one 10 of 10.
        web.http().Get("/apis.rovalra.com/v1/servers/region", [&](const httplib::Request& req, httplib::Response& res) {
            EXPECT_EQ(req.get_param_value("city"), "London");
            res.set_content(R"({"servers":[{"server_id":")" + open + R"(","ip_address":"10.1.2.3"},)"
                            R"({"server_id":")" + full + R"(","ip_address":"10.1.2.4"}]})",
                            "application/json");
        });
        web.http().Get("/games.roblox.com/v1/games/1818/servers/Public", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(c.public_list, "application/json");
        });
        web.start();
        testing::TempDir dir;
        fs::create_directories(dir / "roaming" / "Corvyn");
        // The servers section is written to the settings file before the host starts, so it is
        // read at start-up.
        std::ofstream(dir / "roaming" / "Corvyn" / "settings.json") << R"({"servers":)" + c.servers + "}";
        testing::TestHostProcess host(corvyn::testing::testhost_program(), dir,
                                      {{"LOCALAPPDATA", roblox.local_app_data().string()},
                                       {"CORVYN_TESTHOST_WEB", web.base_url()},
                                       {"CORVYN_TESTHOST_PING", std::to_string(listeners.port)},
                                       {"CORVYN_TESTHOST_PROCESSES_UNDER", roblox.local_app_data().string()}});
        // Confirms that the seeded pick was loaded rather than replaced by a default.
        ASSERT_EQ(ok_of(host.invoke("bootstrap"))["settings"]["servers"]["pick"], Json::parse(c.servers)["pick"]);
        // The stream opens before the launch, so the preparing status event can't be missed.
        testing::EventStream events(host);
        ASSERT_EQ(ok_of(host.invoke("roblox_launch", R"({"input":"1818"})")), Json());
        // Waits for the fake player to start; its pid is killed at the end of the case so that it
        // doesn't outlive it.
        auto run = roblox.wait_for_run(player);
        ASSERT_TRUE(run);
        // A joined launch adds the open server's id; otherwise the link carries only the place.
        const std::string link = "roblox://placeId=1818" + (c.joined ? "&gameInstanceId=" + open : "");
        EXPECT_EQ((*run)["arguments"], Json::array({link}));
        Json notices = ok_of(host.invoke("notices_take"));
        ASSERT_EQ(notices.size(), 1u) << notices.dump();
        // The ping value varies, so a joined notice is checked only by its start and its closing "
        // ms).". The notice without a join has no ping and must match in full.
        EXPECT_EQ(notices[0].get<std::string>().rfind(c.notice_start, 0), 0u) << notices;
        if (c.joined)
            EXPECT_TRUE(notices[0].get<std::string>().ends_with(" ms).")) << notices;
        else
            EXPECT_EQ(notices[0], c.notice_start);
        // The step shown while the server is looked for.
        EXPECT_TRUE(events.wait_for(
            [&](const auto& e) {
                return std::any_of(e.begin(), e.end(), [&](const auto& x) {
                    return x.name == "launch://status" && x.data == Json{{"state", "preparing"}, {"step", c.step}};
                });
            },
            std::chrono::seconds(10)))
            << events.describe();
        ::kill((*run)["pid"].get<int>(), SIGKILL);
    }
}

}  // namespace
}  // namespace corvyn
