#pragma once

#include <re2/re2.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvyn::core {

// One redaction rule: a pattern and its replacement (\1, \2 insert capture groups).
struct RedactionRule {
    std::unique_ptr<re2::RE2> pattern;
    std::string replacement;
};

// Compiles the eight rules in their fixed order.
std::vector<RedactionRule> build_redaction_rules();

// Removes private data (Roblox's cookie and tickets, tokens, key=value secrets, the user's name
// in folder paths) from a text that leaves memory towards logs, the user or support.
std::string redact(std::string_view text);

// The display text of a path (invalid UTF-8 replaced), redacted.
std::string redact_path_text(const std::filesystem::path& path);

}  // namespace corvyn::core
