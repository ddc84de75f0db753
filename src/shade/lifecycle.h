#pragma once

// The shader overlay's thread, "corvyn-shaders": what the application keeps while one is wanted
// (its stop flag and look), the generation that makes a stopped thread's reports stale, and the
// passes the thread runs until it is told to stop.

#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "config/settings.h"
#include "core/thread_set.h"
#include "platform/process_windows.h"
#include "shade/overlay.h"
#include "shade/status.h"

namespace corvyn::shade {

// The look the running overlay draws with: written by the application, read once per frame.
class ShaderParamCell {
public:
    explicit ShaderParamCell(config::ShaderParams params) : params_(params) {}
    config::ShaderParams get() const {
        std::lock_guard lock(mutex_);
        return params_;
    }
    void set(const config::ShaderParams& params) {
        std::lock_guard lock(mutex_);
        params_ = params;
    }

private:
    mutable std::mutex mutex_;
    config::ShaderParams params_;
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// What the application keeps while an overlay thread is wanted. The thread is let go at start and
// never waited for: letting go of the handle (or signal_shader_stop) sets its stop flag.
class ShaderHandle {
public:
    ShaderHandle(StopFlag stop, std::shared_ptr<ShaderParamCell> params)
        : stop_(std::move(stop)), params_(std::move(params)) {}
    ~ShaderHandle() { release(); }
    ShaderHandle(ShaderHandle&& other) noexcept = default;
    ShaderHandle& operator=(ShaderHandle&& other) noexcept {
        if (this != &other) {
            release();
            stop_ = std::move(other.stop_);
            params_ = std::move(other.params_);
        }
        return *this;
    }
    ShaderHandle(const ShaderHandle&) = delete;
    ShaderHandle& operator=(const ShaderHandle&) = delete;

    ShaderParamCell* params() const { return params_.get(); }
    void release() {
        if (stop_) stop_->store(true);
        stop_.reset();
        params_.reset();
    }

private:
    StopFlag stop_;
    std::shared_ptr<ShaderParamCell> params_;
};

// Sets the stop flag and lets go of the handle, without waiting for the thread.
void signal_shader_stop(ShaderHandle handle);

// One counter for the whole process: every start and every stop raises it, and a thread whose
// generation differs from it is stale.
std::atomic<std::uint64_t>& shader_generation();

// The overlay runs exactly while shaders are on, a game is being played and Roblox runs.
struct ShaderRunInputs {
    bool enabled = false;
    bool in_game = false;
    bool roblox_running = false;
};
inline bool shader_should_run(const ShaderRunInputs& in) { return in.enabled && in.in_game && in.roblox_running; }

// The status record and the slot, each under its own lock (slot, then status, never the other
// way round).
// What one pipeline run is given: the thread's stop flag, the look, and how it reports Running.
struct PipelineRun {
    const std::atomic<bool>& stop;
    ShaderParamCell& params;
    std::function<void(ShadersStatus)> report;
};

// What a platform offers the overlay: finding Roblox's window and running the pipeline on it
// (overlay window created before, destroyed after, whatever the result).
class ShaderOverlayPlatform {
public:
    virtual ~ShaderOverlayPlatform() = default;
    // Of the visible windows without an owner that belong to `pids`, the one with the largest
    // client area; none when there is none.
    virtual std::optional<platform::WindowHandle> find_window(std::span<const std::uint32_t> pids) = 0;
    // Ends without an error when the stop flag is seen or the window is gone.
    virtual tl::expected<void, ShadeError> run_pipeline(platform::WindowHandle window, PipelineRun& run) = 0;
};

// The overlay's status record, the slot of the wanted thread, where it draws, and its threads (let
// go when stopped; waited for when the slot goes, before what they use).
struct ShaderSlot {
    std::mutex status_mutex;
    ShadersStatus status;
    std::mutex slot_mutex;
    std::optional<ShaderHandle> handle;
    std::shared_ptr<ShaderOverlayPlatform> overlay;
    core::ThreadSet threads;
};

// A platform where nothing can be drawn over: no window is ever found.
std::shared_ptr<ShaderOverlayPlatform> no_shader_overlay();

// What the thread body needs from the application around it.
struct ShaderThreadHooks {
    std::function<std::vector<std::uint32_t>()> roblox_pids;
    std::function<void(ShadersStatus)> publish;  // dropped when the thread is stale
    // Sleeps; false when the program is exiting (then the thread ends at once).
    std::function<bool(std::chrono::milliseconds)> sleep;
};

// The body of "corvyn-shaders": passes of find the window, run the pipeline, wait, until the
// stop flag is seen (then Off is published).
void run_shader_passes(ShaderOverlayPlatform& platform, const std::atomic<bool>& stop,
                       ShaderParamCell& params, const ShaderThreadHooks& hooks);

}  // namespace corvyn::shade
