#include "config/settings_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "config/settings_json.h"
#include "config/settings_read.h"
#include "support/file_faults.h"
#include "support/recording_event_sink.h"
#include "config/settings_text.h"
#include "support/temp_dir.h"

namespace corvyn::config {
namespace {

namespace fs = std::filesystem;
using testing::FileFaults;
using testing::RecordingEventSink;
using testing::TempDir;

using testing::settings_compact;
using testing::settings_pretty;

TEST(SettingsStore, SnapshotsAreIndependentCopies) {
    TempDir dir;
    SettingsStore store(dir.path());
    Settings copy = snapshot_settings(store);
    copy.games.profiles["place:1"] = "x";
    copy.roblox.install_dir = "/somewhere";
    EXPECT_EQ(snapshot_settings(store), Settings::defaults());
    Settings stored = store.update([](Settings& s) { s.games.profiles["place:2"] = "y"; });
    EXPECT_EQ(stored.games.profiles.size(), 1u);
    EXPECT_EQ(snapshot_settings(store), stored);
}

TEST(SettingsStore, SaveWritesThePrettyFormThatLoadsBack) {
    TempDir dir;
    SettingsStore store(dir / "config");  // the folder is created by the save
    store.update([](Settings& s) {
        s.appearance.scale = 125;
        s.games.profiles["universe:9"] = "fps";
        s.original_fps_cap = 144;
    });
    ASSERT_TRUE(save_settings(store));
    std::string text = testing::read_text(store.file_path());
    EXPECT_EQ(text, settings_pretty(snapshot_settings(store)));
    EXPECT_EQ(text.back(), '}');
    LoadedSettings loaded = load_settings(store.file_path());
    EXPECT_EQ(loaded.settings, snapshot_settings(store));
    // No temporary file is left behind.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "config")) ++files;
    EXPECT_EQ(files, 1u);
}

TEST(SettingsStore, ChangeEventCarriesTheCompactRecord) {
    TempDir dir;
    RecordingEventSink sink;
    SettingsStore store(dir.path());
    Settings changed = store.update([](Settings& s) { s.shaders.enabled = true; });

    ASSERT_TRUE(emit_settings_changed(sink, changed));
    ASSERT_EQ(sink.events().size(), 1u);
    EXPECT_EQ(sink.events()[0].name, "settings://changed");
    EXPECT_EQ(sink.events()[0].payload, settings_compact(changed));

    store.set_event_sink(&sink);
    ASSERT_TRUE(save_and_emit_settings(store));
    ASSERT_EQ(sink.named("settings://changed").size(), 2u);
    EXPECT_EQ(sink.events()[1].payload, settings_compact(changed));
}

TEST(SettingsStore, WithoutAnEventSinkSavesStillWork) {
    TempDir dir;
    SettingsStore store(dir.path());
    EXPECT_TRUE(save_and_emit_settings(store));
    EXPECT_TRUE(fs::exists(store.file_path()));
}

TEST(SettingsStore, AFailedSaveGivesTheProblemAndSendsNoEvent) {
    TempDir dir;
    RecordingEventSink sink;
    SettingsStore store(dir.path());
    store.set_event_sink(&sink);
    ASSERT_TRUE(save_settings(store));
    const std::string before = testing::read_text(store.file_path());

    store.update([](Settings& s) { s.first_run_complete = true; });
    FileFaults faults;
    faults.fail(util::FileOp::Write, "settings.json", util::IoKind::StorageFull);
    auto result = save_and_emit_settings(store);
    ASSERT_FALSE(result);
    util::IoError disk_full = FileFaults::error_for(util::IoKind::StorageFull);
    EXPECT_EQ(result.error(), core::io_problem("Couldn't save your settings.", disk_full));
    EXPECT_TRUE(sink.events().empty());
    EXPECT_EQ(testing::read_text(store.file_path()), before);
    // The record in memory keeps the change.
    EXPECT_TRUE(snapshot_settings(store).first_run_complete);

    faults.clear();
    faults.fail(util::FileOp::Rename, "settings.json", util::IoKind::PermissionDenied);
    result = save_settings(store);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().why,
              "Windows refused access. Another program may be using the file, or it is read-only.");
    EXPECT_EQ(testing::read_text(store.file_path()), before);

    // A launch recording its outcome still announces the change.
    EXPECT_FALSE(save_and_emit_settings(store, AnnounceWhen::Always));
    ASSERT_EQ(sink.events().size(), 1u);
    EXPECT_EQ(sink.events()[0].payload, settings_compact(snapshot_settings(store)));
}

TEST(SettingsStore, ARecordThatCannotBeEncodedIsNotSavedOrAnnounced) {
    TempDir dir;
    RecordingEventSink sink;
    SettingsStore store(dir.path());
    store.set_event_sink(&sink);
    store.update([](Settings& s) { s.roblox.install_dir = fs::path(std::string("/r/\xff")); });
    auto result = save_and_emit_settings(store);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "io");
    EXPECT_EQ(result.error().what, "Couldn't save your settings.");
    EXPECT_EQ(result.error().why, "Windows reported an unexpected file error.");
    ASSERT_TRUE(result.error().details);
    EXPECT_NE(result.error().details->find("path contains invalid UTF-8 characters"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(store.file_path()));
    EXPECT_FALSE(emit_settings_changed(sink, snapshot_settings(store)));
    EXPECT_TRUE(sink.events().empty());
}

// A sink the shell refuses with.
class RefusingSink final : public core::EventSink {
  public:
    bool emit(std::string_view, std::string) override { return false; }
};

TEST(SettingsStore, ARefusedEventIsReportedToTheCaller) {
    RefusingSink sink;
    EXPECT_FALSE(emit_settings_changed(sink, Settings::defaults()));
}

// Several threads change and save at once. Every change raises a counter, so the saved records
// are ordered; the file must always parse as one of them, saves must announce in order, and the
// last file and the last event must hold the final record.
TEST(SettingsStore, ConcurrentChangesAndSavesStayConsistent) {
    TempDir dir;
    RecordingEventSink sink;
    SettingsStore store(dir.path());
    store.set_event_sink(&sink);

    constexpr int kThreads = 6;
    constexpr int kRounds = 40;
    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};
    std::atomic<int> backwards{0};

    // The file only ever moves forward: an older record never replaces a newer one.
    std::jthread reader([&] {
        int last_seen = 0;
        while (!done.load()) {
            auto text = util::read_file(store.file_path());
            if (!text) continue;  // not written yet
            auto parsed = settings_from_json_text(*text);
            if (!parsed) {
                ++bad_reads;
                continue;
            }
            int counter = parsed->original_fps_cap.value_or(0);
            if (counter < last_seen) ++backwards;
            last_seen = counter;
        }
    });

    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                store.update([&](Settings& s) {
                    s.original_fps_cap = s.original_fps_cap.value_or(0) + 1;
                    s.games.profiles["place:" + std::to_string(t)] = std::to_string(round);
                    s.appearance.background_dim = static_cast<uint8_t>(t);
                });
                EXPECT_TRUE(save_and_emit_settings(store));
            }
        });
    }
    writers.clear();  // joins
    done = true;
    reader.join();

    const Settings final_state = snapshot_settings(store);
    EXPECT_EQ(final_state.original_fps_cap, kThreads * kRounds);
    EXPECT_EQ(bad_reads.load(), 0);
    EXPECT_EQ(backwards.load(), 0);

    auto on_disk = settings_from_json_text(testing::read_text(store.file_path()));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(*on_disk, final_state);

    auto events = sink.named("settings://changed");
    ASSERT_EQ(events.size(), static_cast<size_t>(kThreads * kRounds));
    int previous = 0;
    for (const auto& event : events) {
        auto record = settings_from_json_text(event.payload);
        ASSERT_TRUE(record);
        int counter = record->original_fps_cap.value_or(0);
        EXPECT_GE(counter, previous) << "an older record was announced after a newer one";
        previous = counter;
    }
    EXPECT_EQ(events.back().payload, settings_compact(final_state));

    // Every save left no temporary file behind.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace corvyn::config
