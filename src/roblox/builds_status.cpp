#include "roblox/builds_status.h"

#include "core/event_sink.h"
#include "util/json_writer.h"

namespace corvyn::roblox {

std::string serialize_builds_state(const BuildsState& state) {
    json::Writer w(json::Writer::Style::Compact);
    w.begin_object();
    if (std::holds_alternative<BuildsIdle>(state)) {
        w.key("state").string("idle");
    } else if (const auto* working = std::get_if<BuildsWorking>(&state)) {
        w.key("state").string("working");
        w.key("version").string(working->version);
        w.key("hash").string(working->hash);
        w.key("done").unsigned_integer(working->done);
        w.key("total").unsigned_integer(working->total);
    } else {
        // The variant has three alternatives, so this branch is always BuildsFailed.
        w.key("state").string("failed");
        core::serialize_problem_field(w, std::get<BuildsFailed>(state).problem);
    }
    w.end_object();
    return w.take();
}

BuildsState BuildsSlot::get() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void BuildsSlot::set(BuildsState state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

// The check and the store happen under one lock, so two callers can never both start.
bool BuildsSlot::start(BuildsWorking working) {
    std::lock_guard lock(mutex_);
    if (std::holds_alternative<BuildsWorking>(state_)) return false;
    state_ = std::move(working);
    return true;
}

// Idle and failed states give nothing.
std::optional<std::string> BuildsSlot::installing_hash() const {
    std::lock_guard lock(mutex_);
    if (const auto* working = std::get_if<BuildsWorking>(&state_)) return working->hash;
    return std::nullopt;
}

void emit_builds_status(core::EventSink& events, const BuildsState& state) {
    events.emit(kBuildsStatusEvent, serialize_builds_state(state));
}

// Stored before the emit, so a listener that reads the slot on the event sees the new state.
void set_builds_state(BuildsSlot& slot, core::EventSink& events, BuildsState state) {
    slot.set(state);
    emit_builds_status(events, state);
}

}  // namespace corvyn::roblox
