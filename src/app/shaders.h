#pragma once

// The shader overlay run from the application state: when its thread runs, the status it
// publishes on "shaders://status", and how the exit lets it go.

#include <string>

#include "shade/lifecycle.h"

namespace corvyn::app {

struct AppState;

// Reads the run condition and starts, updates or stops the overlay thread to match it.
void update_shader_thread(AppState& state);

// What the thread shares with its callbacks: the state and its own generation.
struct ShaderThreadContext {
    AppState* state = nullptr;
    std::uint64_t generation = 0;
};

// The thread's one way to publish: dropped when the thread is stale, else stored and sent.
void set_shader_status(const ShaderThreadContext& context, shade::ShadersStatus status);

// The body of "corvyn-shaders".
void run_shader_thread(AppState& state, std::uint64_t generation, shade::StopFlag stop,
                       std::shared_ptr<shade::ShaderParamCell> params, std::stop_token exiting);

// The exit: takes the handle out of the slot and signals it, leaving status and generation alone.
void signal_shader_thread_at_exit(AppState& state);

shade::ShadersStatus shader_status(AppState& state);

// The shaders_info reply: {status, presets}.
std::string shaders_info_json(AppState& state);

}  // namespace corvyn::app
