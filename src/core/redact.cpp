#include "core/redact.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <cstdlib>
#include <cstdio>

#include "util/fs.h"

namespace corvyn::core {

namespace {

// RE2's \s is ASCII; secrets separated by other Unicode white space must still be found.
#define CORVYN_WS "\\t\\n\\v\\f\\r\\x{85}\\p{Z}"

struct RuleSource {
    const char* pattern;
    const char* replacement;
};

constexpr RuleSource kRules[] = {
    {R"(_\|WARNING:-DO-NOT-SHARE-THIS\.[^|]*\|_[A-Za-z0-9]+)", "[redacted roblox cookie]"},
    {R"((?i)\.ROBLOSECURITY[)" CORVYN_WS R"(]*[=:][)" CORVYN_WS R"(]*[^;)" CORVYN_WS R"(]+)",
     ".ROBLOSECURITY=[redacted]"},
    {R"((?i)gameinfo:[^+&)" CORVYN_WS R"(]+)", "gameinfo:[redacted]"},
    {R"(\b[MNO][A-Za-z\d_-]{23,27}\.[A-Za-z\d_-]{6}\.[A-Za-z\d_-]{27,}\b)",
     "[redacted discord token]"},
    {R"((?i)\bbearer[)" CORVYN_WS R"(]+[A-Za-z0-9\-._~+/]+=*)", "Bearer [redacted]"},
    {R"((?i)\b(password|passwd|secret|token|api[_-]?key|cookie|authorization|auth[_-]?ticket)\b)"
     R"(([)" CORVYN_WS R"(]*[=:][)" CORVYN_WS R"(]*))"
     R"(("[^"]*"|[^,;&)" CORVYN_WS R"(]+))",
     "\\1\\2[redacted]"},
    {R"((?i)\b[A-Z]:[\\/]+Users[\\/]+[^\\/\r\n"'<>|]+)", "%USERPROFILE%"},
    {R"(/(?:Users|home)/[^/"'<>|:)" CORVYN_WS R"(]+)", "~"},
};

#undef CORVYN_WS

struct CompiledRules {
    std::vector<RedactionRule> rules;
    // One pass that tells which rules can match at all: most texts match none.
    std::unique_ptr<re2::RE2::Set> prefilter;
};

const CompiledRules& compiled_rules() {
    static const CompiledRules compiled = [] {
        CompiledRules c;
        c.rules = build_redaction_rules();
        re2::RE2::Options options;
        options.set_log_errors(false);
        c.prefilter = std::make_unique<re2::RE2::Set>(options, re2::RE2::UNANCHORED);
        for (const auto& source : kRules) {
            if (c.prefilter->Add(source.pattern, nullptr) < 0) {
                std::fputs("valid redaction pattern\n", stderr);
                std::abort();
            }
        }
        if (!c.prefilter->Compile()) {
            std::fputs("valid redaction pattern\n", stderr);
            std::abort();
        }
        return c;
    }();
    return compiled;
}

}  // namespace

std::vector<RedactionRule> build_redaction_rules() {
    std::vector<RedactionRule> rules;
    re2::RE2::Options options;
    options.set_log_errors(false);
    for (const auto& source : kRules) {
        auto pattern = std::make_unique<re2::RE2>(source.pattern, options);
        if (!pattern->ok()) {
            std::fputs("valid redaction pattern\n", stderr);
            std::abort();
        }
        rules.push_back({std::move(pattern), source.replacement});
    }
    return rules;
}

std::string redact(std::string_view text) {
    const auto& compiled = compiled_rules();
    std::string out(text);
    std::vector<int> hits;
    if (!compiled.prefilter->Match(out, &hits)) return out;
    std::sort(hits.begin(), hits.end());
    // Rules run in order and each sees the output of the earlier ones, so once one rule has
    // changed the text, the later rules are tried whether or not the prefilter named them.
    bool changed = false;
    for (size_t i = 0; i < compiled.rules.size(); ++i) {
        bool candidate = std::binary_search(hits.begin(), hits.end(), static_cast<int>(i));
        if (!candidate && !changed) continue;
        if (re2::RE2::GlobalReplace(&out, *compiled.rules[i].pattern, compiled.rules[i].replacement) > 0)
            changed = true;
    }
    return out;
}

std::string redact_path_text(const std::filesystem::path& path) {
    return redact(util::path_text(path));
}

}  // namespace corvyn::core
