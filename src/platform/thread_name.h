#pragma once

#include <string_view>

namespace corvyn::platform {

// Names the calling thread as the system's tools show it (Linux keeps at most 15 bytes).
void set_current_thread_name(std::string_view name);

}  // namespace corvyn::platform
