#pragma once

#include <string>

namespace corvyn::config {

// A window background name the settings keep: a plain "background.*" file of the config folder.
bool is_background_file_name(const std::string& name);

}  // namespace corvyn::config
