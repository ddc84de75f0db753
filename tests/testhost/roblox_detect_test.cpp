// roblox_detect through the real core in corvyn-testhost, against a fixture PC: LOCALAPPDATA with
// Roblox's own and other launchers' Versions folders, an all-users program folder, a registry file
// and the Store edition's package folder.

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "support/build_paths.h"
#include "support/pe_fixture.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/json_writer.h"
#include "util/time.h"

namespace corvyn {
namespace {

namespace fs = std::filesystem;
using testing::PeVersionResource;

// The player key's clientExe marks a copy as registered. The handler key's default value, whose
// name is "", is the protocol command.
constexpr std::string_view kPlayerKey = "Software\\ROBLOX Corporation\\Environments\\roblox-player";
constexpr std::string_view kHandlerKey = "Software\\Classes\\roblox-player\\shell\\open\\command";

// Builds a time at the given day and hour of one fixed month, with optional nanoseconds, for
// setting file times and for the expected "modified" texts.
util::SysTime at(unsigned day, unsigned hour, uint32_t nanos = 0) {
    return util::from_civil({2024, 5, day, hour, 0, 0, nanos});
}

PeVersionResource fixed_only(std::array<uint16_t, 4> version) {
    PeVersionResource resource;
    resource.fixed_version = version;
    return resource;
}

// registry value: hive, key, value name, text
struct RegistryValue {
    std::string hive, key, name, text;
};

// The fixture PC. LOCALAPPDATA lies under a user's profile folder so that the redaction of shown
// paths is visible in the replies.
class DetectHost : public ::testing::Test {
protected:
    // The expected strings keep the temp root as it is, so the test refuses a root that itself
    // lies under a home folder.
    void SetUp() override {
        const std::string root = util::path_text(dir_.path());
        ASSERT_EQ(root.find("/home/"), std::string::npos) << "the fixture needs a temp folder outside /home";
        ASSERT_EQ(root.find("/Users/"), std::string::npos);
    }

    fs::path profile() const { return dir_ / "Users" / "alice"; }
    fs::path local() const { return profile() / "AppData" / "Local"; }
    fs::path program_files() const { return dir_ / "PF86"; }
    fs::path versions(std::string_view launcher) const { return local() / launcher / "Versions"; }
    // How a folder under the profile is shown once redacted.
    std::string shown(const fs::path& under_profile) const {
        // The profile part of a path is shown as "~". For example,
        // <root>/Users/<name>/AppData/Local becomes "<root>~/AppData/Local", with no separator
        // between the root and "~".
        return util::path_text(dir_.path()) + "~/" + util::path_text(under_profile.lexically_relative(profile()));
    }

    // A version folder whose player is a real PE file with this version resource, last written at
    // `modified`.
    fs::path player(const fs::path& folder, std::optional<PeVersionResource> resource, util::SysTime modified) {
        testing::write_player(folder, testing::build_pe({std::move(resource), true}));
        // Sets the player's own write time, converted from system time, and the expected
        // "modified" values come from it.
        fs::last_write_time(folder / "RobloxPlayerBeta.exe", std::chrono::file_clock::from_sys(modified));
        return folder;
    }

    void write_registry(const std::vector<RegistryValue>& values) {
        // Groups the values by hive and then by key. std::map keeps both levels sorted, and the
        // file is written as hive → key → value name → text.
        std::map<std::string, std::map<std::string, std::vector<const RegistryValue*>>> hives;
        for (const auto& v : values) hives[v.hive][v.key].push_back(&v);
        json::Writer w;
        w.begin_object();
        for (const auto& [hive, keys] : hives) {
            w.key(hive).begin_object();
            for (const auto& [key, named] : keys) {
                w.key(key).begin_object();
                for (const auto* v : named) w.key(v->name).string(v->text);
                w.end_object();
            }
            w.end_object();
        }
        w.end_object();
        testing::write_text(registry_file(), w.take());
    }

    // Rewrites the whole settings.json each time it is called, so in a loop each case replaces the
    // previous choice.
    void choose_install_dir(const std::string& folder) {
        json::Writer w;
        w.begin_object();
        w.key("roblox").begin_object();
        w.key("installDir").string(folder);
        w.end_object();
        w.end_object();
        testing::write_text(dir_ / "roaming" / "Corvyn" / "settings.json", w.take());
    }

    fs::path registry_file() const { return dir_ / "registry.json"; }

    std::map<std::string, std::string> env(bool with_program_files = true) const {
        std::map<std::string, std::string> e = {{"LOCALAPPDATA", util::path_text(local())},
                                                {"CORVYN_TESTHOST_REGISTRY", util::path_text(registry_file())}};
        // Without this variable the all-users folder is never read, and its copy drops out of the
        // list, as the third chosen-folder case shows.
        if (with_program_files) e["CORVYN_TESTHOST_PROGRAMFILES"] = util::path_text(program_files());
        return e;
    }

    // The whole Roblox side of a busy PC.
    void fill_pc() {
        auto registered = player(versions("Roblox") / "version-1111111111111111",
                                 testing::simple_version_resource(u"0, 650, 0, 870 (build)"), at(1, 10));
        testing::write_text(registered / "ClientSettings" / "ClientAppSettings.json", "{}");
        player(versions("Roblox") / "version-2222222222222222",
               testing::simple_version_resource(u"0.651.0.4410"), at(5, 9));
        // A player without a version resource gives a null version. The 250'000'000 nanoseconds
        // appear as ".250" in modified.
        player(versions("Roblox") / "version-3333333333333333", std::nullopt, at(3, 8, 250'000'000));
        // A folder without a player is not listed.
        fs::create_directories(versions("Roblox") / "version-4444444444444444");     // no player
        // A folder whose prefix is capitalised is not listed, even though it is the newest.
        player(versions("Roblox") / "Version-5555555555555555",                      // wrong prefix
               testing::simple_version_resource(u"0.699.0.1"), at(28, 0));
        // The hash has upper-case letters: the id is lower-cased while versionHash keeps the
        // folder's case.
        player(program_files() / "Roblox" / "Versions" / "version-00000000000000AA",
               fixed_only({0, 649, 1, 2}), at(20, 0));
        player(versions("Fishstrap") / "version-bbbbbbbbbbbbbbbb",
               testing::simple_version_resource(u"0.652.0.1"), at(9, 0));
        player(versions("Bloxstrap") / "version-cccccccccccccccc",
               testing::simple_version_resource(u"0.652.0.2"), at(10, 0));
        fs::create_directories(local() / "Packages" / "Microsoft.WindowsStore_8wekyb3d8bbwe");
        // This package folder makes storeAppPresent true. A lower-case spelling also counts, as a
        // later test shows.
        fs::create_directories(local() / "Packages" / "ROBLOXCORPORATION.ROBLOX_55nm5eh3cm0pr");
        // The user's handler points at another launcher under the profile. It is expected to win
        // over the machine-wide handler, with its path shown under %USERPROFILE%.
        write_registry({
            {"HKEY_CURRENT_USER", std::string(kPlayerKey), "clientExe",
             util::path_text(registered / "RobloxPlayerBeta.exe")},
            {"HKEY_CURRENT_USER", std::string(kHandlerKey), "",
             R"("C:\Users\alice\AppData\Local\Bloxstrap\Bloxstrap.exe" -player "%1")"},
            {"HKEY_LOCAL_MACHINE", std::string(kHandlerKey), "",
             R"("C:\Program Files (x86)\Roblox\Versions\version-00000000000000aa\RobloxPlayerLauncher.exe" %1)"},
        });
    }

    // The exact bytes of a command's answer.
    static std::string raw_invoke(const testing::TestHostProcess& host, const std::string& name) {
        auto c = host.client();
        c.set_read_timeout(60, 0);
        // Posts straight to the invoke endpoint with the token header and a 60-second read
        // timeout. It returns the unparsed body, so key order and escaping can be compared
        // exactly, and "" if no answer came.
        auto res = c.Post(("/invoke/" + name).c_str(), {{"X-Corvyn-Token", host.token()}}, "{}", "application/json");
        EXPECT_TRUE(res);
        return res ? res->body : "";
    }

    static json::Value detection_of(const testing::TestHostProcess& host) {
        auto answer = host.invoke("roblox_detect");
        const json::Value* ok = answer.find("ok");
        EXPECT_TRUE(ok && ok->is_object()) << json::write_compact(answer);
        // Returns an empty Value when the answer has no ok member, after recording the failure.
        return ok ? *ok : json::Value{};
    }

    static std::vector<std::string> ids(const json::Value& detection) {
        std::vector<std::string> out;
        if (const json::Value* installs = detection.find("installs"))
            for (const auto& install : installs->items) out.push_back(install.find("id")->text);
        return out;
    }

    static std::optional<std::string> text_or_null(const json::Value& record, std::string_view key) {
        const json::Value* v = record.find(key);
        EXPECT_TRUE(v) << key;
        // A missing key is recorded as a failure. Both a missing and a null value give nullopt.
        if (!v || v->is_null()) return std::nullopt;
        return v->text;
    }

    testing::TempDir dir_;
};

TEST_F(DetectHost, EveryCopyRankedWithItsVersionTheHandlerOwnerAndTheStoreEdition) {
    fill_pc();
    testing::TestHostProcess host(corvyn::testing::testhost_program(), dir_, env());

    // The registered copy comes first. The other official copies follow newest-modified first (day
    // 5 before day 3), then the all-users copy, then the other launchers' copies.
    const std::string expected =
        R"({"ok":{"installs":[)"
        R"({"id":"official:version-1111111111111111","source":"official","versionHash":"version-1111111111111111",)"
        R"("version":"0.650.0.870","location":")" + shown(versions("Roblox") / "version-1111111111111111") +
        R"(","registered":true,"managedBy":null,"modified":"2024-05-01T10:00:00Z","hasFlagsFile":true},)"
        R"({"id":"official:version-2222222222222222","source":"official","versionHash":"version-2222222222222222",)"
        R"("version":"0.651.0.4410","location":")" + shown(versions("Roblox") / "version-2222222222222222") +
        R"(","registered":false,"managedBy":null,"modified":"2024-05-05T09:00:00Z","hasFlagsFile":false},)"
        R"({"id":"official:version-3333333333333333","source":"official","versionHash":"version-3333333333333333",)"
        R"("version":null,"location":")" + shown(versions("Roblox") / "version-3333333333333333") +
        R"(","registered":false,"managedBy":null,"modified":"2024-05-03T08:00:00.250Z","hasFlagsFile":false},)"
        R"({"id":"allusers:version-00000000000000aa","source":"allUsers","versionHash":"version-00000000000000AA",)"
        R"("version":"0.649.1.2","location":")" +
        util::path_text(program_files() / "Roblox" / "Versions" / "version-00000000000000AA") +
        R"(","registered":false,"managedBy":null,"modified":"2024-05-20T00:00:00Z","hasFlagsFile":false},)"
        R"({"id":"bloxstrap:version-cccccccccccccccc","source":"bloxstrap","versionHash":"version-cccccccccccccccc",)"
        R"("version":"0.652.0.2","location":")" + shown(versions("Bloxstrap") / "version-cccccccccccccccc") +
        R"(","registered":false,"managedBy":"Bloxstrap","modified":"2024-05-10T00:00:00Z","hasFlagsFile":false},)"
        R"({"id":"fishstrap:version-bbbbbbbbbbbbbbbb","source":"fishstrap","versionHash":"version-bbbbbbbbbbbbbbbb",)"
        R"("version":"0.652.0.1","location":")" + shown(versions("Fishstrap") / "version-bbbbbbbbbbbbbbbb") +
        R"(","registered":false,"managedBy":"Fishstrap","modified":"2024-05-09T00:00:00Z","hasFlagsFile":false}],)"
        R"("preferred":"official:version-1111111111111111",)"
        R"("protocol":{"owner":"Bloxstrap","command":"\"%USERPROFILE%\\AppData\\Local\\Bloxstrap\\Bloxstrap.exe\" -player \"%1\""},)"
        R"("storeAppPresent":true,"overrideProblem":null}})";
    EXPECT_EQ(raw_invoke(host, "roblox_detect"), expected);

    // The start-up payload carries the detection made while the state was built.
    auto boot = host.invoke("bootstrap");
    const json::Value* ok = boot.find("ok");
    ASSERT_TRUE(ok && ok->find("detection"));
    // bootstrap carries the same detection. Wrapped in ok, its compact form equals the raw reply
    // byte for byte.
    EXPECT_EQ("{\"ok\":" + json::write_compact(*ok->find("detection")) + "}", expected);

    // The registered copy goes away: the next refresh no longer lists it and prefers the newest
    // of the user's other copies.
    fs::remove(versions("Roblox") / "version-1111111111111111" / "RobloxPlayerBeta.exe");
    auto after = detection_of(host);
    EXPECT_EQ(ids(after), (std::vector<std::string>{"official:version-2222222222222222",
                                                     "official:version-3333333333333333",
                                                     "allusers:version-00000000000000aa",
                                                     "bloxstrap:version-cccccccccccccccc",
                                                     "fishstrap:version-bbbbbbbbbbbbbbbb"}));
    // With the registered copy gone, the preferred copy is the first one listed, the newest
    // remaining official copy.
    EXPECT_EQ(text_or_null(after, "preferred"), "official:version-2222222222222222");
    auto rebooted = host.invoke("bootstrap");
    ASSERT_TRUE(rebooted.find("ok"));
    // After the refresh, bootstrap returns the refreshed detection, not the one made at start-up.
    EXPECT_EQ(json::write_compact(*rebooted.find("ok")->find("detection")), json::write_compact(after));
}

TEST_F(DetectHost, TheChosenFolderAndWhatItChanges) {
    fill_pc();
    struct Case {
        const char* name;
        std::optional<std::string> install_dir;
        bool with_program_files;
        std::vector<std::string> ids;
        std::optional<std::string> override_problem;
    };
    const std::string nowhere = util::path_text(profile() / "Games" / "Nowhere");
    // The folder exists but holds no player, so the override can be reported as a problem rather
    // than as a missing folder.
    fs::create_directories(nowhere);
    const Case cases[] = {
        {"a launcher's version folder, written with a trailing separator, is listed once as custom",
         util::path_text(versions("Fishstrap") / "version-bbbbbbbbbbbbbbbb") + "/", true,
         {"custom:version-bbbbbbbbbbbbbbbb", "official:version-1111111111111111", "official:version-2222222222222222",
          "official:version-3333333333333333", "allusers:version-00000000000000aa", "bloxstrap:version-cccccccccccccccc"},
         std::nullopt},
        {"a whole Versions folder gives its newest build",
         util::path_text(versions("Roblox")), true,
         {"custom:version-2222222222222222", "official:version-1111111111111111", "official:version-3333333333333333",
          "allusers:version-00000000000000aa", "bloxstrap:version-cccccccccccccccc", "fishstrap:version-bbbbbbbbbbbbbbbb"},
         std::nullopt},
        {"a folder without the player is reported and the rest still listed",
         nowhere, false,
         {"official:version-1111111111111111", "official:version-2222222222222222", "official:version-3333333333333333",
          "bloxstrap:version-cccccccccccccccc", "fishstrap:version-bbbbbbbbbbbbbbbb"},
         shown(profile() / "Games" / "Nowhere") + " doesn't contain RobloxPlayerBeta.exe."},
    };
    // fill_pc's files stay in place for every case. Each case rewrites settings.json and starts a
    // fresh host.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.install_dir) choose_install_dir(*c.install_dir);
        testing::TestHostProcess host(corvyn::testing::testhost_program(), dir_, env(c.with_program_files));
        auto detection = detection_of(host);
        EXPECT_EQ(ids(detection), c.ids);
        // In every case the preferred copy is the first one listed.
        EXPECT_EQ(text_or_null(detection, "preferred"), c.ids.front());
        EXPECT_EQ(text_or_null(detection, "overrideProblem"), c.override_problem);
        const json::Value* installs = detection.find("installs");
        ASSERT_TRUE(installs && !installs->items.empty());
        const json::Value* first = &installs->items.front();
        // A working override puts an unregistered custom copy first. A problem falls back to the
        // registered official copy.
        EXPECT_EQ(first->find("source")->text, c.override_problem ? "official" : "custom");
        EXPECT_EQ(first->find("registered")->boolean, c.override_problem.has_value());
    }
}

TEST_F(DetectHost, OnlyTheStoreEditionAndAMachineWideHandler) {
    // A lower-case package folder name still counts as the Store edition.
    fs::create_directories(local() / "Packages" / "robloxcorporation.roblox_55nm5eh3cm0pr");
    fs::create_directories(versions("Roblox") / "version-1111111111111111");  // an emptied folder
    // Only a machine-wide handler is set: its owner is given as Roblox and its command comes back
    // unredacted. The clientExe points into the emptied folder, so no copy is listed and preferred
    // is null.
    write_registry({
        {"HKEY_LOCAL_MACHINE", std::string(kHandlerKey), "",
         R"("C:\Program Files (x86)\Roblox\Versions\version-1111111111111111\RobloxPlayerBeta.exe" %1)"},
        {"HKEY_CURRENT_USER", std::string(kPlayerKey), "clientExe",
         util::path_text(versions("Roblox") / "version-1111111111111111" / "RobloxPlayerBeta.exe")},
    });
    testing::TestHostProcess host(corvyn::testing::testhost_program(), dir_, env());
    EXPECT_EQ(raw_invoke(host, "roblox_detect"),
              R"({"ok":{"installs":[],"preferred":null,"protocol":{"owner":"Roblox","command":)"
              R"("\"C:\\Program Files (x86)\\Roblox\\Versions\\version-1111111111111111\\RobloxPlayerBeta.exe\" %1"},)"
              R"("storeAppPresent":true,"overrideProblem":null}})");
}

TEST_F(DetectHost, NoRegistryValuesAndNoPackagesFolder) {
    player(versions("Roblox") / "version-1111111111111111", testing::simple_version_resource(u"0.650.0.1"), at(2, 0));
    // An empty registry file gives a null protocol. Without a Packages folder storeAppPresent is
    // false, and the only copy is not registered.
    write_registry({});
    testing::TestHostProcess host(corvyn::testing::testhost_program(), dir_, env());
    auto detection = detection_of(host);
    EXPECT_EQ(ids(detection), (std::vector<std::string>{"official:version-1111111111111111"}));
    EXPECT_FALSE(detection.find("installs")->items.front().find("registered")->boolean);
    EXPECT_TRUE(detection.find("protocol")->is_null());
    EXPECT_FALSE(detection.find("storeAppPresent")->boolean);
}

}  // namespace
}  // namespace corvyn
