#pragma once

// The rules by which any JSON value becomes a settings record.

#include <tl/expected.hpp>

#include <string_view>

#include "config/settings.h"
#include "util/json.h"

namespace corvyn::config {

// Builds a record from a JSON value: object or array form, unknown keys skipped, missing keys
// defaulted (record default at the top, the section's own default inside a present section).
// Does not sanitise; every caller does.
tl::expected<Settings, json::Error> settings_from_json_value(const json::Value& value);

// Parses settings.json's text and reads the record; errors carry their line and column.
tl::expected<Settings, json::Error> settings_from_json_text(std::string_view text);

// The appearance section alone, read as inside the record (missing keys take their defaults).
tl::expected<Appearance, json::Error> appearance_from_json_value(const json::Value& value);

}  // namespace corvyn::config
