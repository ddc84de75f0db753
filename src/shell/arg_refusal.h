#pragma once

// The refusal texts of a call whose arguments can't be read. The app's commands and the shell's
// own commands refuse with the same words, so the page sees one form.

#include <string>
#include <string_view>

namespace corvyn::shell {

// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason);
// The refusal of a missing required key: the reason is "command {command} missing required key
// {key}".
std::string missing_key_text(std::string_view command, std::string_view key);
// "invalid args: {reason}": the payload as a whole can't be read (not JSON, not an object).
std::string invalid_payload_text(std::string_view reason);

}  // namespace corvyn::shell
