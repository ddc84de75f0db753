#pragma once

// The JSON side of a settings patch: the current record as a JSON value with every key, and the
// merge of a patch into such a value.

#include <tl/expected.hpp>

#include <string>

#include "config/settings.h"
#include "util/json.h"

namespace corvyn::config {

// Merges `patch` into `base`: object into object key by key (a missing key is added as null
// first, then merged into), anything else replaces `base` whole. A null never removes a key and
// arrays are never merged by element. A key given twice in one patch object takes its later
// value, as a patch read by any JSON reader would.
void merge_json_patch(json::Value& base, json::Value patch);

// The record as a JSON value with the keys and encodings of its JSON form (absent values null).
// Fails with the encoder's text for an install folder whose text is not valid UTF-8. The value
// carries no source positions.
tl::expected<json::Value, std::string> settings_to_json_value(const Settings& settings);

// Drops the source positions of a value and everything in it (a merged value has no one source).
void clear_json_positions(json::Value& value);

}  // namespace corvyn::config
