#pragma once

// The shader overlay's state as the page sees it, on "shaders://status" and in shaders_info.

#include <string>
#include <string_view>

namespace corvyn::shade {

inline constexpr std::string_view kStatusEvent = "shaders://status";

struct ShadersStatus {
    enum class State { Off, Waiting, Running, Failed };
    State state = State::Off;
    std::string detail;  // only for Failed: the error that stopped the pipeline

    static ShadersStatus off() { return {}; }
    static ShadersStatus waiting() { return {State::Waiting, {}}; }
    static ShadersStatus running() { return {State::Running, {}}; }
    static ShadersStatus failed(std::string detail) { return {State::Failed, std::move(detail)}; }

    bool operator==(const ShadersStatus&) const = default;
};

// {"state":"off"|"waiting"|"running"} or {"state":"failed","detail":...}, compact.
std::string serialize_shader_status_json(const ShadersStatus& status);

}  // namespace corvyn::shade
