#pragma once

// The page's files, compiled into the program brotli-compressed (generated at build time by
// corvyn-assetgen from the page's built folder), and how a request of the web view is answered
// from them.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvyn::shell {

struct AssetEntry {
    std::string_view key;           // absolute path inside the page's origin, e.g. "/index.html"
    std::string_view content_type;  // "text/html", "text/javascript", ...
    std::span<const unsigned char> stored;  // one brotli stream
    std::size_t size = 0;                   // uncompressed size
};

// A source the policy's "script-src" gains when the page `key` is served: "'sha256-<Base64>'"
// of a script that page loads from the program's own files.
struct DigestEntry {
    std::string_view key;
    std::string_view source;
};

struct AssetTable {
    std::span<const AssetEntry> entries;  // sorted by key
    std::span<const DigestEntry> digests;
};

// The page built into the program.
const AssetTable& embedded_assets();

// The entry stored under exactly this key, or nothing.
const AssetEntry* find_asset_entry(const AssetTable& table, std::string_view key);
// The uncompressed bytes of exactly this key; nothing when absent or when its stream is broken.
std::optional<std::string> asset_bytes(const AssetTable& table, std::string_view key);
// The policy sources of an HTML key (empty for any other key).
std::vector<std::string_view> digest_sources(const AssetTable& table, std::string_view key);

// The policy with `sources` added to its `directive` ("script-src", "connect-src", ...); the
// directive is added when the policy has none.
std::string policy_with_sources(std::string_view policy, std::string_view directive,
                                const std::vector<std::string_view>& sources);

struct AssetResponse {
    std::string key;  // the entry that answered
    std::string content_type;
    std::string body;
    // HTML answers only: the policy with the page's digest sources.
    std::optional<std::string> content_security_policy;
};

// Answers a request path of the page's origin: the path as a key (a leading "/" added, a query
// or fragment dropped), then the path + ".html", then the path + "/index.html", then
// "/index.html". Nothing when none matches or the stored stream is broken.
std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view path,
                                         std::string_view policy);

}  // namespace corvyn::shell
