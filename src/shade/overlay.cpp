/*
 * Drives the overlay through window-system-neutral interfaces. run() calls pass() every kPeriod
 * until the stop flag is set, the game window is gone, or an error ends it. Each pass publishes
 * the game window's placement for the frame handler, reads the handler's progress, and then shows,
 * re-places or hides the overlay.
 */
#include "shade/overlay.h"

namespace corvyn::shade {

ShadeError shade_error(std::string_view label, std::string_view message) {
    // Example: ("capture", "BadWindow\n") gives "capture: BadWindow".
    while (!message.empty() && std::string_view(" \t\n\v\f\r").find(message.back()) != std::string_view::npos)
        message.remove_suffix(1);
    std::string text(label);
    text += ": ";
    text += message;
    return ShadeError{std::move(text)};
}

FrameLoop::FrameLoop(GameWindowView& game, OverlaySurface& overlay, FrameFeed& frames, PlacementCell& placement,
                     const util::Clock& clock, const std::atomic<bool>& stop)
    : game_(game), overlay_(overlay), frames_(frames), placement_(placement), clock_(clock), stop_(stop),
      start_(clock.monotonic()) {}

tl::expected<FrameLoop::Pass, ShadeError> FrameLoop::pass() {
    if (stop_.load()) return Pass::Ended;
    overlay_.pump();
    if (!game_.exists()) return Pass::Ended;
    const ClientPlacement placement = game_.placement().value_or(ClientPlacement{});
    // Set even when all zero; the frame handler then skips drawing.
    placement_.set(placement);
    const FrameProgress progress = frames_.progress();
    if (progress.fatal) return tl::unexpected(*progress.fatal);

    const util::MonoTime now = clock_.monotonic();
    // A newly presented frame clears the stale timer; otherwise the first new arrival without a
    // presentation starts it. Example: arrived goes from 5 to 6 while presented stays 4, so the
    // timer starts, and one second later the overlay is stale and hidden.
    if (progress.presented != seen_presented_) {
        unpresented_since_.reset();
    } else if (progress.arrived != seen_arrived_ && !unpresented_since_) {
        unpresented_since_ = now;
    }
    seen_arrived_ = progress.arrived;
    seen_presented_ = progress.presented;
    const bool stale = unpresented_since_ && now - *unpresented_since_ >= kStaleLimit;

    if (progress.presented > 0 && !stale && game_.shown() && placement.has_area()) {
        // Not placed: hidden, and tried again on the next pass.
        if (!shown_ || placement != previous_ || !overlay_.directly_above_game()) shown_ = overlay_.place(placement);
        previous_ = placement;
        return Pass::Again;
    }
    if (shown_) {
        overlay_.hide();
        shown_ = false;
    }
    // Applies only while nothing has been presented yet; after kFirstFrameLimit the pipeline ends
    // with kNoFramesText.
    if (progress.presented == 0 && now - start_ > kFirstFrameLimit) return tl::unexpected(ShadeError{std::string(kNoFramesText)});
    return Pass::Again;
}

tl::expected<void, ShadeError> FrameLoop::run() {
    for (;;) {
        auto result = pass();
        if (!result) return tl::unexpected(std::move(result.error()));
        if (*result == Pass::Ended) return {};
        clock_.sleep_for(kPeriod, {});
    }
}

}  // namespace corvyn::shade
