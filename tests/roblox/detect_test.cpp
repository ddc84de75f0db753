/*
 * Tests the Roblox install detector against a throwaway directory tree and an in-memory registry.
 * The DetectTest fixture lays out a fake LOCALAPPDATA and Program Files (x86) under a temp dir,
 * writes minimal PE player executables with chosen version resources and write times, and can
 * register one player in the registry. Each test then calls detect_roblox_installs with the
 * fixture's RobloxRoots and an optional chosen folder. It checks the ordered install ids, the
 * preferred id, the link handler and the JSON from serialize_detection. Later tests cover reading
 * versions from the executable, handler ownership, find_preferred_install, read_install_at_folder
 * and refresh_detection with its holder and event sink.
 */
#include "roblox/detect.h"

#include <gtest/gtest.h>

#include "core/redact.h"
#include "support/memory_registry.h"
#include "support/pe_fixture.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace corvyn::roblox {
namespace {

namespace fs = std::filesystem;
using platform::PathStyle;
using platform::RegistryHive;
using testing::MemoryRegistry;

// The clientExe value under this current-user key marks which player is registered;
// register_player writes it, and the Windows-rules test writes an altered path to it directly.
constexpr std::string_view kPlayerKey = "Software\\ROBLOX Corporation\\Environments\\roblox-player";
// The default value of this key is the link-handler command; TheLinkHandlerOwner shows the
// current-user hive wins over the local-machine hive when both are set.
constexpr std::string_view kHandlerKey = "Software\\Classes\\roblox-player\\shell\\open\\command";

// Only the order of these times matters to the ranking tests, so the day number alone decides
// which build is newer; at(1, 10) is the value InstallRecordAndItsJson expects to serialize with a
// 10:00:00Z time.
util::SysTime at(int day, unsigned hour = 12) {
    return util::from_civil({2024, 5, static_cast<unsigned>(day), hour, 0, 0, 0});
}

// A fixture PC: LOCALAPPDATA, Program Files (x86) and a registry.
class DetectTest : public ::testing::Test {
protected:
    fs::path local() const { return dir_ / "Local"; }
    fs::path program_files() const { return dir_ / "PF86"; }
    fs::path user_versions() const { return local() / "Roblox" / "Versions"; }

    // Copies the registry_ pointer as it is at call time, so tests that swap registry_ must call
    // roots() afterwards; with_program_files false leaves program_files_x86 unset, which removes
    // only the all-users scan.
    RobloxRoots roots(PathStyle style = PathStyle::Posix, bool with_program_files = true) const {
        RobloxRoots r;
        r.local_app_data = local();
        if (with_program_files) r.program_files_x86 = program_files();
        r.registry = registry_;
        r.path_style = style;
        return r;
    }

    // A folder with a player whose FileVersion is `file_version`, last written at `modified`.
    fs::path player(const fs::path& folder, util::SysTime modified,
                    std::u16string file_version = u"0, 650, 0, 870") {
        testing::write_player(folder, testing::build_pe({testing::simple_version_resource(file_version), true}));
        // The write time is set after writing, because writing stamps the current time and the
        // ranking compares these times.
        fs::last_write_time(folder / kPlayerExe, std::chrono::file_clock::from_sys(modified));
        return folder;
    }

    void register_player(const fs::path& folder) {
        registry_->set(RegistryHive::CurrentUser, kPlayerKey, "clientExe",
                       util::path_text(folder / kPlayerExe));
    }

    // Keeps the detector's order, so comparing these vectors checks ranking as well as membership.
    static std::vector<std::string> ids(const Detection& d) {
        std::vector<std::string> out;
        for (const auto& i : d.installs) out.push_back(i.id);
        return out;
    }

    testing::TempDir dir_;
    // A fresh registry per fixture; tests that need a clean one mid-test replace the pointer
    // rather than clearing entries.
    std::shared_ptr<MemoryRegistry> registry_ = std::make_shared<MemoryRegistry>();
};

// With no player anywhere, the handler command and the store package folder are still reported,
// and preferred is null.
TEST_F(DetectTest, NothingInstalledStillReportsTheHandlerAndTheStoreEdition) {
    registry_->set(RegistryHive::CurrentUser, kHandlerKey, "",
                   "\"C:\\Roblox\\RobloxPlayerLauncher.exe\" %1");
    fs::create_directories(local() / "Packages" / "robloxcorporation.roblox_55nm5eh3cm0pr");
    auto d = detect_roblox_installs(roots(), std::nullopt);
    EXPECT_EQ(serialize_detection(d),
              R"({"installs":[],"preferred":null,"protocol":{"owner":"Roblox","command":)"
              R"("\"C:\\Roblox\\RobloxPlayerLauncher.exe\" %1"},"storeAppPresent":true,"overrideProblem":null})");

    // An empty registry removes the handler, so protocol must come back empty.
    registry_ = std::make_shared<MemoryRegistry>();
    fs::remove_all(local() / "Packages");
    fs::create_directories(local() / "Packages" / "Microsoft.Something_8wekyb3d8bbwe");
    // Neither folder is accepted as the store package, even though the upper-case one folds to a
    // name starting with the accepted package's prefix, so a case-folded prefix match is not
    // enough.
    fs::create_directories(local() / "Packages" / "ROBLOXCORPORATION.ROBLOXAPP_1");
    auto none = detect_roblox_installs(roots(), std::nullopt);
    EXPECT_EQ(none.protocol, std::nullopt);
    EXPECT_FALSE(none.store_app_present);
}

TEST_F(DetectTest, InstallRecordAndItsJson) {
    // The folder name is upper case and the FileVersion carries a trailing note, to show the id
    // lower-cases the name while versionHash keeps it and version strips the note to dotted form.
    auto folder = player(user_versions() / "version-0123456789ABCDEF", at(1, 10), u"0, 650, 0, 870 (build)");
    // An empty settings file is enough to make hasFlagsFile true.
    testing::write_text(client_app_settings_path(folder), "{}");
    register_player(folder);
    auto d = detect_roblox_installs(roots(), std::nullopt);
    ASSERT_EQ(d.installs.size(), 1u);
    const auto& install = d.installs[0];
    EXPECT_EQ(install.dir, folder);
    EXPECT_EQ(d.preferred, "official:version-0123456789abcdef");
    EXPECT_EQ(serialize_detection(d),
              R"({"installs":[{"id":"official:version-0123456789abcdef","source":"official",)"
              R"("versionHash":"version-0123456789ABCDEF","version":"0.650.0.870","location":")" +
                  core::redact_path_text(folder) +
                  R"(","registered":true,"managedBy":null,"modified":"2024-05-01T10:00:00Z",)"
                  R"("hasFlagsFile":true}],"preferred":"official:version-0123456789abcdef",)"
                  R"("protocol":null,"storeAppPresent":false,"overrideProblem":null})");
}

// Expected order: the registered build first, then the other per-user builds newest first, then
// all-users, then the two managed launcher folders; source outranks time, since both managed
// builds are newer than every official one.
TEST_F(DetectTest, RankedAcrossEverySourceAndDeduplicated) {
    player(user_versions() / "version-registered", at(1));
    player(user_versions() / "version-newer", at(5));
    player(user_versions() / "version-older", at(2));
    player(program_files() / "Roblox" / "Versions" / "version-allusers", at(9));
    player(local() / "Fishstrap" / "Versions" / "version-fish", at(20));
    player(local() / "Bloxstrap" / "Versions" / "version-blox", at(10));
    // This folder holds a valid player with the newest time yet never appears, so only folders
    // named in the version- form are scanned.
    fs::create_directories(user_versions() / "not-a-version");  // wrong name: ignored
    player(user_versions() / "not-a-version", at(25));
    register_player(user_versions() / "version-registered");

    auto d = detect_roblox_installs(roots(), std::nullopt);
    EXPECT_EQ(ids(d), (std::vector<std::string>{"official:version-registered", "official:version-newer",
                                                 "official:version-older", "allusers:version-allusers",
                                                 "fishstrap:version-fish", "bloxstrap:version-blox"}));
    EXPECT_EQ(d.preferred, "official:version-registered");
    EXPECT_TRUE(d.installs[0].registered);
    EXPECT_FALSE(d.installs[1].registered);
    EXPECT_EQ(d.installs[3].source, InstallSource::AllUsers);
    EXPECT_EQ(d.installs[4].managed_by, "Fishstrap");
    EXPECT_EQ(d.installs[5].managed_by, "Bloxstrap");

    // Without Program Files (x86) only the all-users copy disappears.
    auto without = detect_roblox_installs(roots(PathStyle::Posix, false), std::nullopt);
    EXPECT_EQ(ids(without), (std::vector<std::string>{"official:version-registered", "official:version-newer",
                                                       "official:version-older", "fishstrap:version-fish",
                                                       "bloxstrap:version-blox"}));

    // A Versions folder as the chosen folder: its newest build becomes the custom install.
    auto chosen = detect_roblox_installs(roots(), local() / "Fishstrap" / "Versions");
    ASSERT_FALSE(chosen.installs.empty());
    EXPECT_EQ(chosen.installs[0].id, "custom:version-fish");
    EXPECT_EQ(chosen.preferred, "custom:version-fish");
    EXPECT_EQ(chosen.installs.size(), 6u);  // the Fishstrap folder is listed once, as custom
}

TEST_F(DetectTest, AChosenVersionFolderIsListedOnceAsCustom) {
    auto own = player(user_versions() / "version-own", at(1));
    player(user_versions() / "version-later", at(3));
    // The same folder with a trailing separator must match too, even under Posix rules.
    for (fs::path text : {own, fs::path(util::path_text(own) + "/")}) {
        auto d = detect_roblox_installs(roots(), text);
        EXPECT_EQ(ids(d), (std::vector<std::string>{"custom:version-own", "official:version-later"})) << text;
        EXPECT_EQ(d.installs[0].source, InstallSource::Custom);
        EXPECT_EQ(d.override_problem, std::nullopt);
    }
    // An empty setting is no chosen folder.
    EXPECT_EQ(ids(detect_roblox_installs(roots(), fs::path())),
              (std::vector<std::string>{"official:version-later", "official:version-own"}));
}

// A chosen folder without the player is reported in override_problem with a redacted path, while
// detection carries on and preferred falls back to the registered build.
TEST_F(DetectTest, AChosenFolderWithoutThePlayerIsReportedAndTheRestStillListed) {
    player(user_versions() / "version-a", at(1));
    player(user_versions() / "version-b", at(2));
    register_player(user_versions() / "version-a");
    fs::create_directories(dir_ / "Empty");
    auto d = detect_roblox_installs(roots(), dir_ / "Empty");
    EXPECT_EQ(d.override_problem,
              core::redact_path_text(dir_ / "Empty") + " doesn't contain RobloxPlayerBeta.exe.");
    EXPECT_EQ(d.preferred, "official:version-a");
    EXPECT_EQ(d.installs.size(), 2u);
}

// A registered player outside any Versions folder is still listed once, with its id taken from the
// lower-cased folder name.
TEST_F(DetectTest, ARegisteredPlayerElsewhereIsListedOnce) {
    auto games = player(dir_ / "Games" / "Roblox", at(1));
    player(user_versions() / "version-new", at(5));
    register_player(games);
    auto d = detect_roblox_installs(roots(), std::nullopt);
    EXPECT_EQ(ids(d), (std::vector<std::string>{"official:roblox", "official:version-new"}));
    EXPECT_TRUE(d.installs[0].registered);
    EXPECT_EQ(d.installs[0].dir, games);
}

TEST_F(DetectTest, WindowsRulesFoldCaseAndTrailingSeparatorsForTheRegisteredTest) {
    // Roblox registered the folder with other letter case and a trailing separator; under
    // Windows rules that is the scanned folder, so it is registered and listed once.
    player(user_versions() / "version-abc", at(1));
    player(user_versions() / "version-zzz", at(9));
    // The registered path differs from the scanned folder only in letter case.
    registry_->set(RegistryHive::CurrentUser, kPlayerKey, "clientExe",
                   util::path_text(user_versions()) + "/VERSION-ABC/RobloxPlayerBeta.exe");
    auto windows = detect_roblox_installs(roots(PathStyle::Windows), std::nullopt);
    EXPECT_EQ(ids(windows), (std::vector<std::string>{"official:version-abc", "official:version-zzz"}));
    EXPECT_TRUE(windows.installs[0].registered);

    // Under Posix rules the paths don't match, so abc is unregistered and ranks by time after zzz.
    auto posix = detect_roblox_installs(roots(PathStyle::Posix), std::nullopt);
    EXPECT_EQ(ids(posix), (std::vector<std::string>{"official:version-zzz", "official:version-abc"}));
    EXPECT_FALSE(posix.installs[1].registered);

    // A chosen folder with a trailing separator is the scanned folder.
    auto chosen = detect_roblox_installs(roots(PathStyle::Windows), fs::path(util::path_text(user_versions() / "version-zzz") + "/"));
    EXPECT_EQ(ids(chosen), (std::vector<std::string>{"custom:version-zzz", "official:version-abc"}));
}

// An empty folder, a directory named like the player and a plain file named like a version folder
// are all skipped.
TEST_F(DetectTest, OnlyAFolderWithThePlayerFileIsAnInstall) {
    fs::create_directories(user_versions() / "version-empty");
    fs::create_directories(user_versions() / "version-dir" / kPlayerExe);
    testing::write_text(user_versions() / "version-file", "not a folder");
    player(user_versions() / "version-real", at(1));
    EXPECT_EQ(ids(detect_roblox_installs(roots(), std::nullopt)),
              (std::vector<std::string>{"official:version-real"}));
}

TEST_F(DetectTest, VersionsFromTheExecutable) {
    struct Case {
        const char* name;
        std::optional<testing::PeVersionResource> resource;
        std::optional<std::string> version;
    };
    testing::PeVersionResource several;
    several.translations = {{0x0407, 0x04E4}, {0x0409, 0x04B0}};
    several.string_tables = {{"040704E4", {{"FileVersion", u"1.2.3"}}},
                             {"040904B0", {{"FileVersion", u" 0.640.1.99 "}}}};
    several.fixed_version = std::array<uint16_t, 4>{9, 9, 9, 9};
    testing::PeVersionResource fixed_only;
    fixed_only.fixed_version = std::array<uint16_t, 4>{0, 651, 2, 777};
    testing::PeVersionResource unparsable = testing::simple_version_resource(u"latest");
    const Case cases[] = {
        {"comma form with a note", testing::simple_version_resource(u"0, 650, 0, 870 (build)"), "0.650.0.870"},
        {"first parsable translation", several, "0.640.1.99"},
        {"fixed information only", fixed_only, "0.651.2.777"},
        {"nothing parses and no fixed information", unparsable, std::nullopt},
        {"no version resource", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto folder = dir_ / "case";
        // The same folder is reused, so it is removed first to keep one case's player from leaking
        // into the next.
        fs::remove_all(folder);
        testing::write_player(folder, testing::build_pe({c.resource, true}));
        auto install = read_install_record(folder, InstallSource::Custom, false);
        ASSERT_TRUE(install) << c.name;
        EXPECT_EQ(install->version, c.version) << c.name;
    }
    // A player that isn't a PE file at all.
    testing::write_player(dir_ / "junk", "MZ not really");
    EXPECT_EQ(read_install_record(dir_ / "junk", InstallSource::Custom, false)->version, std::nullopt);
}

TEST_F(DetectTest, TheLinkHandlerOwner) {
    struct Case {
        std::optional<std::string> current_user, machine;
        std::optional<std::string> owner;
    };
    // The owner comes from the executable path, not the arguments, and the match ignores letter
    // case; the current-user command wins even when the machine hive names another program; the
    // installer and the player both count as Roblox, anything else as Other, and the machine value
    // is used only when the current-user one is absent.
    const Case cases[] = {
        {"\"C:\\Corvyn\\Corvyn.exe\" --bloxstrap.exe %1", std::nullopt, "Corvyn"},
        {"C:\\Fishstrap\\FISHSTRAP.EXE -player %1", "C:\\Corvyn\\corvyn.exe", "Fishstrap"},
        {"C:\\B\\Bloxstrap.exe", std::nullopt, "Bloxstrap"},
        {"C:\\R\\RobloxPlayerInstaller.exe", std::nullopt, "Roblox"},
        {"C:\\R\\RobloxPlayerBeta.exe", std::nullopt, "Roblox"},
        {"C:\\other.exe %1", std::nullopt, "Other"},
        {std::nullopt, "C:\\Fishstrap\\Fishstrap.exe", "Fishstrap"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        registry_ = std::make_shared<MemoryRegistry>();
        if (c.current_user) registry_->set(RegistryHive::CurrentUser, kHandlerKey, "", *c.current_user);
        if (c.machine) registry_->set(RegistryHive::LocalMachine, kHandlerKey, "", *c.machine);
        auto d = detect_roblox_installs(roots(), std::nullopt);
        ASSERT_EQ(d.protocol.has_value(), c.owner.has_value());
        if (!c.owner) continue;
        EXPECT_EQ(d.protocol->owner, *c.owner) << c.current_user.value_or("-");
        // The reported command is the raw registry text passed through core::redact.
        EXPECT_EQ(d.protocol->command, core::redact(c.current_user ? *c.current_user : *c.machine));
    }
}

// The all-users build stays ahead although the managed one is many days newer, so source decides
// before time.
TEST_F(DetectTest, FishstrapRanksBelowAllUsersEvenWhenNewer) {
    player(program_files() / "Roblox" / "Versions" / "version-old", at(1));
    player(local() / "Fishstrap" / "Versions" / "version-new", at(30));
    auto d = detect_roblox_installs(roots(), std::nullopt);
    EXPECT_EQ(ids(d), (std::vector<std::string>{"allusers:version-old", "fishstrap:version-new"}));
}

// The lookup goes by id alone, whether or not modified is set, and gives nullptr for an unknown or
// unset preferred id.
TEST_F(DetectTest, FindPreferredInstallMatchesTheIdExactly) {
    RobloxInstall with_time, without_time;
    with_time.id = "a";
    with_time.modified = at(1);
    without_time.id = "b";
    Detection d;
    d.installs = {without_time, with_time};
    d.preferred = "b";
    EXPECT_EQ(find_preferred_install(d)->id, "b");
    d.preferred = "zzz";
    EXPECT_EQ(find_preferred_install(d), nullptr);
    d.preferred.reset();
    EXPECT_EQ(find_preferred_install(d), nullptr);
}

// The build with the latest time (day 7) wins, whatever its name or creation order.
TEST_F(DetectTest, ReadInstallAtFolderPicksTheNewestInside) {
    player(dir_ / "Mine" / "version-1", at(3));
    player(dir_ / "Mine" / "version-2", at(7));
    player(dir_ / "Mine" / "version-3", at(5));
    auto install = read_install_at_folder(dir_ / "Mine");
    ASSERT_TRUE(install);
    EXPECT_EQ(install->id, "custom:version-2");
    EXPECT_EQ(install->source, InstallSource::Custom);
    auto none = read_install_at_folder(dir_ / "Nowhere");
    ASSERT_FALSE(none);
    // A missing folder gives an error naming its redacted path rather than throwing.
    EXPECT_EQ(none.error(), core::redact_path_text(dir_ / "Nowhere") + " doesn't contain RobloxPlayerBeta.exe.");
    // The filesystem root holds no player, so no record is made.
    EXPECT_FALSE(read_install_record("/", InstallSource::Custom, false));
}

TEST_F(DetectTest, RefreshStoresEmitsAndAnswersTheCurrentInstall) {
    player(user_versions() / "version-a", at(1));
    DetectionHolder holder;
    testing::RecordingEventSink events;
    EXPECT_EQ(current_roblox_install(holder), std::nullopt);
    auto d = refresh_detection(roots(), std::nullopt, holder, events);
    EXPECT_EQ(holder.get(), d);
    auto sent = events.named("roblox://detection");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, serialize_detection(d));
    auto current = current_roblox_install(holder);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->id, "official:version-a");
    EXPECT_EQ(current->dir, user_versions() / "version-a");
}

}  // namespace
}  // namespace corvyn::roblox
