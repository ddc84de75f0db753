#pragma once

#include <string>

namespace corvyn::app {

// The tray icon's picture: a 32 by 32 PNG with an alpha channel, compiled into the program.
std::string tray_icon_png();

}  // namespace corvyn::app
