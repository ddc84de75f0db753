/*
 * Checks the file helpers: atomic whole-file writes, bounded and offset reads, and tree removal
 * that doesn't follow links. Failures are injected through FileFaults, which makes a named
 * operation on a named file report a chosen IoKind, while FileOpRecorder installs the same fault
 * hook only to log the order of operations. Each test works in its own TempDir and, after writing,
 * lists the folder to show that no temporary file was left behind. Crash and race safety are
 * tested with threads that race each other and with a child process killed partway through a
 * write.
 */
#include "util/fs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "core/logging.h"
#include "support/blocking_files.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace corvyn::util {
namespace {

using testing::FileFaults;
using testing::TempDir;

// Lists only the entries directly in dir, not recursively; tests compare it with the names they
// expect, so a leftover temporary file shows up as an extra name.
std::set<std::string> leftover_names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

TEST(WriteFileAtomic, CreatesParentsAndLeavesNoTemporaryFile) {
    TempDir dir;
    auto target = dir / "a/b/settings.json";
    // Neither a nor a/b exists yet: the first write must create them and the second must replace
    // the file in place.
    ASSERT_TRUE(write_file_atomic(target, "{}"));
    EXPECT_EQ(testing::read_text(target), "{}");
    ASSERT_TRUE(write_file_atomic(target, "{\"x\":1}"));
    EXPECT_EQ(testing::read_text(target), "{\"x\":1}");
    EXPECT_EQ(leftover_names(dir / "a/b"), std::set<std::string>{"settings.json"});
}

TEST(WriteFileAtomic, PathWithoutParentFails) {
    auto result = write_file_atomic("settings.json", "x");
    ASSERT_FALSE(result);
    // A bare name has an empty parent path, and the writer refuses it with this text and
    // IoKind::Other.
    EXPECT_EQ(result.error().text, "path has no parent directory");
    EXPECT_EQ(result.error().kind, IoKind::Other);
}

using Writer = tl::expected<void, IoError> (*)(const fs::path&, std::string_view);

TEST(WriteFileAtomic, EveryInjectedFailureLeavesTheTargetUntouched) {
    // Both writer forms are run against every step that can be injected; for each step the
    // StorageFull error must come back unchanged, the old content must survive and no temporary
    // file may remain, so cleanup has to run on every failure path.
    for (Writer writer : {&write_file_atomic, &write_file_atomic_in_existing_folder}) {
        for (FileOp op : {FileOp::Open, FileOp::Write, FileOp::Flush, FileOp::Rename}) {
            TempDir dir;
            auto target = dir.write("store.json", "old");
            FileFaults faults;
            faults.fail(op, "store.json", IoKind::StorageFull);
            auto result = writer(target, "new content");
            ASSERT_FALSE(result) << static_cast<int>(op);
            EXPECT_EQ(result.error().kind, IoKind::StorageFull);
            EXPECT_EQ(testing::read_text(target), "old");
            EXPECT_EQ(leftover_names(dir.path()), std::set<std::string>{"store.json"});
        }
    }
}

TEST(WriteFileAtomic, TheExistingFolderFormNeverCreatesAFolder) {
    TempDir dir;
    // Neither missing nor missing/deeper exists; the call must fail with NotFound and create
    // neither folder.
    auto result = write_file_atomic_in_existing_folder(dir / "missing/deeper/profile.json", "{}");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, IoKind::NotFound);
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // In a folder that exists it writes and replaces like the other form.
    auto target = dir / "profile.json";
    ASSERT_TRUE(write_file_atomic_in_existing_folder(target, "first"));
    ASSERT_TRUE(write_file_atomic_in_existing_folder(target, "second"));
    EXPECT_EQ(testing::read_text(target), "second");
    EXPECT_EQ(leftover_names(dir.path()), std::set<std::string>{"profile.json"});
}

TEST(WriteFileAtomic, AReplacedFileKeepsItsPermissionBits) {
    using fs::perms;
    // Owner-only, owner with execute, and group-writable modes: the replacement file must end up
    // with exactly the bits of the file it replaced.
    const perms modes[] = {
        perms::owner_read | perms::owner_write,
        perms::owner_all,
        perms::owner_read | perms::owner_write | perms::group_read | perms::group_write,
    };
    for (perms mode : modes) {
        TempDir dir;
        auto target = dir.write("private.json", "old");
        fs::permissions(target, mode);
        ASSERT_TRUE(write_file_atomic(target, "new"));
        EXPECT_EQ(testing::read_text(target), "new");
        EXPECT_EQ(static_cast<int>(fs::status(target).permissions()), static_cast<int>(mode));
    }
}

// Records every operation write_file_atomic asks the fault hook about, in order.
class FileOpRecorder {
public:
    FileOpRecorder() {
        // Returning nullopt injects no fault, so the write goes ahead normally while each
        // operation it asks about is logged; the lock guards calls_ between the hook and calls().
        set_file_fault_hook([this](FileOp op, const fs::path& path) -> std::optional<IoError> {
            std::lock_guard lock(mutex_);
            calls_.emplace_back(op, path.string());
            return std::nullopt;
        });
    }
    // An empty hook removes this recorder's hook, so later writes are no longer recorded.
    ~FileOpRecorder() { set_file_fault_hook({}); }
    std::vector<std::pair<FileOp, std::string>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<FileOp, std::string>> calls_;
};

TEST(WriteFileAtomic, FlushesTheFolderAfterTheRename) {
    TempDir dir;
    auto target = dir / "store.json";
    std::vector<std::pair<FileOp, std::string>> calls;
    {
        FileOpRecorder recorder;
        ASSERT_TRUE(write_file_atomic(target, "new"));
        // Copied before the recorder goes out of scope and its destructor unhooks it.
        calls = recorder.calls();
    }
    ASSERT_GE(calls.size(), 2u);
    // The folder flush must be the very last step, coming right after the rename onto the target,
    // and it must name the target's folder, not the file.
    EXPECT_TRUE(calls[calls.size() - 2].first == FileOp::Rename);
    EXPECT_EQ(calls[calls.size() - 2].second, target.string());
    EXPECT_TRUE(calls.back().first == FileOp::FlushFolder);
    EXPECT_EQ(calls.back().second, dir.path().string());

    // Once the rename is done the save has happened: a folder that can't be flushed afterwards is
    // a warning, never a failure that would make a caller undo what is on the disk.
    core::init_logging(dir / "logs", core::LogLevel::Info);
    FileFaults faults;
    // Only the folder flush fails; hits() below confirms that the hook fired exactly once.
    faults.fail(FileOp::FlushFolder, dir.path().string(), IoKind::InputOutputError);
    auto result = write_file_atomic(target, "newer");
    EXPECT_TRUE(result) << result.error().text;
    EXPECT_EQ(faults.hits(), 1);
    EXPECT_EQ(testing::read_text(target), "newer");
    // The logs entry exists because init_logging above writes into dir/logs.
    EXPECT_EQ(leftover_names(dir.path()), (std::set<std::string>{"logs", "store.json"}));
    const auto logs = core::tail_logs(5);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back().level, "WARN");
    EXPECT_EQ(logs.back().area, "util.fs");
    // rfind starting at position 0 checks that the message begins with this prefix.
    EXPECT_EQ(logs.back().msg.rfind("Saved " + target.string() + ", but its folder couldn't be flushed", 0), 0u)
        << logs.back().msg;
}

TEST(WriteFileAtomic, ConcurrentWritersNeverPublishAMixedFile) {
    TempDir dir;
    auto target = dir / "shared.json";
    std::vector<std::string> states;
    // Eight states whose padding runs from 20,000 to 27,000 bytes, each with its own letter, so
    // any mix of two states matches none of them and is counted as bad.
    for (int t = 0; t < 8; ++t)
        states.push_back("{\"writer\":" + std::to_string(t) + ",\"pad\":\"" +
                         std::string(20000 + t * 1000, static_cast<char>('a' + t)) + "\"}");
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop) {
            auto text = read_file(target);
            // A failed read, such as one before the first write has created the file, is skipped;
            // only content that matches no complete state counts as bad.
            if (!text) continue;
            if (std::find(states.begin(), states.end(), *text) == states.end()) ++bad;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&, t] {
            // 8 writers times 25 writes makes 200 replacements, racing each other and the reader.
            for (int i = 0; i < 25; ++i) ASSERT_TRUE(write_file_atomic(target, states[t]));
        });
    for (auto& w : writers) w.join();
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    auto final_text = read_file(target);
    ASSERT_TRUE(final_text);
    EXPECT_TRUE(json::parse(*final_text));
    EXPECT_EQ(leftover_names(dir.path()), std::set<std::string>{"shared.json"});
}

TEST(WriteFileAtomic, ChildKilledMidWriteLeavesOldOrNewContent) {
    TempDir dir;
    auto target = dir / "store.json";
    const std::string old_content = "{\"v\":\"old\"}";
    // About 4 MiB of content (4 << 20 bytes), so each write takes long enough for the kill to land
    // during it.
    const std::string new_content = "{\"v\":\"" + std::string(4 << 20, 'n') + "\"}";
    ASSERT_TRUE(write_file_atomic(target, old_content));
    for (int round = 0; round < 5; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child writes forever and never returns into the test framework; only the SIGKILL
            // below ends it.
            for (;;) (void)write_file_atomic(target, new_content);
        }
        // The delay grows 2, 5, 8, 11 and 14 ms over the rounds, so the kill lands at different
        // moments of a write.
        usleep(static_cast<useconds_t>(2000 + round * 3000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        auto text = read_file(target);
        ASSERT_TRUE(text);
        // Whenever the kill landed, the target must hold one complete version; the size printed on
        // failure shows a partial file.
        EXPECT_TRUE(*text == old_content || *text == new_content) << "size " << text->size();
    }
}

TEST(ReadFileBounded, EnforcesRegularFilesAndTheLimit) {
    TempDir dir;
    auto small = dir.write("small.bin", "12345");
    // The limit is inclusive: five bytes pass a limit of 5, while the next call fails with a limit
    // of 4.
    EXPECT_EQ(*read_file_bounded(small, 5), "12345");
    auto big = read_file_bounded(small, 4);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind, IoKind::FileTooLarge);
    auto folder = read_file_bounded(dir.path(), 100);
    ASSERT_FALSE(folder);
    // A folder is not a regular file, so it is refused with InvalidInput.
    EXPECT_EQ(folder.error().kind, IoKind::InvalidInput);
    auto missing = read_file_bounded(dir / "nope", 100);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoKind::NotFound);
    // The message carries the system error number, 2 being ENOENT.
    EXPECT_NE(missing.error().text.find("(os error 2)"), std::string::npos);
}

TEST(ReadFilePiece, ReadsFromTheOffsetUpToTheLimitAndNeverWaitsOnAPipe) {
    TempDir dir;
    auto log = dir.write("a.log", "0123456789");
    struct Case {
        uint64_t offset, limit;
        std::string bytes;
    };
    // {4, 3} shows the limit cutting the read short, and offsets at or past the end (10 and 25)
    // give empty bytes rather than an error; file_size is the whole 10 in every case.
    const Case cases[] = {{0, 100, "0123456789"}, {4, 3, "456"}, {8, 100, "89"}, {10, 5, ""}, {25, 5, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        auto piece = read_file_piece(log, c.offset, c.limit);
        ASSERT_TRUE(piece);
        EXPECT_EQ(piece->bytes, c.bytes);
        EXPECT_EQ(piece->file_size, 10u);
    }
    EXPECT_EQ(read_file_piece(dir / "nope.log", 0, 10).error().kind, IoKind::NotFound);
    EXPECT_EQ(read_file_piece(dir.path(), 0, 10).error().kind, IoKind::InvalidInput);

    auto fifo = dir / "fifo.log";
    testing::make_fifo(fifo);
    std::optional<tl::expected<FilePiece, IoError>> answer;
    // Opening a FIFO for reading could block until a writer appears; the call must return within
    // 30 seconds and refuse the FIFO as InvalidInput.
    EXPECT_TRUE(testing::finishes_within(
        std::chrono::seconds(30), [&] { answer = read_file_piece(fifo, 0, 10); }, fifo));
    ASSERT_TRUE(answer && !*answer);
    EXPECT_EQ((*answer).error().kind, IoKind::InvalidInput);
}

TEST(ReadFile, InjectedReadFailureIsReported) {
    TempDir dir;
    auto path = dir.write("x.json", "{}");
    FileFaults faults;
    faults.fail(FileOp::Read, "x.json");
    auto result = read_file(path);
    ASSERT_FALSE(result);
    // fail given no kind reports PermissionDenied, as this expectation shows.
    EXPECT_EQ(result.error().kind, IoKind::PermissionDenied);
}

TEST(RemoveDirAllOwned, DeletesATreeButNeverThroughALink) {
    TempDir dir;
    dir.write("tree/a/b/c.txt", "x");
    dir.write("tree/d.txt", "y");
    dir.write("outside/keep.txt", "z");
    // The link inside the tree points outside it: removing the tree must delete the link itself
    // and leave outside/keep.txt in place.
    fs::create_directory_symlink(dir / "outside", dir / "tree" / "link");
    fs::create_directory_symlink(dir / "outside", dir / "top-link");

    ASSERT_TRUE(remove_dir_all_owned(dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_TRUE(fs::exists(dir / "outside" / "keep.txt"));

    auto link = remove_dir_all_owned(dir / "top-link");
    ASSERT_FALSE(link);
    // A symlink passed as the root is refused as NotADirectory, even though it points at a folder.
    EXPECT_EQ(link.error().kind, IoKind::NotADirectory);
    EXPECT_TRUE(fs::exists(dir / "outside" / "keep.txt"));

    auto missing = remove_dir_all_owned(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoKind::NotFound);
    auto file = remove_dir_all_owned(dir / "outside" / "keep.txt");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, IoKind::NotADirectory);
}

TEST(RemoveDirAllOwned, InjectedFailureKeepsTheFolder) {
    TempDir dir;
    dir.write("tree/a.txt", "x");
    FileFaults faults;
    // Removal fails on the tree folder, so the file under it must still be there afterwards.
    faults.fail(FileOp::Remove, "tree", IoKind::ResourceBusy);
    auto result = remove_dir_all_owned(dir / "tree");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, IoKind::ResourceBusy);
    EXPECT_TRUE(fs::exists(dir / "tree" / "a.txt"));
}

}  // namespace
}  // namespace corvyn::util
