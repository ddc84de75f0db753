/*
 * Converts the per-window saved states between a map and pretty-printed JSON, loads and saves that
 * map in one file, and picks where a new window opens. store_window_state loads, inserts one label
 * and rewrites the whole file atomically, so each save writes every label again; initial_geometry
 * only reads a state the caller has already loaded.
 */
#include "shell/window_state.h"

#include <algorithm>
#include <cmath>

#include "util/fs.h"
#include "util/json.h"
#include "util/json_writer.h"

namespace corvyn::shell {
namespace {

// Reads v as a 32-bit integer into out; on failure out keeps its old value and the error is passed
// on.
tl::expected<void, json::Error> read_i32_into(const json::Value& v, int& out) {
    auto n = json::read_i32(v);
    if (!n) return tl::unexpected(n.error());
    out = *n;
    return {};
}

}  // namespace

std::string serialize_window_states(const WindowStates& states) {
    json::Writer w(json::Writer::Style::Pretty);
    w.begin_object();
    // The map is ordered by label, so windows are written in label order, each as an object with
    // the same five keys.
    for (const auto& [label, s] : states) {
        w.key(label).begin_object();
        w.key("width").integer(s.width);
        w.key("height").integer(s.height);
        w.key("x").integer(s.x);
        w.key("y").integer(s.y);
        w.key("maximized").boolean(s.maximized);
        w.end_object();
    }
    w.end_object();
    return w.take();
}

tl::expected<WindowStates, std::string> parse_window_states(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return tl::unexpected(parsed.error().text());
    if (!parsed->is_object())
        return tl::unexpected(json::invalid_type(*parsed, "a map").text());
    WindowStates states;
    // Each member must parse as a whole record: one bad window fails the whole parse instead of
    // being skipped. Should members hold a label twice, the later one wins at the assignment
    // below.
    for (const auto& [label, value] : parsed->members) {
        SavedWindow s;
        const json::Field fields[] = {
            {"width", [&](const json::Value& v) { return read_i32_into(v, s.width); }, true},
            {"height", [&](const json::Value& v) { return read_i32_into(v, s.height); }, true},
            {"x", [&](const json::Value& v) { return read_i32_into(v, s.x); }, true},
            {"y", [&](const json::Value& v) { return read_i32_into(v, s.y); }, true},
            {"maximized",
             [&](const json::Value& v) -> tl::expected<void, json::Error> {
                 auto b = json::read_bool(v);
                 if (!b) return tl::unexpected(b.error());
                 s.maximized = *b;
                 return {};
             },
             true},
        };
        if (auto r = json::read_record(value, "WindowState", fields); !r)
            return tl::unexpected(r.error().text());
        states[label] = s;
    }
    return states;
}

tl::expected<WindowStates, std::string> load_window_states(const std::filesystem::path& file) {
    auto text = util::read_file_bounded(file, kWindowStateFileLimit);
    if (!text) {
        if (text.error().kind == util::IoKind::NotFound) return WindowStates{};
        return tl::unexpected(text.error().text);
    }
    return parse_window_states(*text);
}

tl::expected<void, std::string> store_window_state(const std::filesystem::path& file,
                                                   std::string_view label,
                                                   const SavedWindow& state) {
    // A load error, such as a damaged or oversized file, is dropped here and the save starts from
    // an empty map, so the other windows' states are lost instead of the save failing.
    auto states = load_window_states(file).value_or(WindowStates{});
    states.insert_or_assign(std::string(label), state);
    if (auto written = util::write_file_atomic(file, serialize_window_states(states)); !written)
        return tl::unexpected(written.error().text);
    return {};
}

InitialGeometry initial_geometry(const WindowConfig& config, const std::optional<SavedWindow>& saved,
                                 const std::vector<ScreenRect>& monitors) {
    InitialGeometry g;
    g.width = static_cast<int>(std::lround(config.width));
    g.height = static_cast<int>(std::lround(config.height));
    g.center = config.center;
    // A saved width or height of zero or less counts as no saved state, so the saved maximized
    // flag and position are ignored too.
    if (saved && saved->width > 0 && saved->height > 0) {
        g.width = saved->width;
        g.height = saved->height;
        g.maximized = saved->maximized;
        g.center = false;
        const ScreenRect window{saved->x, saved->y, g.width, g.height};
        // The inequalities are strict, so the window must overlap a monitor by at least one pixel.
        // With a monitor at {0,0,1920,1080}, a saved x of 1920 gives 1920 < 1920, which is false,
        // so the window is centred.
        const bool on_a_monitor = std::any_of(monitors.begin(), monitors.end(), [&](const ScreenRect& m) {
            return window.x < m.x + m.width && m.x < window.x + window.width &&
                   window.y < m.y + m.height && m.y < window.y + window.height;
        });
        if (on_a_monitor)
            g.position = ScreenRect{saved->x, saved->y, 0, 0};
        else
            g.center = true;
    }
    // Applied after the saved size, so a saved width of 200 with a min_width of 400.4 opens 400
    // wide.
    g.width = std::max(g.width, static_cast<int>(std::lround(config.min_width)));
    g.height = std::max(g.height, static_cast<int>(std::lround(config.min_height)));
    return g;
}

}  // namespace corvyn::shell
