/*
 * Imports, clears and serves the window background. customize_background checks the picked file's
 * size, reads and decodes it, writes it as a JPEG in the config folder and points the appearance
 * setting at it; clear_background drops the setting and deletes its file; both then go through
 * save_and_announce. background_data_url reads the stored file back for the page.
 */
#include "mods/window_background.h"

#include <system_error>
#include <utility>

#include "config/background_name.h"
#include "config/settings_store.h"
#include "mods/background_image.h"
#include "mods/file_helpers.h"
#include "mods/image_codec.h"
#include "util/fs.h"

namespace corvyn::mods {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCantRead = "Couldn't read that image.";

tl::expected<config::Settings, core::Problem> save_and_announce(config::SettingsStore& settings,
                                                                core::EventSink& events) {
    // A failed save returns its problem before any event is sent, so listeners only hear of
    // settings that were saved.
    if (auto saved = config::save_settings(settings); !saved) return tl::unexpected(std::move(saved.error()));
    config::Settings snapshot = config::snapshot_settings(settings);
    (void)config::emit_settings_changed(events, snapshot);
    return snapshot;
}

// The file a background name stands for, when it is one the settings may hold.
std::optional<fs::path> background_file(const config::SettingsStore& settings,
                                        const std::optional<std::string>& name) {
    // Only a name passing is_background_file_name maps to a file, so other text in the setting
    // never becomes a path to read or delete.
    if (!name || !config::is_background_file_name(*name)) return std::nullopt;
    return settings.config_dir() / *name;
}

}  // namespace

tl::expected<config::Settings, core::Problem> customize_background(config::SettingsStore& settings, core::EventSink& events,
                                                                   const fs::path& picture) {
    std::error_code ec;
    const auto size = fs::file_size(picture, ec);
    if (ec) return tl::unexpected(core::io_problem(std::string(kCantRead), util::io_error_from_code(ec)));
    // The size is checked before any of the file is read; the limit, 41,943,040 bytes, is 40 ×
    // 1024 × 1024.
    if (size > kMaxBackgroundFileBytes)
        return tl::unexpected(mods_file_problem("Background images can be at most 40 MB."));
    auto bytes = util::read_file_bounded(picture, kMaxBackgroundFileBytes);
    if (!bytes) {
        // The read is bounded too, and its FileTooLarge error gets the same 40 MB message as the
        // size check.
        if (bytes.error().kind == util::IoKind::FileTooLarge)
            return tl::unexpected(mods_file_problem("Background images can be at most 40 MB."));
        return tl::unexpected(core::io_problem(std::string(kCantRead), bytes.error()));
    }
    auto image = decode_image(*bytes);
    // The raw bytes are released before the JPEG is made, so only the decoded image is held during
    // conversion.
    bytes->clear();
    bytes->shrink_to_fit();
    if (!image) return tl::unexpected(mods_file_problem("That isn't a PNG, JPEG or WebP image Corvyn can read."));
    auto jpeg = make_background_jpeg(*image);
    if (!jpeg) return tl::unexpected(core::internal_problem("Couldn't convert the image.", jpeg.error()));
    if (auto written = util::write_file_atomic(settings.config_dir() / kBackgroundFileName, *jpeg); !written)
        return tl::unexpected(core::io_problem("Couldn't save the background.", written.error()));
    // The setting changes only after the JPEG is written, so it never names a file that failed to
    // save.
    settings.update([](config::Settings& s) { s.appearance.background = kBackgroundFileName; });
    return save_and_announce(settings, events);
}

tl::expected<config::Settings, core::Problem> clear_background(config::SettingsStore& settings, core::EventSink& events) {
    settings.update([&](config::Settings& s) {
        const std::optional<std::string> name = std::exchange(s.appearance.background, std::nullopt);
        // The old name is taken out and its file removed in the same update; a failed removal is
        // ignored and the setting is still cleared.
        if (auto file = background_file(settings, name)) (void)util::remove_file(*file);
    });
    return save_and_announce(settings, events);
}

std::optional<std::string> background_data_url(const config::SettingsStore& settings) {
    const auto file = background_file(settings, settings.snapshot().appearance.background);
    if (!file) return std::nullopt;
    // Read on the main thread: a pipe or a huge file in its place must not hold the window.
    auto bytes = util::read_file_bounded(*file, kMaxBackgroundFileBytes);
    if (!bytes) return std::nullopt;
    return "data:image/jpeg;base64," + base64_encode(*bytes);
}

}  // namespace corvyn::mods
