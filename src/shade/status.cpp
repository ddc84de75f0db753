/*
 * Turns a shader overlay status into the compact JSON the page reads. Each state becomes its
 * lowercase word, and the error text is added only for Failed.
 */
#include "shade/status.h"

#include "util/json_writer.h"

namespace corvyn::shade {

namespace {

std::string_view state_text(ShadersStatus::State state) {
    switch (state) {
        case ShadersStatus::State::Off:
            return "off";
        case ShadersStatus::State::Waiting:
            return "waiting";
        case ShadersStatus::State::Running:
            return "running";
        case ShadersStatus::State::Failed:
            return "failed";
    }
    // Only a value outside the four enumerators, such as one cast from an integer, reaches here,
    // and it reads as off.
    return "off";
}

}  // namespace

std::string serialize_shader_status_json(const ShadersStatus& status) {
    json::Writer w;
    w.begin_object();
    w.key("state").string(state_text(status.state));
    if (status.state == ShadersStatus::State::Failed) w.key("detail").string(status.detail);
    w.end_object();
    return w.take();
}

}  // namespace corvyn::shade
