/*
 * Keeps the slot's one overlay handle in step with the settings, the current game and whether
 * Roblox runs, and publishes the overlay thread's status. update_shader_thread holds slot_mutex
 * and then does one of three things: it hands new parameters to the running thread, spawns a
 * thread with a new generation, stop flag and parameter cell, or bumps the generation and signals
 * the old handle. The shared generation counter decides which thread may publish, because
 * set_shader_status drops any report whose generation is no longer current. status_mutex guards
 * the stored status, and on a stop it is taken while slot_mutex is still held.
 */
#include "app/shaders.h"

#include "app/app_state.h"
#include "core/logging.h"
#include "roblox/process.h"
#include "util/json_writer.h"

namespace corvyn::app {

namespace {

const core::Logger shaders_log{"corvyn::shade"};

// Read in this order, each lock let go before the next is taken.
shade::ShaderRunInputs run_inputs(AppState& state, config::ShaderParams& params) {
    const config::ShaderSettings shaders = state.settings->snapshot().shaders;
    // params is an out-parameter: it is filled with the clamped values even when the overlay won't
    // run.
    params = config::clamp_shader_params(shaders.params);
    shade::ShaderRunInputs in;
    in.enabled = shaders.enabled;
    in.in_game = state.play.now_playing.get().has_value();
    in.roblox_running = state.roblox_running.load();
    return in;
}

}  // namespace

void update_shader_thread(AppState& state) {
    config::ShaderParams params;
    // The run inputs are read before slot_mutex is taken, so none of their locks is held together
    // with the slot's.
    const bool wanted = shade::shader_should_run(run_inputs(state, params));
    shade::ShaderSlot& slot = state.shaders;
    std::lock_guard lock(slot.slot_mutex);
    // Already running: only the cell gets the new values, and the thread, its generation and its
    // status stay.
    if (wanted && slot.handle) {
        slot.handle->params()->set(params);
        return;
    }
    if (wanted) {
        // Incrementing first gives the new thread a number no earlier thread had. With the counter
        // at 4 the new thread gets 5, and any report still carrying 4 is dropped.
        const std::uint64_t generation = ++shade::shader_generation();
        // stop and cell are shared: the thread reads them, and the slot's handle keeps them to
        // stop or update it.
        auto stop = std::make_shared<std::atomic<bool>>(false);
        auto cell = std::make_shared<shade::ShaderParamCell>(params);
        auto started = state.shaders.threads.spawn(
            "corvyn-shaders", [&state, generation, stop, cell](std::stop_token exiting) {
                run_shader_thread(state, generation, stop, cell, exiting);
            });
        if (!started) {
            // The slot stays empty, so the next call tries again.
            shaders_log.warn("Couldn't start the shader thread: {}", started.error().text);
            return;
        }
        slot.handle.emplace(std::move(stop), std::move(cell));
        return;
    }
    if (!slot.handle) return;
    ++shade::shader_generation();  // the old thread is stale before it sees its stop flag
    signal_shader_stop(std::move(*slot.handle));
    slot.handle.reset();
    std::lock_guard status_lock(slot.status_mutex);
    // The stop path publishes Off itself, since the old thread's reports now fail the generation
    // check.
    slot.status = shade::ShadersStatus::off();
    (void)state.events().emit(shade::kStatusEvent, shade::serialize_shader_status_json(slot.status));
}

void set_shader_status(const ShaderThreadContext& context, shade::ShadersStatus status) {
    shade::ShaderSlot& slot = context.state->shaders;
    // Serialized before the lock, so status_mutex covers only the check, the store and the emit.
    std::string payload = shade::serialize_shader_status_json(status);
    // Sent under the lock: a report that passed the generation check can't reach the page after
    // the Off of a stop that came after it.
    std::lock_guard lock(slot.status_mutex);
    if (context.generation != shade::shader_generation().load()) return;
    slot.status = std::move(status);
    (void)context.state->events().emit(shade::kStatusEvent, std::move(payload));
}

void run_shader_thread(AppState& state, std::uint64_t generation, shade::StopFlag stop,
                       std::shared_ptr<shade::ShaderParamCell> params, std::stop_token exiting) {
    // The program's exit ends the thread like its stop flag.
    std::stop_callback on_exit(exiting, [stop] { stop->store(true); });
    const ShaderThreadContext context{&state, generation};
    shade::ShaderThreadHooks hooks;
    // The hooks capture state by reference, so state must outlive the thread.
    hooks.roblox_pids = [&state] { return roblox::roblox_player_pids(*state.processes); };
    hooks.publish = [context](shade::ShadersStatus status) { set_shader_status(context, std::move(status)); };
    hooks.sleep = [&state, exiting](std::chrono::milliseconds duration) {
        return state.clock->sleep_for(duration, exiting);
    };
    shade::run_shader_passes(*state.shaders.overlay, *stop, *params, hooks);
}

void signal_shader_thread_at_exit(AppState& state) {
    std::lock_guard lock(state.shaders.slot_mutex);
    if (!state.shaders.handle) return;
    signal_shader_stop(std::move(*state.shaders.handle));
    state.shaders.handle.reset();
}

shade::ShadersStatus shader_status(AppState& state) {
    std::lock_guard lock(state.shaders.status_mutex);
    // A copy taken under status_mutex.
    return state.shaders.status;
}

std::string shaders_info_json(AppState& state) {
    json::Writer w;
    w.begin_object();
    w.key("status").raw(shade::serialize_shader_status_json(shader_status(state)));
    w.key("presets").begin_array();
    // The presets appear in kShaderLooks order, each written as its id and label.
    for (const auto& look : config::kShaderLooks) {
        w.begin_object();
        w.key("id").string(look.id);
        w.key("label").string(look.label);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return w.take();
}

}  // namespace corvyn::app
