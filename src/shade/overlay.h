#pragma once

// The overlay's frame loop, kept apart from the window system: each pass reads where Roblox's
// client area is, shows the overlay there (directly above Roblox) once frames are being
// presented, hides it when Roblox can't be seen or its new frames can't be shown, and ends the
// pipeline when Roblox never sent a frame.

#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/time.h"

namespace corvyn::shade {

// Where Roblox's client area is on the screen, and where it lies inside the captured image. All
// zero when it can't be read.
struct ClientPlacement {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t offset_x = 0;
    std::int32_t offset_y = 0;

    bool has_area() const { return width > 0 && height > 0; }
    bool operator==(const ClientPlacement&) const = default;
};

// The placement shared between the frame loop (writer) and the frame handler (reader).
class PlacementCell {
public:
    ClientPlacement get() const {
        std::lock_guard lock(mutex_);
        return placement_;
    }
    void set(const ClientPlacement& placement) {
        std::lock_guard lock(mutex_);
        placement_ = placement;
    }

private:
    mutable std::mutex mutex_;
    ClientPlacement placement_;
};

// The error that ends a pipeline: a step's label, ": " and the system's text, or a fixed text.
struct ShadeError {
    std::string text;
};

// "<label>: <message>" with the message's trailing white space removed.
ShadeError shade_error(std::string_view label, std::string_view message);

inline constexpr std::string_view kNoFramesText = "Roblox's window didn't send any frames to capture";

// Roblox's window as a pass reads it.
class GameWindowView {
public:
    virtual ~GameWindowView() = default;
    virtual bool exists() = 0;
    // None when it can't be read.
    virtual std::optional<ClientPlacement> placement() = 0;
    // Shown on the screen: not hidden, not minimised.
    virtual bool shown() = 0;
};

// The overlay window as the loop moves it.
class OverlaySurface {
public:
    virtual ~OverlaySurface() = default;
    // Handles what the window system sent the overlay.
    virtual void pump() = 0;
    // Whether the overlay is the window directly above Roblox's.
    virtual bool directly_above_game() = 0;
    // Moves and sizes the overlay onto `placement`, directly above Roblox's window, and shows it;
    // whether it is shown there. An overlay that can't be put there is left hidden rather than
    // shown anywhere else.
    virtual bool place(const ClientPlacement& placement) = 0;
    virtual void hide() = 0;
};

// What the frame handler has done so far.
struct FrameProgress {
    std::uint64_t arrived = 0;    // frames Roblox's window drew
    std::uint64_t presented = 0;  // frames drawn through the look and shown
    std::optional<ShadeError> fatal;  // the handler can't go on (a lost context)
};

class FrameFeed {
public:
    virtual ~FrameFeed() = default;
    virtual FrameProgress progress() = 0;
};

class FrameLoop {
public:
    static constexpr std::chrono::milliseconds kPeriod{8};
    static constexpr std::chrono::seconds kFirstFrameLimit{10};
    // Frames arrived but none presented for this long: the overlay would show an old picture.
    static constexpr std::chrono::seconds kStaleLimit{1};

    FrameLoop(GameWindowView& game, OverlaySurface& overlay, FrameFeed& frames, PlacementCell& placement,
              const util::Clock& clock, const std::atomic<bool>& stop);

    enum class Pass { Again, Ended };
    // One pass; Ended when the stop flag is set or Roblox's window is gone.
    tl::expected<Pass, ShadeError> pass();
    // Passes every period until the loop ends.
    tl::expected<void, ShadeError> run();

    bool shown() const { return shown_; }

private:
    GameWindowView& game_;
    OverlaySurface& overlay_;
    FrameFeed& frames_;
    PlacementCell& placement_;
    const util::Clock& clock_;
    const std::atomic<bool>& stop_;
    util::MonoTime start_;
    bool shown_ = false;
    ClientPlacement previous_;
    std::uint64_t seen_arrived_ = 0;
    std::uint64_t seen_presented_ = 0;
    std::optional<util::MonoTime> unpresented_since_;
};

}  // namespace corvyn::shade
