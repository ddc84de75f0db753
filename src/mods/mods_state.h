#pragma once

// The customisation page's one record: settings, choices, the custom files folder, the last
// apply, and a small picture of each customisable item.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mods/apply.h"
#include "mods/image.h"
#include "mods/mods_config.h"
#include "mods/mods_context.h"

namespace corvyn::mods {

struct ModsPreviews {
    std::optional<std::string> cursor, wheel_background, wheel_ring, wheel_gradient, wheel_line, font, sky;
};

struct ModsState {
    ModsConfig config;
    std::string custom_dir;
    uint64_t custom_file_count = 0;
    std::vector<std::string> launcher_fonts;
    std::optional<std::string> font_name;
    std::optional<ApplyReport> last_report;
    bool roblox_running = false;
    bool applied_now = false;
    ModsPreviews previews;
};

// Builds the record; never fails and never takes the mods work lock.
ModsState build_mods_state(ModsContext& ctx, bool applied_now);
// Compact JSON, keys in the page's order.
std::string serialize_mods_state_json(const ModsState& state);

// The work the default sky preview took in this process: Roblox faces decoded and strips
// composed. A build the cache answers adds to neither.
struct DefaultSkyWork {
    std::uint64_t faces_decoded = 0;
    std::uint64_t strips_composed = 0;
    bool operator==(const DefaultSkyWork&) const = default;
};
DefaultSkyWork default_sky_work();

// "data:image/png;base64," + the bytes in Base64.
std::string png_data_url(std::string_view png);

// The 640 x 160 strip of the faces "rt", "ft", "lf", "bk" (each scaled to 160 x 160), left to
// right; a side not given stays transparent.
RgbaImage compose_sky_preview(const std::vector<std::pair<std::string, RgbaImage>>& faces);

}  // namespace corvyn::mods
