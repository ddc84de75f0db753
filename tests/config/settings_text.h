#pragma once

// Settings written out as the store writes them, for tests that compare the text.

#include <gtest/gtest.h>

#include <string>

#include "config/settings_json.h"

namespace corvyn::testing {

inline std::string settings_compact(const config::Settings& s) {
    std::string out;
    EXPECT_TRUE(config::serialize_settings_json(s, out));
    return out;
}

inline std::string settings_pretty(const config::Settings& s, int base_indent = 0) {
    std::string out;
    EXPECT_TRUE(config::serialize_settings_json_pretty(s, out, base_indent));
    return out;
}

}  // namespace corvyn::testing
