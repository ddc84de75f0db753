// settings.json as read at start: the record, sanitised, written back and read again.

#include "config/settings.h"
#include "config/settings_json.h"
#include "config/settings_read.h"
#include "fuzz_input.h"

using namespace corvyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto read = config::settings_from_json_text(fuzz::as_text(data, size));
    if (!read) return 0;
    config::Settings settings = std::move(*read);
    settings.sanitize();
    std::string text;
    if (!config::serialize_settings_json_pretty(settings, text)) return 0;
    auto again = config::settings_from_json_text(text);
    fuzz::check(again.has_value(), "a sanitised record that was written reads back");
    again->sanitize();
    fuzz::check(*again == settings, "a sanitised record reads back as it was");
    return 0;
}
