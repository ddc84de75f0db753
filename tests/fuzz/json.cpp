// The strict JSON reader, and what the program does with what it accepts: the conversions to and
// from nlohmann's values and the writer.

#include "fuzz_input.h"
#include "util/json.h"
#include "util/json_writer.h"

using namespace corvyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto parsed = json::parse(text);
    if (!parsed) {
        (void)parsed.error().text();
        return 0;
    }
    // A JSON text never holds a raw NUL: not between tokens, not inside a string.
    fuzz::check(text.find('\0') == std::string_view::npos, "a text with a NUL byte is refused");

    const std::string compact = json::write_compact(*parsed);
    auto again = json::parse(compact);
    fuzz::check(again.has_value(), "what the writer wrote reads back");
    fuzz::check(json::write_compact(*again) == compact, "writing what was read back changes nothing");
    (void)json::write_pretty(*parsed);

    const nlohmann::json converted = json::to_nlohmann(*parsed);
    (void)json::from_nlohmann(converted);
    return 0;
}
