/*
 * Runs the overlay thread's loop. Each pass checks the stop flag, then asks for a Roblox window
 * among the current process ids and runs the pipeline on it. It waits one second when no window is
 * found and up to five seconds after a failure. The file also holds a platform that never finds a
 * window and the process-wide generation counter.
 */
#include "shade/lifecycle.h"

#include "core/logging.h"

namespace corvyn::shade {

namespace {

const core::Logger lifecycle_log{"corvyn::shade"};

class NoShaderOverlay final : public ShaderOverlayPlatform {
public:
    std::optional<platform::WindowHandle> find_window(std::span<const std::uint32_t>) override {
        return std::nullopt;
    }
    tl::expected<void, ShadeError> run_pipeline(platform::WindowHandle, PipelineRun&) override { return {}; }
};

}  // namespace

// The handle is taken by value, and release sets the stop flag without joining anything.
void signal_shader_stop(ShaderHandle handle) { handle.release(); }

std::atomic<std::uint64_t>& shader_generation() {
    // A function-local static, so every caller shares one counter, created once.
    static std::atomic<std::uint64_t> generation{0};
    return generation;
}

std::shared_ptr<ShaderOverlayPlatform> no_shader_overlay() { return std::make_shared<NoShaderOverlay>(); }

void run_shader_passes(ShaderOverlayPlatform& platform, const std::atomic<bool>& stop,
                       ShaderParamCell& params, const ShaderThreadHooks& hooks) {
    using namespace std::chrono_literals;
    for (;;) {
        if (stop.load()) {
            hooks.publish(ShadersStatus::off());
            return;
        }
        const auto pids = hooks.roblox_pids();
        // An empty pid list skips the platform query.
        const auto window = pids.empty() ? std::nullopt : platform.find_window(pids);
        if (!window) {
            hooks.publish(ShadersStatus::waiting());
            // Only the program's exit cuts this second short; the stop flag is seen after it.
            if (!hooks.sleep(1000ms)) return;
            continue;
        }
        PipelineRun run{stop, params, hooks.publish};
        auto ended = platform.run_pipeline(*window, run);
        // A clean end (stop seen or window gone) loops straight back, and the top of the loop
        // publishes Off if stop was set.
        if (ended) continue;
        lifecycle_log.warn("Shaders stopped: {}", ended.error().text);
        hooks.publish(ShadersStatus::failed(ended.error().text));
        // Up to 50 × 100 ms = 5 s, rechecking stop between naps so a stop cuts the wait short.
        for (int i = 0; i < 50 && !stop.load(); ++i)
            if (!hooks.sleep(100ms)) return;
    }
}

}  // namespace corvyn::shade
