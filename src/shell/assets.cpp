/*
 * Answers requests from the embedded page. An entry is found by binary search over the sorted
 * keys, and its brotli stream is decoded into a buffer of exactly its recorded size. An HTML
 * answer carries the given policy, with that page's script digests appended to script-src.
 * serve_asset tries fallback paths; asset_bytes takes the exact key only and adds no policy.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "core/logging.h"

namespace corvyn::shell {
namespace {

const core::Logger assets_log{"corvyn::shell::assets"};

// Decodes in one call into an output buffer of entry.size bytes. A stream that needs more room
// ends as NEEDS_MORE_OUTPUT, and one that ends early leaves available_out above zero; both give
// nothing.
std::optional<std::string> decompress(const AssetEntry& entry) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    std::string out(entry.size, '\0');
    size_t available_in = entry.stored.size();
    const uint8_t* next_in = entry.stored.data();
    size_t available_out = out.size();
    auto* next_out = reinterpret_cast<uint8_t*>(out.data());
    auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                &available_out, &next_out, nullptr);
    // The stream must end exactly at the recorded size, with no input left over.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_out != 0 || available_in != 0)
        return std::nullopt;
    return out;
}

// "app.js?v=2#top" becomes "/app.js", and an empty path becomes "/".
std::string normalize_key(std::string_view path) {
    auto cut = path.find_first_of("?#");
    if (cut != std::string_view::npos) path = path.substr(0, cut);
    std::string key;
    key.reserve(path.size() + 1);
    if (!path.starts_with('/')) key.push_back('/');
    key.append(path);
    return key;
}

}  // namespace

// lower_bound relies on the entries being sorted in the byte-wise string_view order used by this
// comparator. Only an exact match is returned, so a prefix such as "/index" finds nothing.
const AssetEntry* find_asset_entry(const AssetTable& table, std::string_view key) {
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    if (it == table.entries.end() || it->key != key) return nullptr;
    return &*it;
}

std::optional<std::string> asset_bytes(const AssetTable& table, std::string_view key) {
    const auto* entry = find_asset_entry(table, key);
    if (!entry) return std::nullopt;
    auto bytes = decompress(*entry);
    if (!bytes) assets_log.error("The page file {} is damaged and can't be served", key);
    return bytes;
}

std::vector<std::string_view> digest_sources(const AssetTable& table, std::string_view key) {
    std::vector<std::string_view> out;
    for (const auto& d : table.digests)
        if (d.key == key) out.push_back(d.source);
    return out;
}

// Example: the policy "default-src 'self'; script-src 'self'" with one source 'sha256-X' gives
// "default-src 'self'; script-src 'self' 'sha256-X'".
std::string policy_with_sources(std::string_view policy, std::string_view directive,
                                const std::vector<std::string_view>& sources) {
    std::string extra;
    for (auto s : sources) {
        extra += ' ';
        extra += s;
    }
    std::vector<std::string> directives;
    size_t start = 0;
    // Splits on ';', trims spaces only, and drops empty pieces, so a trailing ';' disappears once
    // the pieces are rejoined with "; ".
    while (start <= policy.size()) {
        size_t end = std::min(policy.find(';', start), policy.size());
        auto directive = policy.substr(start, end - start);
        auto first = directive.find_first_not_of(' ');
        if (first != std::string_view::npos) {
            directive = directive.substr(first, directive.find_last_not_of(' ') - first + 1);
            directives.emplace_back(directive);
        }
        start = end + 1;
    }
    bool found = false;
    const std::string name(directive);
    for (auto& d : directives) {
        // Matching the bare name, or the name followed by a space, keeps "script-src" from
        // extending "script-src-elem". Only the first matching directive is extended.
        if (d == name || d.starts_with(name + " ")) {
            d += extra;
            found = true;
            break;
        }
    }
    if (!found && !sources.empty()) directives.push_back(name + extra);
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d;
    }
    return out;
}

std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view path,
                                         std::string_view policy) {
    const std::string key = normalize_key(path);
    std::string trimmed = key;
    while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.pop_back();
    if (trimmed == "/") trimmed.clear();
    // Example: "/docs/" tries "/docs/", "/docs/.html", "/docs/index.html", then "/index.html". For
    // "/", trimmed is empty, so the third candidate is "/index.html".
    const std::string candidates[] = {key, key + ".html", trimmed + "/index.html", "/index.html"};
    for (const auto& candidate : candidates) {
        const auto* entry = find_asset_entry(table, candidate);
        if (!entry) continue;
        auto body = decompress(*entry);
        // A damaged entry ends the search with nothing rather than moving on to the next
        // candidate.
        if (!body) {
            assets_log.error("The page file {} is damaged and can't be served", entry->key);
            return std::nullopt;
        }
        AssetResponse response;
        response.key = std::string(entry->key);
        response.content_type = std::string(entry->content_type);
        response.body = std::move(*body);
        // Digests are looked up by the answering entry's key, so a path that falls back to
        // /index.html gets the digests of /index.html.
        if (entry->content_type == "text/html")
            response.content_security_policy =
                policy_with_sources(policy, "script-src", digest_sources(table, entry->key));
        return response;
    }
    return std::nullopt;
}

}  // namespace corvyn::shell
