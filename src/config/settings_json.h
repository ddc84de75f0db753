#pragma once

// The JSON form of `Settings`: every key always written, in a fixed order, absent values as null.
// The pretty form is settings.json and the settings member of backup bundles; the compact form is
// the change event's payload and the replies that carry settings.

#include <tl/expected.hpp>

#include <string>

#include "config/settings.h"
#include "util/json_writer.h"

namespace corvyn::config {

// The one text an encoding can fail with (an install folder whose text is not valid UTF-8).
inline constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

// Writes the record as the next value of `writer`, so it can sit inside a larger document. On
// failure nothing has been written.
tl::expected<void, std::string> write_settings_json(json::Writer& writer, const Settings& settings);

// Append the compact or pretty text to `out`. `base_indent` is the nesting level the record
// starts at when the pretty text is embedded in another pretty document (a backup bundle).
tl::expected<void, std::string> serialize_settings_json(const Settings& settings, std::string& out);
tl::expected<void, std::string> serialize_settings_json_pretty(const Settings& settings,
                                                               std::string& out,
                                                               int base_indent = 0);

// The ten look parameters {exposure, contrast, saturation, vibrance, temperature, tint, sharpen,
// vignette, bloom, tonemap}; a value that is not finite is written null.
void write_shader_params(json::Writer& writer, const ShaderParams& params);
std::string write_shader_params_json(const ShaderParams& params);

}  // namespace corvyn::config
