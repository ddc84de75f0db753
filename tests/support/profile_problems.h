#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace corvyn::testing {

// The problem record a refused profile operation replies, as the page receives it.
inline nlohmann::json profile_problem(std::string_view title, std::string_view what) {
    return nlohmann::json{{"code", "profiles"},
                          {"title", title},
                          {"what", what},
                          {"why", "The profile didn't pass validation."},
                          {"fix", "Adjust the value and try again."},
                          {"details", nullptr},
                          {"actions", nlohmann::json::array({{{"kind", "openLogs"}}})}};
}

}  // namespace corvyn::testing
