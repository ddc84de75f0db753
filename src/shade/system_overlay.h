#pragma once

// The system's overlay: on Linux the X display `display` (none: nothing is drawn over).

#include <memory>
#include <optional>
#include <string>

#include "shade/lifecycle.h"

namespace corvyn::shade {

std::shared_ptr<ShaderOverlayPlatform> make_system_shader_overlay(const std::optional<std::string>& display);

}  // namespace corvyn::shade
