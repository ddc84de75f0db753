#pragma once

// The shader overlay on an X display. Roblox's window is redirected with Composite, so its
// content stays whole under the overlay; each DAMAGE report is a frame, copied out of the
// window's composite pixmap with MIT-SHM on a thread and connection of its own and drawn through
// the look with OpenGL onto the overlay: an override-redirect window with an empty input shape
// (clicks go to the window below, it never takes focus), kept directly above Roblox's window.

#include <memory>
#include <string>

#include "shade/lifecycle.h"
#include "util/time.h"

namespace corvyn::shade {

inline constexpr const char* kOverlayClass = "CorvynShaderOverlay";
inline constexpr const char* kOverlayTitle = "Corvyn shaders";

std::shared_ptr<ShaderOverlayPlatform> make_x11_shader_overlay(std::string display,
                                                               std::shared_ptr<util::Clock> clock);

}  // namespace corvyn::shade
