/*
 * Tests the installer that fetches a build's packages, checks them, unpacks them into a ".partial"
 * folder, renames that folder into place and then runs the pin callbacks. The first tests fix
 * which archive entry names become relative paths, which are skipped and which are refused, and
 * check that unpacking never writes outside the package folder or through an existing link. A
 * manual clock drives the progress throttle test. The install tests run install_build_thread
 * against a fake web server serving fake builds, and read the outcome from recorded status events,
 * the log tail, the files left on disk and the pin steps recorded in steps_.
 */
#include "roblox/build_install.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "core/logging.h"
#include "support/fake_build_web.h"
#include "support/file_faults.h"
#include "support/manual_clock.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/hashing.h"

namespace corvyn::roblox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::BodyPlan;
using testing::FakeBuild;
using testing::FakePackage;
using testing::ZipEntry;

// Build hash used as the folder name; the unfinished folder is this name plus ".partial".
const std::string kHash = "version-0123456789abcdef";
// Shows up as "0.650.1.6500" in status payloads and log lines.
const RobloxVersion kVersion{{0, 650, 1, 6500}};

// Time moves only by what is slept; a sleep returns at once.
class InstantClock final : public util::Clock {
public:
    // Wall and monotonic time both start from a fixed base and grow only by the total slept, so
    // they stay in step.
    util::SysTime now() const override { return util::SysTime(std::chrono::seconds(1'700'000'000)) + slept_.load(); }
    util::MonoTime monotonic() const override { return util::MonoTime(slept_.load()); }
    // Adds d to the total and counts the call without waiting or checking the stop token, so retry
    // loops run instantly while the test can still check how many waits happened and how long they
    // add up to.
    bool sleep_for(std::chrono::nanoseconds d, std::stop_token) const override {
        // An atomic duration has no fetch_add, so the sum is read, added and stored back.
        slept_ = slept_.load() + d;
        ++sleeps_;
        return true;
    }
    int sleeps() const { return sleeps_; }
    std::chrono::nanoseconds slept() const { return slept_; }

private:
    // Mutable because the Clock overrides that change them are const.
    mutable std::atomic<std::chrono::nanoseconds> slept_{std::chrono::nanoseconds(0)};
    mutable std::atomic<int> sleeps_{0};
};

// Formats the last 400 log entries as "LEVEL message", the same shape the tests compare against,
// such as "INFO Retrying…".
std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    for (const auto& entry : core::tail_logs(400)) out.push_back(entry.level + " " + entry.msg);
    return out;
}

// Counts exact matches only. The log keeps growing within a test, so callers compare counts taken
// before and after a step.
int count_lines(const std::string& line) {
    int n = 0;
    for (const auto& l : log_lines()) n += l == line;
    return n;
}

// ---- archive entry names and unpacking -------------------------------------------------------

TEST(BuildEntryPaths, NamesBecomeRelativePathsOrAreSkippedOrRefused) {
    using K = EntryPath::Kind;
    struct Case {
        std::string name;
        K kind;
        std::vector<std::string> components;
    };
    // Leading separators and "." parts are dropped, and both slash kinds separate. Names made only
    // of separators, and the empty name, are skipped. Any "..", even one that stays inside as in
    // "a/../b", a colon, a doubled leading separator followed by a name, an embedded NUL, or a
    // name left empty after dropping "." parts are refused. Note that "//" is skipped but
    // "//server/x" is refused.
    const Case cases[] = {
        {"a/b.dll", K::Path, {"a", "b.dll"}},
        {"/abs/file.dll", K::Path, {"abs", "file.dll"}},
        {"./a/./b", K::Path, {"a", "b"}},
        {"dir\\", K::Path, {"dir"}},
        {"a\\b\\c.txt", K::Path, {"a", "b", "c.txt"}},
        {"", K::Skip, {}},
        {"\\", K::Skip, {}},
        {"//", K::Skip, {}},
        {"/\\/", K::Skip, {}},
        {"../x.dll", K::Refused, {}},
        {"a/../../b", K::Refused, {}},
        {"a/../b", K::Refused, {}},
        {"C:/x", K::Refused, {}},
        {"a:b", K::Refused, {}},
        {"\\\\server\\x", K::Refused, {}},
        {"//server/x", K::Refused, {}},
        {std::string("a\0b", 3), K::Refused, {}},
        {"./.", K::Refused, {}},
    };
    for (const auto& c : cases) {
        auto path = entry_relative_path(c.name);
        EXPECT_EQ(path.kind, c.kind) << c.name;
        EXPECT_EQ(path.components, c.components) << c.name;
    }
}

// Unpacks into a folder shaped like the install's partial folder. The package download itself sits
// inside that folder, as it does during an install.
class Unpacking : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(root()); }
    fs::path root() const { return dir_ / "version-0123456789abcdef.partial"; }
    fs::path write_package(const std::vector<ZipEntry>& entries) {
        return dir_.write("version-0123456789abcdef.partial/pkg.zip.download", testing::build_zip(entries));
    }
    // folder holds the package's target folder as path parts under root(); the default puts files
    // in content/fonts.
    StepResult unpack(const fs::path& download, std::vector<std::string> folder = {"content", "fonts"}) {
        return unpack_package(download, root(), folder, cancel_);
    }
    // Every path under the temporary folder, relative to it.
    std::set<std::string> everything() const {
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
            out.insert(util::path_text(e.path().lexically_relative(dir_.path())));
        return out;
    }

    testing::TempDir dir_;
    // Shared cancel flag; setting it before unpack() makes the call end as Cancelled.
    CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(Unpacking, UnsafeNamesEndTheUnpackingAndWriteNothingOutside) {
    // Each name follows a safe entry, so the check also covers a partly unpacked archive. Every
    // pass overwrites the same download file.
    for (const std::string name : {"../x.dll", "a/../../b", "C:/x", "a:b", "\\\\server\\x"}) {
        auto download = write_package({{"first.txt", "1", false}, {name, "evil", true}});
        auto result = unpack(download);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().code, "builds.download") << name;
        // The details quote the raw entry name exactly as it appears in the archive.
        EXPECT_EQ(result.error().details, "the download has an unsafe file path: " + name);
        for (const auto& path : everything())
            EXPECT_TRUE(path.starts_with("version-0123456789abcdef.partial")) << name << ": " << path;
    }
    EXPECT_FALSE(fs::exists(dir_ / "x.dll"));
}

TEST_F(Unpacking, FoldersFilesSkippedNamesAndLinksLandAsRegularEntriesBelowThePackageFolder) {
    // Covers an absolute name made relative, a folder entry written with a backslash, two names
    // that are skipped, a larger file, and a link entry (fourth field true) whose target text is
    // "/etc/passwd".
    auto download = write_package({
        {"/abs/file.dll", "abs", true},
        {"dir\\", "", false},
        {"\\", "", false},
        {"//", "", false},
        {"sub/deep/stored.bin", std::string(10000, 's'), false},
        {"link", "/etc/passwd", false, true},
    });
    ASSERT_TRUE(unpack(download)) << "unpacking failed";
    const fs::path pkg = root() / "content" / "fonts";
    EXPECT_EQ(testing::read_text(pkg / "abs" / "file.dll"), "abs");
    // symlink_status is used so that a link to a folder would not pass as a folder.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(pkg / "dir")));
    EXPECT_EQ(testing::read_text(pkg / "sub" / "deep" / "stored.bin"), std::string(10000, 's'));
    // The link entry becomes a plain file that holds its target as text. It is never created as a
    // link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(pkg / "link")));
    EXPECT_EQ(testing::read_text(pkg / "link"), "/etc/passwd");
    // Nothing else appeared anywhere.
    EXPECT_EQ(everything(), (std::set<std::string>{
                                "version-0123456789abcdef.partial",
                                "version-0123456789abcdef.partial/pkg.zip.download",
                                "version-0123456789abcdef.partial/content",
                                "version-0123456789abcdef.partial/content/fonts",
                                "version-0123456789abcdef.partial/content/fonts/abs",
                                "version-0123456789abcdef.partial/content/fonts/abs/file.dll",
                                "version-0123456789abcdef.partial/content/fonts/dir",
                                "version-0123456789abcdef.partial/content/fonts/sub",
                                "version-0123456789abcdef.partial/content/fonts/sub/deep",
                                "version-0123456789abcdef.partial/content/fonts/sub/deep/stored.bin",
                                "version-0123456789abcdef.partial/content/fonts/link",
                            }));
}

// A folder link and a file link are placed ahead of time. Unpacking must fail rather than write
// through either one, and the outside folder must stay empty.
TEST_F(Unpacking, ALinkAlreadyInThePackageFolderIsNeverFollowed) {
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside);
    fs::create_directories(root() / "content");
    fs::create_directory_symlink(outside, root() / "content" / "fonts");
    fs::create_directories(root() / "shaders");
    // The link points at a file that doesn't exist yet, so following it would create target.txt in
    // the outside folder.
    fs::create_symlink(outside / "target.txt", root() / "shaders" / "a.txt");

    auto through_folder = unpack(write_package({{"a.txt", "data", true}}));
    ASSERT_FALSE(through_folder);
    EXPECT_EQ(through_folder.error().what, "Corvyn couldn't unpack Roblox's download.");
    // Target folder {"shaders"} puts a.txt right on the planted file link.
    auto through_file = unpack(write_package({{"a.txt", "data", true}}), {"shaders"});
    ASSERT_FALSE(through_file);
    EXPECT_EQ(through_file.error().what, "Corvyn couldn't unpack Roblox's download.");
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(Unpacking, DamagedDataAndCancelling) {
    // Stored data, so the damage reaches the checksum and not the decompressor.
    std::string bytes = testing::build_zip({{"a.txt", std::string(300, 'a'), false}});
    // Finds the stored payload in the raw archive bytes and changes one byte, so only the checksum
    // check can catch it. It fails with code "io", while a file that is not an archive at all
    // fails with "builds.download".
    auto at = bytes.find(std::string(300, 'a'));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 10] = 'b';
    auto damaged = unpack(dir_.write("version-0123456789abcdef.partial/bad.zip.download", bytes));
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().code, "io");
    EXPECT_EQ(damaged.error().what, "Corvyn couldn't unpack Roblox's download.");

    auto not_zip = unpack(dir_.write("version-0123456789abcdef.partial/junk.download", "not an archive"));
    ASSERT_FALSE(not_zip);
    EXPECT_EQ(not_zip.error().code, "builds.download");

    // Cancelling before the call counts as a normal end, not an error: the result holds
    // StepEnd::Cancelled and no file is written.
    cancel_->store(true);
    auto cancelled = unpack(write_package({{"c.txt", "c", true}}));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, StepEnd::Cancelled);
    EXPECT_FALSE(fs::exists(root() / "content" / "fonts" / "c.txt"));
}

// ---- progress -------------------------------------------------------------------------------

TEST(BuildProgress, AtMostOneReportPer120msBesidesTheFirstAndTheLast) {
    testing::ManualClock clock;
    testing::RecordingEventSink events;
    BuildsSlot slot;
    DownloadProgress progress{std::nullopt, kVersion, kHash, &slot, &events, &clock};
    struct Step {
        std::chrono::milliseconds advance;
        uint64_t done;
        bool reported;
    };
    // Trace: t=0 is sent as the first report. t=50 and t=120 are held back, since exactly 120 ms
    // is still too soon. t=121 is sent. t=240 is held back, being only 119 ms after the last
    // report. done == total is sent at once and sent again when repeated.
    const Step steps[] = {
        {0ms, 0, true},    {50ms, 10, false}, {70ms, 20, false},  // 120 ms after the first: still too soon
        {1ms, 30, true},   {119ms, 40, false}, {0ms, 100, true},  // done == total always goes out
        {0ms, 100, true},
    };
    size_t expected = 0;
    for (const auto& step : steps) {
        clock.advance(step.advance);
        report_download_progress(progress, step.done, 100);
        // reported is a bool, so it adds 1 or 0 to the expected count.
        expected += step.reported;
        ASSERT_EQ(events.named(kBuildsStatusEvent).size(), expected) << "done " << step.done;
    }
    EXPECT_EQ(events.named(kBuildsStatusEvent).back().payload,
              R"({"state":"working","version":"0.650.1.6500","hash":"version-0123456789abcdef","done":100,"total":100})");
    // The slot keeps the last working state alongside the emitted event.
    EXPECT_EQ(slot.get(), BuildsState(BuildsWorking{"0.650.1.6500", kHash, 100, 100}));
}

// ---- the install on a fake CDN -----------------------------------------------------------------

class BuildInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Logs go to this test's temporary folder, so log_lines() sees only this test's output.
        core::init_logging(logs_.path(), core::LogLevel::Info);
        web_.start();
        install_.cache_dir = cache_.path();
        install_.setup_cdn = web_.base_url();
        install_.clock = clock_;
        install_.slot = &slot_;
        install_.events = &events_;
        // Each pin callback appends a step, so tests can check the order of steps and that none
        // run on failure. save_pin records the hash and the name of the folder it was given, and
        // fails when pin_fails_ is set.
        install_.pin.save_pin = [this](const std::string& hash, const fs::path& folder) -> tl::expected<void, core::Problem> {
            steps_.push_back("save " + hash + " " + util::path_text(folder.filename()));
            if (pin_fails_) return tl::unexpected(core::problem_new("io", "Couldn't save your settings."));
            return {};
        };
        install_.pin.refresh_detection = [this] { steps_.push_back("detect"); };
        install_.pin.announce_settings = [this] { steps_.push_back("announce"); };
        install_.pin.clear_build_issue = [this] { steps_.push_back("issue"); };
        install_.pin.prune = [this] { steps_.push_back("prune"); };
    }

    // Layout: cache/roblox-versions/<hash> for a finished build and <hash>.partial while it is
    // being built.
    fs::path versions() const { return cache_ / "roblox-versions"; }
    fs::path final_folder() const { return versions() / kHash; }
    fs::path partial() const { return versions() / (kHash + ".partial"); }

    // Runs the install on the calling thread; it returns only after the final status has been
    // emitted.
    void run(const RobloxVersion& version = kVersion) { install_build_thread(install_, kHash, version, cancel_); }

    std::vector<Json> statuses() const {
        std::vector<Json> out;
        for (const auto& e : events_.named(kBuildsStatusEvent)) out.push_back(Json::parse(e.payload));
        return out;
    }
    Json last_status() const { return statuses().back(); }
    // Counts GET requests for packages, that is, paths ending in ".zip".
    int package_requests() const { return web_.requests_ending_with(".zip", "GET"); }

    // Wraps one package into a build registered under kHash.
    static FakeBuild single(FakePackage package) {
        FakeBuild build;
        build.hash = kHash;
        build.packages.push_back(std::move(package));
        return build;
    }

    testing::TempDir logs_, cache_;
    testing::FakeWebServer web_;
    testing::FakeBuildWeb cdn_{web_};
    std::shared_ptr<InstantClock> clock_ = std::make_shared<InstantClock>();
    testing::RecordingEventSink events_;
    BuildsSlot slot_;
    BuildInstall install_;
    CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::string> steps_;
    bool pin_fails_ = false;
};

// Happy path first, then a second run on the build that is already installed.
TEST_F(BuildInstallTest, ADownloadedBuildIsCheckedUnpackedMovedIntoPlaceAndPinned) {
    cdn_.add_build(testing::FakeBuildWeb::typical_build(kHash, u"0.650.1.6500"));
    run();

    EXPECT_EQ(testing::read_text(final_folder() / "AppSettings.xml"), app_settings_xml());
    EXPECT_EQ(app_settings_xml(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n\t<ContentFolder>content</ContentFolder>\n"
              "\t<BaseUrl>http://www.roblox.com</BaseUrl>\n</Settings>\n");
    EXPECT_EQ(read_folder_version(final_folder()), kVersion);
    EXPECT_EQ(testing::read_text(final_folder() / "readme.txt"), "stored as is");
    // The doubled "fonts" comes from the package's target folder content/fonts plus the archive's
    // own fonts/ entry.
    EXPECT_EQ(testing::read_text(final_folder() / "content" / "fonts" / "fonts" / "Arial.ttf"), std::string(3000, 'f'));
    EXPECT_FALSE(fs::exists(partial()));
    // Package downloads are removed once they have been unpacked.
    EXPECT_FALSE(fs::exists(final_folder() / "RobloxApp.zip.download"));
    // save_pin gets the final folder, whose name is the hash and not the .partial name, and the
    // other steps run after it in this fixed order.
    EXPECT_EQ(steps_, (std::vector<std::string>{"save " + kHash + " " + kHash, "detect", "announce", "issue", "prune"}));

    auto all = statuses();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all.front()["done"], 0);
    // The last event is the idle one, so the one before it is the final working report. Its total
    // is the sum of both package sizes.
    const Json& last_working = all[all.size() - 2];
    EXPECT_EQ(last_working["state"], "working");
    EXPECT_EQ(last_working["done"], last_working["total"]);
    const auto build = testing::FakeBuildWeb::typical_build(kHash, u"0.650.1.6500");
    EXPECT_EQ(last_working["total"].get<uint64_t>(), build.packages[0].bytes.size() + build.packages[1].bytes.size());
    EXPECT_EQ(all.back(), Json::parse(R"({"state":"idle"})"));
    EXPECT_EQ(count_lines("INFO Now using Roblox 0.650.1.6500 from Corvyn's own folder"), 1);

    // Installed already: the pin alone, no request.
    const int before = web_.requests();
    steps_.clear();
    run();
    EXPECT_EQ(web_.requests(), before);
    EXPECT_EQ(steps_.size(), 5u);
    EXPECT_EQ(last_status()["state"], "idle");
}

TEST_F(BuildInstallTest, FailuresEndFailedWithTheirProblemAndLeaveNoPartialFolder) {
    struct Case {
        std::string label;
        FakeBuild build;
        std::string code;
        std::optional<std::string> details;
        std::string what;
        int retries;        // "Retrying…" lines
        int package_gets;   // package requests made
    };
    FakePackage missing{"RobloxApp.zip", "x", {}, 404, 0, 0, {}};
    FakePackage mismatch{"RobloxApp.zip", testing::build_zip({{"a", "a", true}}), std::string(32, '0'), 200, 0, 0, {}};
    auto unmapped = testing::FakeBuildWeb::typical_build(kHash, u"0.650.1.6500");
    unmapped.packages.push_back({"content-unknown.zip", "x", {}, 200, 0, 0, {}});
    FakeBuild installer_only = single({"RobloxPlayerInstaller.exe", "exe", {}, 200, 0, 0, {}});
    auto wrong_player = testing::FakeBuildWeb::typical_build(kHash, u"0.650.1.6499");
    FakeBuild no_manifest;
    no_manifest.hash = kHash;
    no_manifest.manifest_status = 404;

    // Download failures (404 and checksum) are retried: three retry lines and three GETs. An
    // unknown package name and an installer-only build fail before any package GET. A build for
    // another version downloads both packages (two GETs) and then fails the version check. A
    // missing manifest fails with no package request.
    const Case cases[] = {
        {"404", single(missing), "builds.download", "Roblox answered 404 Not Found", "Corvyn couldn't download this Roblox version.", 3, 3},
        {"checksum", single(mismatch), "builds.download", "the download didn't match Roblox's checksum",
         "Corvyn couldn't download this Roblox version.", 3, 3},
        {"unmapped", unmapped, "builds.unknown_package", "content-unknown.zip",
         "It contains a file Corvyn doesn't know where to put.", 0, 0},
        {"installer", installer_only, "builds.wrong_version", std::nullopt,
         "The downloaded files aren't Roblox 0.650.1.6500.", 0, 0},
        {"other version", wrong_player, "builds.wrong_version", std::nullopt,
         "The downloaded files aren't Roblox 0.650.1.6500.", 0, 2},
        {"no manifest", no_manifest, "builds.download", std::nullopt, "Corvyn couldn't download this Roblox version.", 0, 0},
    };
    // All cases share one server, log and cache, so retry and request counts are taken as
    // differences, and each case must leave no folder behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        cdn_.add_build(c.build);
        // Cases without details match only retry lines that have empty details.
        const int retries_before = count_lines("INFO Retrying a Roblox download: " + c.details.value_or(""));
        const int gets_before = package_requests() + web_.requests_ending_with(".exe", "GET");
        run();
        Json status = last_status();
        ASSERT_EQ(status["state"], "failed") << status.dump();
        EXPECT_EQ(status["problem"]["code"], c.code);
        EXPECT_EQ(status["problem"]["what"], c.what);
        if (c.details) {
            EXPECT_EQ(status["problem"]["details"], *c.details);
        }
        EXPECT_EQ(count_lines("INFO Retrying a Roblox download: " + c.details.value_or("")) - retries_before, c.retries);
        EXPECT_EQ(package_requests() + web_.requests_ending_with(".exe", "GET") - gets_before, c.package_gets);
        EXPECT_FALSE(fs::exists(partial()));
        EXPECT_FALSE(fs::exists(final_folder()));
        // No pin callback runs when the install fails.
        EXPECT_TRUE(steps_.empty());
    }
    // The installer is never fetched.
    EXPECT_EQ(web_.requests_ending_with("RobloxPlayerInstaller.exe"), 0);
    // Only the 404 case produces this exact warning, so it appears once across all cases.
    EXPECT_EQ(count_lines("WARN Installing Roblox 0.650.1.6500 failed: [builds.download] Roblox's download didn't finish: "
                          "Corvyn couldn't download this Roblox version. (Roblox answered 404 Not Found)"),
              1);
}

TEST_F(BuildInstallTest, ABodyBrokenOffOnceIsFetchedAgain) {
    auto build = testing::FakeBuildWeb::typical_build(kHash, u"0.650.1.6500");
    // The first body is cut off once, so the package is fetched twice and the install still
    // finishes.
    build.packages[0].break_offs = 1;
    cdn_.add_build(build);
    run();
    EXPECT_EQ(last_status()["state"], "idle");
    EXPECT_EQ(web_.requests_ending_with("RobloxApp.zip", "GET"), 2);
    EXPECT_EQ(read_folder_version(final_folder()), kVersion);
}

TEST_F(BuildInstallTest, CancelWhileDownloadingEndsIdleWithoutAWarning) {
    auto build = testing::FakeBuildWeb::typical_build(kHash, u"0.650.1.6500");
    auto gate = std::make_shared<testing::Gate>();
    // The Hold plan sends half the body and then waits on the gate.
    build.packages[0].plan = {BodyPlan::Kind::Hold, build.packages[0].bytes.size() / 2, gate, 1, {}};
    cdn_.add_build(build);
    // run() blocks until the install ends, so it runs on its own thread while this thread cancels.
    std::thread installing([this] { run(); });
    // Wait for the held body to be asked for, then cancel and let the rest come.
    for (int i = 0; i < 3000 && web_.requests_ending_with("RobloxApp.zip") == 0; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
    cancel_->store(true);
    // Opening the gate after setting the flag lets the held transfer move again, so the install
    // can see the cancel and return.
    gate->open();
    installing.join();
    EXPECT_EQ(last_status(), Json::parse(R"({"state":"idle"})"));
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(final_folder()));
    EXPECT_TRUE(steps_.empty());
    // A cancel is not a failure, so no WARN line may appear at all.
    for (const auto& line : log_lines()) EXPECT_FALSE(line.starts_with("WARN ")) << line;
}

TEST_F(BuildInstallTest, AMoveIntoPlaceThatKeepsFailingKeepsThePartialFolder) {
    cdn_.add_build(testing::FakeBuildWeb::typical_build(kHash, u"0.650.1.6500"));
    // Only the folder's own move fails; files inside it are written as usual.
    std::atomic<int> hits{0};
    // The hook is process-wide and fails only renames of the partial folder itself.
    util::set_file_fault_hook([&](util::FileOp op, const fs::path& path) -> std::optional<util::IoError> {
        if (op != util::FileOp::Rename || path != partial()) return std::nullopt;
        ++hits;
        return testing::FileFaults::error_for(util::IoKind::PermissionDenied);
    });
    run();
    // Cleared right away so the fault cannot reach later tests.
    util::set_file_fault_hook({});
    Json status = last_status();
    ASSERT_EQ(status["state"], "failed");
    EXPECT_EQ(status["problem"]["what"], "Corvyn couldn't finish installing this Roblox version.");
    // The move is tried 20 times with a 300 ms wait counted for each, all on the instant clock.
    // Afterwards the partial folder is kept whole, with its version still readable.
    EXPECT_EQ(hits, 20);
    EXPECT_EQ(clock_->sleeps(), 20);
    EXPECT_EQ(clock_->slept(), 20 * 300ms);
    EXPECT_EQ(read_folder_version(partial()), kVersion);
    EXPECT_TRUE(steps_.empty());
}

TEST_F(BuildInstallTest, AFailedPinSaveFailsWithTheBuildInPlace) {
    cdn_.add_build(testing::FakeBuildWeb::typical_build(kHash, u"0.650.1.6500"));
    // The build is already in its final folder when the save fails. It stays there, and no later
    // pin step runs.
    pin_fails_ = true;
    run();
    Json status = last_status();
    ASSERT_EQ(status["state"], "failed");
    EXPECT_EQ(status["problem"]["title"], "Couldn't save your settings.");
    EXPECT_EQ(read_folder_version(final_folder()), kVersion);
    EXPECT_EQ(steps_, (std::vector<std::string>{"save " + kHash + " " + kHash}));
}

TEST_F(BuildInstallTest, AClientThatCantBeMadeFailsTheInstall) {
    cdn_.add_build(testing::FakeBuildWeb::typical_build(kHash, u"0.650.1.6500"));
    // A client that can't be built fails the install before any request, and its error text
    // becomes the problem's details.
    install_.make_client = [](const net::HttpClientConfig&) {
        return tl::expected<std::shared_ptr<net::HttpClient>, std::string>(tl::unexpected(std::string("no client here")));
    };
    run();
    Json status = last_status();
    ASSERT_EQ(status["state"], "failed");
    EXPECT_EQ(status["problem"]["code"], "builds.download");
    EXPECT_EQ(status["problem"]["details"], "no client here");
    EXPECT_EQ(web_.requests(), 0);
}

TEST_F(BuildInstallTest, ShortenedLimitsEndAStalledBodyButNotATrickle) {
    // The defaults are a 10 s connect limit, a 30 s idle limit and no overall request limit (0
    // ms). The idle limit is then shortened to 1500 ms for this test.
    auto config = install_client_config();
    EXPECT_EQ(config.connect_timeout, 10s);
    EXPECT_EQ(config.idle_timeout, 30s);
    EXPECT_EQ(config.request_timeout, 0ms);
    config.idle_timeout = 1500ms;
    auto client = net::make_http_client(config);

    // Stalled once: the attempt ends after the idle limit and the next one completes.
    FakePackage stalled{"content-fonts.zip", testing::build_zip({{"a.txt", std::string(5000, 'a'), false}}), {}, 200, 0, 1, {}};
    cdn_.add_build(single(stalled));
    DownloadProgress progress{std::nullopt, kVersion, kHash, &slot_, &events_, clock_.get()};
    // The partial folder is created here because the call unpacks into it rather than creating it.
    fs::create_directories(partial());
    auto result = download_and_unpack_build(*client, web_.base_url(), kHash, partial(), cancel_, progress);
    ASSERT_TRUE(result) << result.error().details.value_or("");
    EXPECT_EQ(web_.requests_ending_with("content-fonts.zip", "GET"), 2);
    EXPECT_EQ(count_lines("INFO Retrying a Roblox download: no data arrived for 1500 ms"), 1);
    EXPECT_EQ(testing::read_text(partial() / "content" / "fonts" / "a.txt"), std::string(5000, 'a'));

    // A trickle that takes longer than the limit in all (19 pauses of 100 ms), but is never idle
    // that long: one request carries it whole.
    const std::string body(80, 't');
    constexpr size_t kPiece = 4;
    constexpr auto kPause = 100ms;
    // 80 bytes in 4-byte pieces make 20 pieces with 19 pauses of 100 ms, so 1900 ms in all against
    // a 1500 ms idle limit.
    EXPECT_GT((body.size() / kPiece - 1) * kPause, config.idle_timeout);
    // The route is added straight to the fake server, outside any fake build.
    web_.http().Get("/trickle", [this, body](const httplib::Request&, httplib::Response& res) {
        web_.serve(res, body, "application/octet-stream", {BodyPlan::Kind::Trickle, 0, nullptr, kPiece, kPause});
    });
    // On success the result holds the body's MD5 as hex text, checked here against util::md5_hex
    // of the body.
    auto digest = download_package(*client, web_.base_url() + "/trickle", cache_ / "t.download", cancel_, progress, 0, 60);
    EXPECT_EQ(web_.requests_ending_with("/trickle", "GET"), 1);
    ASSERT_TRUE(std::holds_alternative<std::string>(digest));
    EXPECT_EQ(std::get<std::string>(digest), util::md5_hex(body));
    EXPECT_EQ(testing::read_text(cache_ / "t.download"), body);
}

}  // namespace
}  // namespace corvyn::roblox
