// Every file the core reads whole goes through the bounded reader: a named pipe in a store's
// place or a file far larger than any real one is refused at once with a clear error, never
// waited on or read into memory.

#include <gtest/gtest.h>

#include "config/settings_load.h"
#include "core/logging.h"
#include "flags/apply.h"
#include "flags/ledger.h"
#include "profiles/store.h"
#include "roblox/gbs.h"
#include "session/verification_store.h"
#include "shell/window_state.h"
#include "support/blocking_files.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace corvyn::app {
namespace {

namespace fs = std::filesystem;
using testing::ManualClock;
using testing::TempDir;

constexpr std::chrono::seconds kPromptly{30};  // a hang guard: a read stuck on a FIFO never ends

// The warning a start-up load logged about its file, or "" when there was none.
std::string last_warning() {
    std::string found;
    for (const auto& entry : core::tail_logs(50))
        if (entry.level == "WARN") found = entry.msg;
    return found;
}

struct Reader {
    const char* name;
    const char* file;  // inside the case's folder
    uint64_t limit;
    // Reads the file as the program does; returns the error text the reader shows or logs, or
    // "" for a reader that falls back silently.
    std::function<std::string(const fs::path& file, const util::Clock& clock)> read;
    bool reports = true;
};

const Reader kReaders[] = {
    {"settings", "config/settings.json", config::kSettingsFileLimit,
     [](const fs::path& file, const util::Clock& clock) {
         auto loaded = config::load_settings(file, clock);
         EXPECT_EQ(loaded.settings, config::Settings::defaults());
         EXPECT_TRUE(loaded.set_aside);
         return last_warning();
     }},
    {"log level", "config/settings.json", config::kSettingsFileLimit,
     [](const fs::path& file, const util::Clock&) {
         EXPECT_EQ(config::read_startup_log_level(file),
                   config::parse_log_level(config::default_log_level()));
         return std::string();
     },
     false},
    {"profiles", "config/profiles.json", profiles::kProfilesFileLimit,
     [](const fs::path& file, const util::Clock& clock) {
         auto loaded = profiles::load_profile_store(file.parent_path(), clock);
         EXPECT_EQ(loaded.store.profiles.size(), profiles::kPresetKinds.size());
         return last_warning();
     }},
    {"ledger", "config/applied.json", flags::kLedgerFileLimit,
     [](const fs::path& file, const util::Clock& clock) {
         auto loaded = flags::load_ownership_ledger(file, clock);
         EXPECT_TRUE(loaded.ledger.files.empty());
         EXPECT_TRUE(loaded.notice);
         return last_warning();
     }},
    {"verification", "cache/verification.json", session::kVerificationFileLimit,
     [](const fs::path& file, const util::Clock&) {
         EXPECT_EQ(session::load_verification_store(file), session::VerificationStore{});
         return std::string();
     },
     false},
    {"Roblox settings", "Roblox/GlobalBasicSettings_13.xml", roblox::kGbsFileLimit,
     [](const fs::path& file, const util::Clock&) {
         auto text = roblox::read_gbs_text(file);
         EXPECT_FALSE(text);
         return text ? std::string() : text.error().text;
     }},
    {"flags file", "version-1/ClientSettings/ClientAppSettings.json", flags::kFlagsFileLimit,
     [](const fs::path& file, const util::Clock&) {
         auto bytes = flags::read_flags_file(file);
         EXPECT_FALSE(bytes);
         return bytes ? std::string() : bytes.error().text;
     }},
    {"window state", "config/.window-state.json", shell::kWindowStateFileLimit,
     [](const fs::path& file, const util::Clock&) {
         auto states = shell::load_window_states(file);
         EXPECT_FALSE(states);
         return states ? std::string() : states.error();
     }},
};

// Puts the file in place with `make`, then reads it as `reader` does on a thread of its own.
// Returns the reader's error text, or nothing when the read didn't finish promptly.
std::optional<std::string> read_prepared(const Reader& reader,
                                         const std::function<void(const fs::path&)>& make) {
    TempDir dir;
    ManualClock clock;
    core::init_logging(dir / "logs", core::LogLevel::Info);
    const fs::path file = dir / reader.file;
    make(file);
    std::string error;
    if (!testing::finishes_within(kPromptly, [&] { error = reader.read(file, clock); }, file))
        return std::nullopt;
    return error;
}

TEST(BoundedReads, APipeInAFilesPlaceIsRefusedAtOnce) {
    for (const Reader& reader : kReaders) {
        SCOPED_TRACE(reader.name);
        auto error = read_prepared(reader, testing::make_fifo);
        ASSERT_TRUE(error) << "the read waited on the pipe";
        if (reader.reports) {
            EXPECT_NE(error->find("not a regular file"), std::string::npos) << *error;
        }
    }
}

TEST(BoundedReads, AFileBeyondItsLimitIsRefusedUnread) {
    for (const Reader& reader : kReaders) {
        SCOPED_TRACE(reader.name);
        auto error = read_prepared(
            reader, [&](const fs::path& file) { testing::make_sparse_file(file, reader.limit + 1); });
        ASSERT_TRUE(error);
        if (reader.reports) {
            const std::string expected = "larger than " + std::to_string(reader.limit) + " bytes";
            EXPECT_NE(error->find(expected), std::string::npos) << *error;
        }
    }
}

}  // namespace
}  // namespace corvyn::app
