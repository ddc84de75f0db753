/*
 * Formats the refusal messages for unreadable command arguments; the missing-key text is built on
 * top of the general invalid-args text.
 */
#include "shell/arg_refusal.h"

#include <fmt/format.h>

namespace corvyn::shell {

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// missing_key_text("launch", "id") gives "invalid args `id` for command `launch`: command launch
// missing required key id".
std::string missing_key_text(std::string_view command, std::string_view key) {
    return invalid_args_text(command, key,
                             fmt::format("command {} missing required key {}", command, key));
}

std::string invalid_payload_text(std::string_view reason) {
    return fmt::format("invalid args: {}", reason);
}

}  // namespace corvyn::shell
