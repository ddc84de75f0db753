#include "roblox/builds.h"

#include <gtest/gtest.h>

#include <set>

#include "core/logging.h"
#include "support/file_faults.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace corvyn::roblox {
namespace {

namespace fs = std::filesystem;
using testing::FileFaults;
using testing::RecordingEventSink;
using testing::TempDir;

// A well-formed version hash used as the pinned build's folder name throughout.
const std::string kPinned = "version-00000000000000aa";

std::vector<std::string> log_messages() {
    std::vector<std::string> out;
    for (const auto& entry : core::tail_logs(100)) out.push_back(entry.msg);
    return out;
}

bool logged(std::string_view text) {
    for (const auto& msg : log_messages())
        if (msg == text) return true;
    return false;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
    return names;
}

class BuildsTest : public ::testing::Test {
protected:
    void SetUp() override { core::init_logging(logs_.path(), core::LogLevel::Info); }

    // A detection whose preferred install (the pinned build) has this version.
    void detect_version(std::optional<std::string> version) {
        RobloxInstall install;
        install.id = "custom:" + kPinned;
        install.source = InstallSource::Custom;
        install.version = std::move(version);
        Detection detection;
        detection.installs = {install};
        detection.preferred = install.id;
        detection_.set(detection);
    }

    void refuse(const std::string& version) {
        detect_version(version);
        // Notes a refusal for kPinned after making the detected install report the given version.
        note_refused_build(kPinned, detection_, cache_.path(), issue_, events_);
    }

    std::string refused_text() const { return testing::read_text(refused_versions_path(cache_.path())); }

    TempDir logs_, cache_;
    DetectionHolder detection_;
    BuildIssueHolder issue_;
    RecordingEventSink events_;
};

// A version hash is exactly "version-" in lowercase followed by sixteen lowercase hex digits.
// Uppercase hex, fifteen or seventeen digits, a non-hex 'g', an underscore separator, a capital V
// and the empty string are all rejected.
TEST(BuildsNames, VersionHashes) {
    EXPECT_TRUE(is_version_hash("version-0123456789abcdef"));
    for (const char* text : {"version-0123456789abcdeF", "version-0123456789abcde", "version-0123456789abcdef0",
                             "Version-0123456789abcdef", "version-0123456789abcdeg", "version_0123456789abcdef", ""})
        EXPECT_FALSE(is_version_hash(text)) << text;
}

// Surrounding spaces and CRLF are trimmed before parsing. Text that is not a version, a trailing
// stray byte, and an empty file all read as no version, just as a missing file does.
TEST_F(BuildsTest, RefusedFileReading) {
    EXPECT_EQ(read_refused_version(cache_.path()), std::nullopt);  // missing
    struct Case {
        std::string content;
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {" 0.650.0.1\r\n", "0.650.0.1"},
        {"0.650.0.1", "0.650.0.1"},
        {"not a version", std::nullopt},
        {"0.650.0.1\xFF", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        testing::write_text(refused_versions_path(cache_.path()), c.content);
        auto read = read_refused_version(cache_.path());
        if (c.version) {
            ASSERT_TRUE(read) << c.content;
            EXPECT_EQ(format_roblox_version(*read), *c.version);
        } else {
            EXPECT_FALSE(read) << c.content;
        }
    }
}

TEST_F(BuildsTest, RefusalsOnlyEverRaiseTheRefusedVersion) {
    refuse("0.650.0.1");
    EXPECT_EQ(refused_text(), "0.650.0.1");
    EXPECT_EQ(issue_.get(), (BuildIssue{"0.650.0.1", BuildIssueKind::Refused}));
    EXPECT_TRUE(logged("Roblox refused 0.650.0.1 when joining (error 280)"));

    refuse("0.640.0.9");
    EXPECT_EQ(refused_text(), "0.650.0.1");
    EXPECT_EQ(issue_.get(), (BuildIssue{"0.640.0.9", BuildIssueKind::Refused}));

    refuse("0.650.0.2");
    EXPECT_EQ(refused_text(), "0.650.0.2");

    auto sent = events_.named("builds://issue");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].payload, R"({"version":"0.650.0.1","kind":"refused"})");
    EXPECT_EQ(sent[2].payload, R"({"version":"0.650.0.2","kind":"refused"})");
}

TEST_F(BuildsTest, RefusingTheStoredVersionLeavesTheFileAlone) {
    refuse("0.650.0.1");
    FileFaults faults;
    // Failing the rename of refused.txt would show up as a hit if the refusal tried to write the
    // file at all.
    faults.fail(util::FileOp::Rename, "refused.txt");
    refuse("0.650.0.1");
    EXPECT_EQ(faults.hits(), 0);  // no write was even tried
    // A refusal of the version already stored skips the write but still emits its event.
    EXPECT_EQ(events_.named("builds://issue").size(), 2u);
}

// With storage full during the rename, the file is never created, yet the issue is set and a WARN
// entry explains the failed write.
TEST_F(BuildsTest, AFailedWriteStillSetsTheIssue) {
    FileFaults faults;
    faults.fail(util::FileOp::Rename, "refused.txt", util::IoKind::StorageFull);
    refuse("0.650.0.3");
    EXPECT_EQ(issue_.get(), (BuildIssue{"0.650.0.3", BuildIssueKind::Refused}));
    EXPECT_FALSE(fs::exists(refused_versions_path(cache_.path())));
    bool warned = false;
    for (const auto& entry : core::tail_logs(100))
        if (entry.level == "WARN" && entry.msg.starts_with("Couldn't remember that Roblox refused 0.650.0.3: "))
            warned = true;
    EXPECT_TRUE(warned);
}

// Both note functions do nothing in three cases: when the pin is absent or empty, when the pinned
// install's version is unknown, and when detection found nothing. No issue, event, file or log
// entry results.
TEST_F(BuildsTest, NothingHappensWithoutAPinnedBuildWithAVersion) {
    detect_version("0.650.0.1");
    for (const std::optional<std::string>& pin : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        note_refused_build(pin, detection_, cache_.path(), issue_, events_);
        note_blank_app_build(pin, detection_, issue_, events_);
    }
    detect_version(std::nullopt);  // the pinned build's version couldn't be read
    note_refused_build(kPinned, detection_, cache_.path(), issue_, events_);
    detection_.set(Detection{});   // nothing detected
    note_blank_app_build(kPinned, detection_, issue_, events_);

    EXPECT_EQ(issue_.get(), std::nullopt);
    EXPECT_TRUE(events_.events().empty());
    EXPECT_FALSE(fs::exists(refused_versions_path(cache_.path())));
    EXPECT_TRUE(log_messages().empty());
}

// A blank-app report leaves refused.txt alone. A refusal that follows replaces the issue kind, and
// the two events carry "blankApp" and then "refused".
TEST_F(BuildsTest, ABlankAppReportAndThenARefusal) {
    detect_version("0.650.0.5");
    note_blank_app_build(kPinned, detection_, issue_, events_);
    EXPECT_EQ(issue_.get(), (BuildIssue{"0.650.0.5", BuildIssueKind::BlankApp}));
    EXPECT_FALSE(fs::exists(refused_versions_path(cache_.path())));
    EXPECT_TRUE(logged("Roblox 0.650.0.5 can't start its app and will show a blank window"));
    note_refused_build(kPinned, detection_, cache_.path(), issue_, events_);
    EXPECT_EQ(issue_.get(), (BuildIssue{"0.650.0.5", BuildIssueKind::Refused}));
    auto sent = events_.named("builds://issue");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].payload, R"({"version":"0.650.0.5","kind":"blankApp"})");
}

// Clearing an issue that is already clear still emits a "null" payload each time.
TEST_F(BuildsTest, ClearingTheIssueEmitsNullEveryTime) {
    set_build_issue(issue_, events_, std::nullopt);
    set_build_issue(issue_, events_, std::nullopt);
    EXPECT_EQ(issue_.get(), std::nullopt);
    auto sent = events_.named("builds://issue");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].payload, "null");
}

// Each build lives twice, as a folder under the versions folder and as a copy under originals, and
// pruning has to remove both.
class PruneTest : public BuildsTest {
protected:
    fs::path versions() const { return versions_folder_path(cache_.path()); }
    fs::path originals() const { return cache_.path() / "originals"; }

    void build(const std::string& name) {
        testing::write_text(versions() / name / "RobloxPlayerBeta.exe", "x");
        testing::write_text(originals() / name / "content" / "fonts" / "a.ttf", "x");
    }

    PruneContext context(std::optional<std::string> pinned, std::vector<uint32_t> players = {},
                         std::optional<std::string> installing = std::nullopt) {
        PruneContext c;
        c.cache_dir = cache_.path();
        // The callbacks capture their values by copy, so the context stays valid after this helper
        // returns.
        c.roblox_player_pids = [players] { return players; };
        c.pinned_build = [pinned] { return pinned; };
        c.installing_hash = [installing] { return installing; };
        return c;
    }

    // Besides three builds, fill adds a half-downloaded ".partial" folder, refused.txt and a
    // "notes" folder, which let the tests check that non-build entries survive.
    void fill() {
        build(kPinned);
        build("version-00000000000000bb");
        build("version-00000000000000cc");
        testing::write_text(versions() / "version-00000000000000dd.partial" / "x.download", "x");
        testing::write_text(refused_versions_path(cache_.path()), "0.650.0.1");
        fs::create_directories(versions() / "notes");
    }
};

// bb, cc and the dd download are removed and each removal is logged by name; originals keep only
// the pinned build.
TEST_F(PruneTest, KeepsThePinnedBuildAndRefusedTxtAndRemovesTheRest) {
    fill();
    prune_old_builds(context(kPinned));
    EXPECT_EQ(names_in(versions()), (std::set<std::string>{kPinned, "refused.txt", "notes"}));
    EXPECT_EQ(names_in(originals()), (std::set<std::string>{kPinned}));
    EXPECT_TRUE(logged("Removed the older Roblox version-00000000000000bb"));
    EXPECT_TRUE(logged("Removed the older Roblox version-00000000000000dd.partial"));
}

TEST_F(PruneTest, WithNoPinEveryVersionEntryGoes) {
    fill();
    prune_old_builds(context(std::nullopt));
    EXPECT_EQ(names_in(versions()), (std::set<std::string>{"refused.txt", "notes"}));
    EXPECT_TRUE(names_in(originals()).empty());
}

// A single running player pid, 4242, blocks every deletion, and nothing is logged.
TEST_F(PruneTest, NothingIsDeletedWhileAPlayerRuns) {
    fill();
    auto before = names_in(versions());
    prune_old_builds(context(kPinned, {4242}));
    EXPECT_EQ(names_in(versions()), before);
    EXPECT_EQ(names_in(originals()).size(), 3u);
    EXPECT_TRUE(log_messages().empty());
}

TEST_F(PruneTest, TheRunningInstallIsLeftAlone) {
    fill();
    build("version-00000000000000ee");
    testing::write_text(versions() / "version-00000000000000ee.partial" / "x.download", "x");
    // The hash being installed protects both its finished folder and its ".partial" download.
    prune_old_builds(context(kPinned, {}, "version-00000000000000ee"));
    EXPECT_EQ(names_in(versions()), (std::set<std::string>{kPinned, "version-00000000000000ee",
                                                             "version-00000000000000ee.partial",
                                                             "refused.txt", "notes"}));
}

// The "version-file" entry is a plain file, and bb's removal is made to fail as busy. Both stay,
// two removal warnings are logged, and cc and the dd download are still removed.
TEST_F(PruneTest, AFailedRemovalIsLoggedAndTheRestGoesOn) {
    fill();
    testing::write_text(versions() / "version-file", "not a folder");
    FileFaults faults;
    faults.fail(util::FileOp::Remove, "version-00000000000000bb", util::IoKind::ResourceBusy);
    prune_old_builds(context(kPinned));
    EXPECT_EQ(names_in(versions()), (std::set<std::string>{kPinned, "version-00000000000000bb",
                                                             "version-file", "refused.txt", "notes"}));
    int warnings = 0;
    for (const auto& entry : core::tail_logs(100))
        if (entry.level == "WARN" && entry.msg.starts_with("Couldn't remove the older Roblox ")) ++warnings;
    EXPECT_EQ(warnings, 2);
}

// Without a versions folder, pruning neither creates one nor logs anything.
TEST_F(PruneTest, AMissingVersionsFolderIsQuiet) {
    prune_old_builds(context(kPinned));
    EXPECT_FALSE(fs::exists(versions()));
    EXPECT_TRUE(log_messages().empty());
}

}  // namespace
}  // namespace corvyn::roblox
